#include "record_locks.h"

#include <fcntl.h>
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

} // namespace

RecordLocks::RecordLocks(const std::filesystem::path &dataFile)
{
    std::filesystem::path lockFile = dataFile;
    lockFile += ".lck";
    m_fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

RecordLocks::~RecordLocks()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops every lock of this descriptor
}

bool RecordLocks::tryLock(std::int64_t id)
{
    return m_fd >= 0 && id >= 0 && setLock(m_fd, F_WRLCK, id);
}

void RecordLocks::unlock(std::int64_t id)
{
    if (m_fd >= 0 && id >= 0)
        setLock(m_fd, F_UNLCK, id);
}

} // namespace mirvel::btr
