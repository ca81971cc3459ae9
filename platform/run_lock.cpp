/*
 * Takes a one-byte lock beside a shared file and tells who has it if that fails. The constructor
 * does all the work: it opens the lock file, gives a newly made one the shared file's permissions
 * and tries the lock once, ending as held, as held by another with that holder's text, or with a
 * problem. The descriptor must stay open as long as the object lives, since the lock hangs on it.
 */
#include "run_lock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace mirvel {
namespace {

// Far beyond the description at the start of the file: on Windows a locked
// byte cannot be read by others.
constexpr std::int64_t kRunByte = std::int64_t(1) << 62;
constexpr std::size_t kMaxDescription = 512;

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string machineName()
{
#ifdef _WIN32
    return environment("COMPUTERNAME");
#else
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
#endif
}

std::string description()
{
    std::string user = environment("USER");
    if (user.empty())
        user = environment("USERNAME");
#ifndef _WIN32
    if (user.empty())
        if (const passwd *entry = ::getpwuid(::geteuid()))
            user = entry->pw_name;
#endif
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char since[32] = {};
    std::strftime(since, sizeof since, "%Y-%m-%d %H:%M", std::localtime(&now));
    return (user.empty() ? std::string("?") : user) + "@" + machineName() + ", process "
           + std::to_string(btr::CurrentProcessId()) + ", since " + since;
}

} // namespace

RunLock::RunLock(const std::filesystem::path &file)
    : m_lockFile(std::filesystem::path(file).concat(".run"))
{
    std::error_code ec;
    // Asked before the open, which can create the file; later the answer would no longer tell
    // whether the permissions are this object's to set.
    const bool existed = std::filesystem::exists(m_lockFile, ec);
    std::string reason;
    m_descriptor.fd = btr::OpenLockFileOf(file, m_lockFile, reason);
    if (m_descriptor.fd < 0) {
        m_problem = "the lock file " + m_lockFile.string() + " cannot be opened: " + reason;
        return;
    }
    if (!existed) {
        // The creator's umask must not keep the others of the file's group out.
        const auto perms = std::filesystem::status(file, ec).permissions();
        if (!ec)
            std::filesystem::permissions(m_lockFile, perms & std::filesystem::perms::all, ec);
    }
    switch (btr::TryLockBytes(m_descriptor.fd, kRunByte, 1, reason)) {
    case btr::ByteLockResult::Taken: {
        m_held = true;
        // Written only once the lock is taken: opening with trunc any earlier would wipe the text
        // of the real holder.
        std::ofstream(m_lockFile, std::ios::binary | std::ios::trunc) << description() << "\n";
        break;
    }
    case btr::ByteLockResult::HeldByOther: {
        m_heldByOther = true;
        std::ifstream in(m_lockFile, std::ios::binary);
        std::string text(kMaxDescription, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The text can be empty while a holder has the lock but has not written yet, so a general
        // phrase stands in.
        m_holder = text.empty() ? "another program" : text;
        break;
    }
    case btr::ByteLockResult::Failed:
        m_problem = "the lock file " + m_lockFile.string() + " cannot be locked: " + reason;
        break;
    }
}

RunLock::~RunLock()
{
    // A refused object must leave the file alone, as the text there belongs to the holder.
    if (m_held) {
        // The text goes before the lock (closing the descriptor drops it).
        std::ofstream(m_lockFile, std::ios::binary | std::ios::trunc);
    }
}

} // namespace mirvel
