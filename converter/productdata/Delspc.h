#pragma once
// Helpers for the fixed-width text fields of the record files.

#include <cstddef>
#include <string>
#include <string_view>

namespace mirvel {

// The text without the ASCII spaces (0x20) at its end; no other byte counts as
// a space (not tab, NUL or the full-width space).
std::string TrimRightSpaces(std::string_view text);

// The text followed by ASCII spaces up to `length` bytes; a text as long or
// longer comes back unchanged (not cut).
std::string PadRightSpaces(std::string_view text, std::size_t length);

} // namespace mirvel
