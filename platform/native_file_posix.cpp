/*
 * Does the record manager's file work with POSIX calls: identity, renaming, flushed copies, byte
 * locks and the process number. A new file becomes durable in two steps: CopyFlushed writes and
 * syncs its bytes under a temporary name, then ReplaceName renames it and syncs the folder through
 * SyncFolderOf. Failures come back as results or as reason texts made from errno, so errno must be
 * read before another call can change it. The folder sync hook and the process number are globals
 * of the process, not of a thread.
 */
#include "native_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvel::btr {
namespace {

// getpid() costs a system call on every Get; the child of a fork() learns its own.
pid_t g_pid = 0;

std::string reasonOf(int error)
{
    return std::strerror(error);
}

bool writeAll(int fd, const char *data, std::size_t size, CopyWrite write, int &error)
{
    // write() may take fewer bytes than asked, so the rest is offered again; a call interrupted
    // before it wrote anything is simply repeated.
    while (size > 0) {
        const std::ptrdiff_t n = write ? write(fd, data, size) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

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
    // rename() would replace a target, hence the look for one first. After it the temporary name
    // is gone, while after link() both names remain until the caller removes the temporary one.
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? NewNameResult::Done : NewNameResult::Failed;
}

std::string ReplaceName(const std::filesystem::path &from, const std::filesystem::path &to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return reasonOf(errno);
    return SyncFolderOf(to);
}

namespace {
FolderSync g_folderSync = nullptr;
}

void SetFolderSync(FolderSync sync)
{
    g_folderSync = sync;
}

std::string SyncFolderOf(const std::filesystem::path &file)
{
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return "the folder " + dir.string() + " cannot be opened to make the new name durable: " + reasonOf(errno);
    const int rc = g_folderSync ? g_folderSync(fd) : ::fsync(fd);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // File systems that cannot sync a folder (EINVAL) keep their names as they can.
    if (rc != 0 && error != EINVAL)
        return "the folder " + dir.string() + " cannot be synced, so the new name " + file.filename().string()
               + " may not be on the disk: " + reasonOf(error);
    return {};
}

OpenDescriptor::~OpenDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

bool CopyFlushed(const std::filesystem::path &from, const std::filesystem::path &to, OpenDescriptor &source,
                 CopyWrite write, std::filesystem::path &failedFile, std::string &reason)
{
    source.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int in = source.fd;
    struct stat st = {};
    if (in < 0 || ::fstat(in, &st) != 0) {
        failedFile = from;
        reason = reasonOf(errno);
        return false;
    }
    ::unlink(to.c_str()); // a copy left by a Save that was killed
    // Only read and write bits are kept: a source of mode 0755 gives 0755 & 0666 = 0644.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0666);
    if (out < 0) {
        failedFile = to;
        reason = reasonOf(errno);
        return false;
    }
    ::fchmod(out, st.st_mode & 0666); // not narrowed by the umask
    int error = 0;
    bool readFailed = false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            readFailed = true;
            break;
        }
        // At the end of the input error stays 0; a failed write sets it but leaves readFailed
        // false, so the target is named below.
        if (n == 0 || !writeAll(out, buffer, static_cast<std::size_t>(n), write, error))
            break;
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    // close() comes first in the test so that it runs even after an error, and the earliest error
    // is the one reported.
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        failedFile = readFailed ? from : to;
        reason = reasonOf(error);
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

int OpenLockFileOf(const std::filesystem::path &master, const std::filesystem::path &lockFile, std::string &reason)
{
    struct stat st = {};
    const mode_t mode = ::stat(master.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0666;
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        reason = reasonOf(errno);
    return fd;
}

ByteLockResult TryLockBytes(int fd, std::int64_t start, std::int64_t length, std::string &reason)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0; // required for open-file-description locks
    // The lock belongs to this open of the file, not to the process: a second open in the same
    // program conflicts with it, and closing other descriptors of the file leaves it in place.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return ByteLockResult::Taken;
    if (errno == EAGAIN || errno == EACCES)
        return ByteLockResult::HeldByOther;
    reason = reasonOf(errno);
    return ByteLockResult::Failed;
}

std::int32_t CurrentProcessId()
{
    // The static initialiser runs once and not again after fork(), so the handler in the child
    // refreshes g_pid; later calls just read it.
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_pid = ::getpid(); });
        g_pid = ::getpid();
        return true;
    }();
    (void)registered;
    return g_pid;
}

} // namespace mirvel::btr
