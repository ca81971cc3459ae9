#pragma once
// Splitting a text into lines, and the trimming used to classify lines.

#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// Lines are separated by CR LF, a lone CR or a lone LF. A break at the very end
// adds no empty line; two breaks in a row give an empty line; an empty text has
// no lines. Lines are numbered from 0.
std::vector<std::string> SplitLines(std::string_view text);

// The text without the bytes 1 to 32 (control characters and the ASCII space)
// at both ends. The full-width space (two bytes from 0x81) is not a blank.
std::string_view TrimBlanks(std::string_view text);

// The pieces of `text` between occurrences of `separator` (byte-wise, so a
// separator of whole characters splits Shift-JIS or UTF-8 text safely); an
// empty text is one empty piece, and so is the whole text for an empty separator.
std::vector<std::string> SplitOn(std::string_view text, std::string_view separator);

} // namespace mirvel
