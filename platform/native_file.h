#pragma once
// What the record manager needs of the operating system beyond the standard
// library: one file per system (native_file_posix.cpp, native_file_windows.cpp).

#include <compare>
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

// The number of this process (the child of a fork() learns its own).
std::int32_t CurrentProcessId();

// The path as SQLite takes file names: UTF-8.
inline std::string SqlitePath(const std::filesystem::path &path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace mirvel::btr
