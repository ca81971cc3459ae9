#include "record_locks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvel::btr {
namespace {

bool setLock(int fd, short type, std::int64_t id)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(id);
    lock.l_len = 1;
    lock.l_pid = 0; // required for open-file-description locks
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The lock file, created when missing with the permission bits of the data
// file: a umask of 022 would otherwise leave a second user without locks.
int openLockFile(const std::filesystem::path &dataFile)
{
    std::filesystem::path lockFile = dataFile;
    lockFile += ".lck";
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    struct stat data = {};
    if (::stat(dataFile.c_str(), &data) != 0)
        return -1;
    const mode_t mode = data.st_mode & 0666; // a lock file is never run
    fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno == EEXIST ? ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC) : -1;
    // The group too, where the file system lets us; the bits without the umask.
    (void)!::fchown(fd, static_cast<uid_t>(-1), data.st_gid);
    ::fchmod(fd, mode);
    return fd;
}

} // namespace

RecordLocks::RecordLocks(const std::filesystem::path &dataFile)
    : m_fd(openLockFile(dataFile))
{
}

RecordLocks::~RecordLocks()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops every lock of this descriptor
}

bool RecordLocks::tryLock(std::int64_t id)
{
    return m_fd >= 0 && id >= 0 && id < kWriterByte && setLock(m_fd, F_WRLCK, id);
}

void RecordLocks::unlock(std::int64_t id)
{
    if (m_fd >= 0 && id >= 0 && id < kWriterByte)
        setLock(m_fd, F_UNLCK, id);
}

bool RecordLocks::tryLockWriter()
{
    return m_fd >= 0 && setLock(m_fd, F_WRLCK, kWriterByte);
}

void RecordLocks::unlockWriter()
{
    if (m_fd >= 0)
        setLock(m_fd, F_UNLCK, kWriterByte);
}

bool RecordLocks::writerElsewhere() const
{
    if (m_fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kWriterByte);
    lock.l_len = 1;
    lock.l_pid = 0;
    return ::fcntl(m_fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

} // namespace mirvel::btr
