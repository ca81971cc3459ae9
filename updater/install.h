#pragma once
// Putting a downloaded file in the place of an installed one.

#include <filesystem>
#include <system_error>

namespace mirvel::updater {

// Replaces `target` by a copy of `source`. The copy is written beside the
// target under a temporary name and renamed over it, so a failure (disk full,
// no such directory, the target is a directory) leaves the old file whole, and
// a running program can be replaced. The new file takes the permissions of the
// file it replaces (a replaced program stays executable). No directory is
// created. Returns the error, or an empty code on success.
std::error_code installFile(const std::filesystem::path &source, const std::filesystem::path &target);

} // namespace mirvel::updater
