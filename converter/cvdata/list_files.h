#pragma once
// Reading the public lists that the conversion data is made from: UTF-8
// text, gzip-packed or plain, within a size no real list comes near.

#include <filesystem>
#include <string>

namespace mirvel::cvdata {

// The merger list is some 200 KB, the postal list some 6 MB unpacked; a file
// far larger is not one of them.
constexpr std::size_t MaxListFileBytes = 64u << 20;

// The text of a list file (unpacked when it is gzip), checked to be UTF-8.
// Raises std::runtime_error naming the file and the cause: unreadable, too
// large, not a readable gzip file, or not UTF-8 (with the line; "looks like
// Shift-JIS (CP932)" when it decodes as such).
std::string ReadListText(const std::filesystem::path &file);

} // namespace mirvel::cvdata
