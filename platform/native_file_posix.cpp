#include "native_file.h"

#include <cerrno>
#include <cstdio>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvel::btr {
namespace {

// getpid() costs a system call on every Get; the child of a fork() learns its own.
pid_t g_pid = 0;

} // namespace

std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path &path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

NewNameResult GiveNewName(const std::filesystem::path &temporary, const std::filesystem::path &target)
{
    if (::link(temporary.c_str(), target.c_str()) == 0)
        return NewNameResult::Done;
    if (errno == EEXIST)
        return NewNameResult::Exists;
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) // a file system without hard links
        return NewNameResult::Exists;
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? NewNameResult::Done : NewNameResult::Failed;
}

std::int32_t CurrentProcessId()
{
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_pid = ::getpid(); });
        g_pid = ::getpid();
        return true;
    }();
    (void)registered;
    return g_pid;
}

} // namespace mirvel::btr
