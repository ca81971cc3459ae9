#pragma once
// Paths at the file-system edge. Inside the system a path is CP932 bytes like
// every other text; the products' data directories lie on a file system that
// ignores letter case, so "Kokm.btr" and "Kokm.Btr" name the same file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel {

// The native form of a CP932 path (UTF-8 on Linux); nullopt when its bytes are
// not CP932. No separator is rewritten: a 0x5C byte may be the second half of
// a character such as "表".
std::optional<std::filesystem::path> NativePath(std::string_view cp932Path);

// The CP932 form of a native path; nullopt when it holds a character that
// CP932 lacks.
std::optional<std::string> Cp932Path(const std::filesystem::path &path);

// The existing entry that `path` names when letter case is ignored in its last
// component (ASCII letters only): the entry of its directory whose name equals
// it but for case, the first in byte order when several do, whichever spelling
// was asked for (the record manager and the converter's own checks and copies
// must meet on one file); `path` unchanged when none does or the directory
// cannot be listed.
std::filesystem::path ResolveNameCase(const std::filesystem::path &path);

} // namespace mirvel
