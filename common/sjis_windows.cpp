// Code page 932 through the system's own tables, strictly: bytes that are not
// a character of the code page, and characters that it lacks, are errors (no
// best-fit replacements).

#include "sjis.h"

#include <windows.h>

namespace mirvel {
namespace {

constexpr UINT kCodePage = 932;

// Decodes `bytes` strictly into UTF-16; false when they are not CP932 text.
bool toWide(UINT codePage, std::string_view bytes, std::wstring &out)
{
    out.clear();
    if (bytes.empty())
        return true;
    if (bytes.size() > 0x3FFFFFFF)
        return false;
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), n) == n;
}

// Encodes UTF-16 into `codePage`; false on a character that it lacks.
bool fromWide(UINT codePage, const std::wstring &wide, std::string &out)
{
    out.clear();
    if (wide.empty())
        return true;
    const int size = static_cast<int>(wide.size());
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int n = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, usedDefaultOut);
    if (n <= 0 || usedDefault)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), n, nullptr, usedDefaultOut) == n
           && !usedDefault;
}

// The length of the character that starts at `at`: two bytes after a lead byte
// (one when the text ends there).
std::size_t characterLength(std::string_view text, std::size_t at)
{
    return IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

// Decodes character by character; an undecodable sequence becomes
// `replacement` and one byte is skipped, or, without one, throws.
std::string decodeSlowly(std::string_view cp932, const char *replacement)
{
    std::string out;
    std::wstring wide;
    std::string utf8;
    for (std::size_t at = 0; at < cp932.size();) {
        const std::size_t length = characterLength(cp932, at);
        if (toWide(kCodePage, cp932.substr(at, length), wide) && fromWide(CP_UTF8, wide, utf8)) {
            out += utf8;
            at += length;
            continue;
        }
        if (!replacement)
            throw EncodingError("invalid byte sequence at offset " + std::to_string(at));
        out += replacement;
        ++at;
    }
    return out;
}

} // namespace

std::string Cp932ToUtf8(std::string_view cp932)
{
    std::wstring wide;
    std::string out;
    if (toWide(kCodePage, cp932, wide) && fromWide(CP_UTF8, wide, out))
        return out;
    return decodeSlowly(cp932, nullptr);
}

std::string Utf8ToCp932(std::string_view utf8)
{
    std::wstring wide;
    std::string out;
    if (!toWide(CP_UTF8, utf8, wide))
        throw EncodingError("invalid UTF-8 text");
    if (!fromWide(kCodePage, wide, out))
        throw EncodingError("a character that code page 932 lacks");
    return out;
}

std::string Cp932ToUtf8Lossy(std::string_view cp932)
{
    std::wstring wide;
    std::string out;
    if (toWide(kCodePage, cp932, wide) && fromWide(CP_UTF8, wide, out))
        return out;
    return decodeSlowly(cp932, "\xEF\xBF\xBD");
}

} // namespace mirvel
