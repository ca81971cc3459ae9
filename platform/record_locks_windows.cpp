#include "record_locks.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace mirvel::btr {
namespace {

OVERLAPPED at(std::int64_t id)
{
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(id) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(id) >> 32);
    return where;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool lockByte(int fd, DWORD flags, std::int64_t id)
{
    OVERLAPPED where = at(id);
    return LockFileEx(handleOf(fd), flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where);
}

void unlockByte(int fd, std::int64_t id)
{
    OVERLAPPED where = at(id);
    UnlockFileEx(handleOf(fd), 0, 1, 0, &where);
}

} // namespace

RecordLocks::RecordLocks(const std::filesystem::path &dataFile)
{
    std::filesystem::path lockFile = dataFile;
    lockFile += ".lck";
    // A byte-range lock belongs to this handle: it conflicts with every other
    // handle, in this process or another one, and ends when the handle closes.
    // The file's permissions come from its folder; a lock file that cannot be
    // opened leaves this object unusable, as on POSIX.
    HANDLE h = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    m_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (m_fd < 0)
        CloseHandle(h);
}

RecordLocks::~RecordLocks()
{
    if (m_fd >= 0)
        _close(m_fd); // closes the handle, which drops its locks
}

bool RecordLocks::tryLock(std::int64_t id)
{
    if (m_fd < 0 || id < 0 || id >= kWriterByte)
        return false;
    if (m_held.count(id))
        return true;
    if (!lockByte(m_fd, LOCKFILE_EXCLUSIVE_LOCK, id))
        return false;
    m_held.insert(id);
    return true;
}

void RecordLocks::unlock(std::int64_t id)
{
    if (m_fd < 0 || id < 0 || id >= kWriterByte || !m_held.erase(id))
        return;
    unlockByte(m_fd, id);
}

// A range beyond the file's end may be locked, so the mark needs no bytes.
bool RecordLocks::tryLockWriter()
{
    if (m_fd < 0)
        return false;
    if (m_held.count(kWriterByte))
        return true;
    if (!lockByte(m_fd, LOCKFILE_EXCLUSIVE_LOCK, kWriterByte))
        return false;
    m_held.insert(kWriterByte);
    return true;
}

void RecordLocks::unlockWriter()
{
    if (m_fd >= 0 && m_held.erase(kWriterByte))
        unlockByte(m_fd, kWriterByte);
}

// Windows cannot ask who holds a lock, so the test takes a shared lock of the
// mark for a moment: it fails only against a writer's exclusive lock, and
// testers never stand in each other's way.
bool RecordLocks::writerElsewhere() const
{
    if (m_fd < 0 || m_held.count(kWriterByte))
        return false;
    if (!lockByte(m_fd, 0, kWriterByte))
        return true;
    unlockByte(m_fd, kWriterByte);
    return false;
}

} // namespace mirvel::btr
