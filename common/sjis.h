#pragma once
// Shift-JIS (code page 932) helpers. All text of the system is CP932 bytes;
// searches are byte-wise but never begin a match on the trail byte of a
// double-byte character. Conversion to and from UTF-8 is for display and for
// the command-line tools only: the core keeps and compares the original bytes.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvel {

constexpr bool IsLeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Offset of the first occurrence of `name` in `text` that begins on a character
// boundary of `text` (boundaries counted from its first byte), or npos. An empty
// name is never found.
std::size_t FindOnBoundary(std::string_view text, std::string_view name);

inline bool ContainsOnBoundary(std::string_view text, std::string_view name)
{
    return FindOnBoundary(text, name) != std::string_view::npos;
}

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// in the middle of a double-byte character.
std::size_t CutOnBoundary(std::string_view text, std::size_t maxBytes);

class EncodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Strict conversions (glibc iconv "CP932", which decodes like Windows; the
// "SHIFT_JIS" converter maps 0x5C to the yen sign and lacks the extensions).
// Throw EncodingError on a byte sequence that does not convert.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);

// For display: bytes that do not decode become U+FFFD, one per byte.
std::string Cp932ToUtf8Lossy(std::string_view cp932);

// The CP932 form of a text literal of this program, written in UTF-8 in the
// source. For the system's own messages and log lines.
inline std::string ToCp932(std::string_view utf8Literal)
{
    return Utf8ToCp932(utf8Literal);
}

} // namespace mirvel
