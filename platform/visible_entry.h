#pragma once
// Whether a directory or plain file exists that the user would see: hidden
// entries do not count (a dot name on POSIX systems; the hidden or system
// attribute on Windows). One file per system.

#include <filesystem>

namespace mirvel {

bool VisibleEntryExists(const std::filesystem::path &path);

} // namespace mirvel
