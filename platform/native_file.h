#pragma once
// What the record manager needs of the operating system beyond the standard
// library: one file per system (native_file_posix.cpp, native_file_windows.cpp).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mirvel::btr {

// Names one file whatever path reaches it (device and inode; volume and file
// index on Windows).
struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileIdentity &) const = default;
};

// The identity of the regular file `path` names; nullopt for anything else.
std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path &path);

enum class NewNameResult {
    Done,
    Exists, // `target` exists already: it was left alone
    Failed,
};

// Gives the finished file `temporary` the name `target`, never replacing an
// existing `target`. The caller removes `temporary` afterwards in every case.
NewNameResult GiveNewName(const std::filesystem::path &temporary, const std::filesystem::path &target);

// Gives `from` the name `to`, replacing an existing `to`, and makes the new
// name durable. Empty, or why not (UTF-8): a name that is not yet on the disk
// when its folder cannot be synced counts as not given.
std::string ReplaceName(const std::filesystem::path &from, const std::filesystem::path &to);

// Makes the names of the folder that holds `file` durable (a new or changed
// name; on Windows the moves write through already). Empty, or why not (UTF-8).
std::string SyncFolderOf(const std::filesystem::path &file);

// A seam for tests: the sync of a folder goes through this (nullptr: the
// system's fsync), as a failing device would answer it.
using FolderSync = int (*)(int fd);
void SetFolderSync(FolderSync sync);

// A descriptor that is closed when this goes. A copy made under SQLite's lock
// keeps its source open until the connection is closed: on POSIX, closing any
// descriptor of a file drops every lock this process holds on it.
struct OpenDescriptor
{
    int fd = -1;
    OpenDescriptor() = default;
    OpenDescriptor(const OpenDescriptor &) = delete;
    OpenDescriptor &operator=(const OpenDescriptor &) = delete;
    ~OpenDescriptor();
};

// Every write of a copy goes through this (nullptr: the system's write).
using CopyWrite = std::ptrdiff_t (*)(int fd, const void *data, std::size_t size);

// Copies the bytes of `from` to a new file `to` (a leftover `to` is removed
// first) with `from`'s permission bits, and flushes it to the disk. On failure
// names the file and the reason (UTF-8) and removes `to`. `from` stays open in
// `source`.
bool CopyFlushed(const std::filesystem::path &from, const std::filesystem::path &to, OpenDescriptor &source,
                 CopyWrite write, std::filesystem::path &failedFile, std::string &reason);

// A lock file of `master`, opened (created when missing, with the master's
// permission bits on POSIX) for byte locks; -1 and the reason when it cannot be.
int OpenLockFileOf(const std::filesystem::path &master, const std::filesystem::path &lockFile, std::string &reason);

enum class ByteLockResult {
    Taken,
    HeldByOther,
    Failed,
};
// An exclusive lock of `length` bytes from `start` (length 0: the whole
// range) on the lock file `fd`, without waiting; dropped when `fd` closes.
ByteLockResult TryLockBytes(int fd, std::int64_t start, std::int64_t length, std::string &reason);

// The number of this process (the child of a fork() learns its own).
std::int32_t CurrentProcessId();

// The path as SQLite takes file names: UTF-8.
inline std::string SqlitePath(const std::filesystem::path &path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace mirvel::btr
