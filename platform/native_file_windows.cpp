/*
 * Does the record manager's file work through Win32 calls, with C library descriptors wrapped
 * around Win32 handles so that callers see plain ints. The wrapping passes ownership: once
 * _open_osfhandle succeeds, closing the descriptor closes the handle and with it drops a byte lock
 * taken through it. Two sources of errors are kept apart: GetLastError codes go through reasonOf,
 * while errno values from the C library go through strerror. Durability of a new name comes from
 * write-through moves, so SyncFolderOf has nothing left to do and SetFolderSync ignores its
 * argument.
 */
#include "native_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

namespace mirvel::btr {
namespace {

// The system's text of an error, as UTF-8.
std::string reasonOf(DWORD error)
{
    wchar_t *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // the pointer, hence the cast; LocalFree below must release it, and accepts null when nothing
    // was allocated.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    LocalFree(text);
    // System messages end with a line break, which would split the sentence that the reason is put
    // into.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    const std::u8string utf8 = std::filesystem::path(wide).u8string();
    return std::string(utf8.begin(), utf8.end());
}

bool writeAll(int fd, const char *data, std::size_t size, CopyWrite write, int &error)
{
    while (size > 0) {
        // _write takes an unsigned count but returns an int, so a piece is held to 2^30 bytes,
        // which an int can report; 3 GiB would take at least three calls.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const std::ptrdiff_t n = write ? write(fd, data, chunk) : _write(fd, data, chunk);
        if (n < 0) {
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path &path)
{
    // Opening for no access at all still answers the file's identity and is
    // never refused by another program's sharing mode.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    // The two 32-bit halves make one index: high 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

NewNameResult GiveNewName(const std::filesystem::path &temporary, const std::filesystem::path &target)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return NewNameResult::Done;
    // Either code below means the name is taken. After a successful move, unlike a hard link, the
    // temporary name no longer exists.
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NewNameResult::Exists
                                                                        : NewNameResult::Failed;
}

std::string ReplaceName(const std::filesystem::path &from, const std::filesystem::path &to)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return reasonOf(GetLastError());
    return {};
}

std::string SyncFolderOf(const std::filesystem::path &)
{
    // MoveFileExW with MOVEFILE_WRITE_THROUGH returns after the move is on the disk.
    return {};
}

void SetFolderSync(FolderSync)
{
}

OpenDescriptor::~OpenDescriptor()
{
    if (fd >= 0)
        _close(fd);
}

// The descriptors of the C library over handles that share deletion and
// renames: the source stays open while a restore renames other files.
bool CopyFlushed(const std::filesystem::path &from, const std::filesystem::path &to, OpenDescriptor &source,
                 CopyWrite write, std::filesystem::path &failedFile, std::string &reason)
{
    auto openHandle = [](const std::filesystem::path &file, DWORD access, DWORD disposition) {
        HANDLE h = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return -1;
        // Without _O_BINARY the C library would turn line feeds into CR LF on writing and end
        // reading at a Ctrl-Z byte, so the copy could differ from the source.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT
                                                                          | (access == GENERIC_READ ? _O_RDONLY : _O_WRONLY));
        if (fd < 0)
            CloseHandle(h);
        return fd;
    };
    source.fd = openHandle(from, GENERIC_READ, OPEN_EXISTING);
    if (source.fd < 0) {
        failedFile = from;
        reason = reasonOf(GetLastError());
        return false;
    }
    DeleteFileW(to.c_str()); // a copy left by a Save that was killed
    OpenDescriptor out;
    // CREATE_NEW refuses a file that is still there, for example one that DeleteFileW could not
    // remove.
    out.fd = openHandle(to, GENERIC_WRITE, CREATE_NEW);
    if (out.fd < 0) {
        failedFile = to;
        reason = reasonOf(GetLastError());
        return false;
    }
    int error = 0;
    bool readFailed = false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const int n = _read(source.fd, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            error = errno;
            readFailed = true;
            break;
        }
        if (n == 0 || !writeAll(out.fd, buffer.data(), static_cast<std::size_t>(n), write, error))
            break;
    }
    // FlushFileBuffers leaves its reason in GetLastError, not in errno, so the failure is reported
    // as EIO, which strerror below can put into words.
    if (!error && !FlushFileBuffers(handleOf(out.fd)))
        error = EIO;
    if (_close(out.fd) != 0 && !error)
        error = errno;
    // Already closed, so the destructor must not close the number again; by then it could belong
    // to another file.
    out.fd = -1;
    if (error) {
        failedFile = readFailed ? from : to;
        reason = std::strerror(error);
        DeleteFileW(to.c_str());
        return false;
    }
    return true;
}

// Permissions on Windows come from the folder: the lock file is just created.
int OpenLockFileOf(const std::filesystem::path &, const std::filesystem::path &lockFile, std::string &reason)
{
    HANDLE h = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = reasonOf(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(h);
        reason = "no descriptor for the lock file";
    }
    return fd;
}

// A range beyond the file's end may be locked; length 0 locks every byte.
ByteLockResult TryLockBytes(int fd, std::int64_t start, std::int64_t length, std::string &reason)
{
    // Even for a synchronous handle the start of the range travels in OVERLAPPED, split into
    // halves: start 2^62 + 16 gives Offset 16 and OffsetHigh 0x40000000.
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(start) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32);
    // Length 0 becomes the largest count that keeps start plus count within 64 bits: with start 0
    // it is 0xFFFFFFFFFFFFFFFF bytes, so it conflicts with a one-byte lock at 2^62 + 16.
    const std::uint64_t bytes = length > 0 ? static_cast<std::uint64_t>(length) : ~std::uint64_t(0) - static_cast<std::uint64_t>(start);
    if (LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   static_cast<DWORD>(bytes & 0xFFFFFFFFu), static_cast<DWORD>(bytes >> 32), &where))
        return ByteLockResult::Taken;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return ByteLockResult::HeldByOther;
    reason = reasonOf(error);
    return ByteLockResult::Failed;
}

std::int32_t CurrentProcessId()
{
    // Kept for good: Windows has no fork(), so the number cannot change while the process lives.
    static const std::int32_t id = static_cast<std::int32_t>(GetCurrentProcessId());
    return id;
}

} // namespace mirvel::btr
