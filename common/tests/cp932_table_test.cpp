// One table of code page 932 conversions for both systems: glibc's iconv on
// Linux and the system's own tables on Windows decode the same bytes to the
// same characters; the rows marked per system pin where they part.

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <optional>

namespace mirvel {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct Decoding
{
    const char *what;
    std::string cp932;
    std::optional<std::string> utf8; // nullopt: not CP932 text
    const char *back = nullptr;      // what the characters encode to, when not `cp932`
};

TEST(Cp932TableTest, BothSystemsDecodeAlike)
{
    const Decoding rows[] = {
        {"ASCII, 0x5C is the backslash", "a\\~", "a\\~"},
        {"control bytes stay", std::string("\x00\x1A\x1C\x7F", 4), std::string("\x00\x1A\x1C\x7F", 4)},
        {"half-width katakana", "\xB1\xDF", "ｱﾟ"},
        {"trail byte 0x5C", "\x83\x5C\x95\x5C\x94\x5C", "ソ表能"},
        {"JIS X 0208 row 1", "\x81\x60\x81\x7C\x81\x8F", "～－￥"},
        {"NEC row 13", "\x87\x40\x87\x54\x87\x82", "①Ⅰ№"},
        // Duplicates encode to one of their codes: both systems pick the same.
        {"NEC-selected IBM extension", "\xED\x40", "纊", "\xFA\x5C"},
        {"NEC row 13 duplicate of JIS X 0208", "\x87\x90", "≒", "\x81\xE0"},
        {"IBM extension", "\xFB\xFC\xFA\x40", "髙ⅰ"},
        {"a dangling lead byte", "a\x88", std::nullopt},
        {"an unassigned code", "\x85\x40", std::nullopt},
        {"a bad trail byte", "\x88\x20", std::nullopt},
        {"bytes that lead nothing", "\xFD", std::nullopt},
        {"0xA0", "\xA0", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.utf8) {
            EXPECT_EQ(Cp932ToUtf8(row.cp932), *row.utf8);
            EXPECT_EQ(Utf8ToCp932(*row.utf8), row.back ? std::string(row.back) : row.cp932);
        } else {
            EXPECT_THROW(Cp932ToUtf8(row.cp932), EncodingError);
        }
    }
}

TEST(Cp932TableTest, WherePlatformsPart)
{
    // 0x80 is a character only for Windows (U+0080).
    if (kWindows)
        EXPECT_EQ(Cp932ToUtf8("\x80"), "\xC2\x80");
    else
        EXPECT_THROW(Cp932ToUtf8("\x80"), EncodingError);

    // Characters that decode from nothing in CP932, but that glibc encodes to
    // the look-alike code (one way); Windows refuses them.
    const struct
    {
        const char *utf8;
        const char *glibc;
    } oneWay[] = {
        {"〜", "\x81\x60"}, // U+301C wave dash, decoded from 81 60 as U+FF5E
        {"−", "\x81\x7C"},  // U+2212 minus sign, decoded as U+FF0D
        {"¥", "\x5C"},      // U+00A5 yen sign
        {"‖", "\x81\x61"},  // U+2016 double vertical line, decoded as U+2225
        {"¢", "\x81\x91"},  // U+00A2 cent sign, decoded as U+FFE0
    };
    for (const auto &row : oneWay) {
        SCOPED_TRACE(row.utf8);
        if (kWindows)
            EXPECT_THROW(Utf8ToCp932(row.utf8), EncodingError);
        else
            EXPECT_EQ(Utf8ToCp932(row.utf8), row.glibc);
    }
}

TEST(Cp932TableTest, LossyDecodingReplacesOneByteAtATime)
{
    EXPECT_EQ(Cp932ToUtf8Lossy("a\x88"), "a\xEF\xBF\xBD");
    EXPECT_EQ(Cp932ToUtf8Lossy("\x85\x40z"), "\xEF\xBF\xBD@z");
    EXPECT_EQ(Cp932ToUtf8Lossy("\x83\x5C\xFD\x83\x5C"), "ソ\xEF\xBF\xBDソ");
    EXPECT_EQ(Cp932ToUtf8Lossy(""), "");
}

} // namespace
} // namespace mirvel
