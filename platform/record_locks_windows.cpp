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

} // namespace

RecordLocks::RecordLocks(const std::filesystem::path &dataFile)
{
    std::filesystem::path lockFile = dataFile;
    lockFile += ".lck";
    // A byte-range lock belongs to this handle: it conflicts with every other
    // handle, in this process or another one, and ends when the handle closes.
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
    if (m_fd < 0 || id < 0)
        return false;
    if (m_held.count(id))
        return true;
    OVERLAPPED where = at(id);
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return false;
    m_held.insert(id);
    return true;
}

void RecordLocks::unlock(std::int64_t id)
{
    if (m_fd < 0 || id < 0 || !m_held.erase(id))
        return;
    OVERLAPPED where = at(id);
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)), 0, 1, 0, &where);
}

} // namespace mirvel::btr
