#include "common/sjis.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

TEST(FindOnBoundaryTest, MatchesOnlyOnCharacterBoundaries)
{
    // "ソ" is 83 5C; its trail byte is the ASCII backslash.
    const std::string so = "\x83\x5C";
    EXPECT_EQ(FindOnBoundary(so, "\x5C"), std::string_view::npos);
    EXPECT_EQ(FindOnBoundary("a\\" + so + "\\", "\\"), 1u);
    EXPECT_EQ(FindOnBoundary(so + "\\", "\\"), 2u);

    // "ア" 83 41 and "A" 41: 41 after a lead byte is a trail byte
    EXPECT_EQ(FindOnBoundary("\x83\x41" "A", "A"), 2u);
    // A name straddling two characters: 8C 53 92 AC ("郡町") holds 53 92.
    EXPECT_EQ(FindOnBoundary("\x8C\x53\x92\xAC", "\x53\x92"), std::string_view::npos);
    // The second occurrence counts when the first straddles.
    EXPECT_EQ(FindOnBoundary("\x88\x88\x88\x88", "\x88\x88"), 0u);
    EXPECT_EQ(FindOnBoundary("a\x88\x88\x88", "\x88\x88"), 1u);
    // A candidate on a trail byte moves the search on by one byte only.
    EXPECT_EQ(FindOnBoundary("\x82\x88\x88\x88", "\x88\x88"), 2u);
    EXPECT_EQ(FindOnBoundary("\x88\x41\x88\x41", "\x41\x88"), std::string_view::npos);

    EXPECT_EQ(FindOnBoundary("abc", ""), std::string_view::npos);
    EXPECT_EQ(FindOnBoundary("", "a"), std::string_view::npos);
    // A dangling lead byte at the end is read without over-reading.
    EXPECT_EQ(FindOnBoundary("ab\x88", "\x88"), 2u);
    EXPECT_EQ(FindOnBoundary("\x88", "x"), std::string_view::npos);
}

TEST(CutOnBoundaryTest, NeverKeepsALoneLeadByte)
{
    EXPECT_EQ(CutOnBoundary("abc", 5), 3u);
    EXPECT_EQ(CutOnBoundary("a\x88\xA0" "b", 2), 1u);
    EXPECT_EQ(CutOnBoundary("a\x88\xA0" "b", 3), 3u);
    EXPECT_EQ(CutOnBoundary("\x88\xA0", 1), 0u);
    // Lead bytes run up to FC ("髙" FB FC).
    EXPECT_EQ(CutOnBoundary("\xFB\xFC", 1), 0u);
}

TEST(Cp932Test, ConvertsLikeWindows)
{
    // 0x5C is the backslash, not the yen sign; NEC and IBM extensions decode.
    EXPECT_EQ(Cp932ToUtf8("\\"), "\\");
    EXPECT_EQ(Cp932ToUtf8("\x83\x5C"), "ソ");
    EXPECT_EQ(Cp932ToUtf8("\x87\x40"), "①");
    EXPECT_EQ(Cp932ToUtf8("\xFB\xFC"), "髙");
    EXPECT_EQ(Utf8ToCp932("能"), "\x94\x5C");
    EXPECT_EQ(Utf8ToCp932("大字"), "\x91\xE5\x8E\x9A");
    EXPECT_THROW(Cp932ToUtf8("a\x88"), EncodingError);
    EXPECT_THROW(Utf8ToCp932("\xFF"), EncodingError);
    EXPECT_EQ(Cp932ToUtf8Lossy("a\x88"), "a\xEF\xBF\xBD");
    EXPECT_EQ(Cp932ToUtf8Lossy("\x85\x40z"), "\xEF\xBF\xBD@z"); // 85 40 is unassigned
}

} // namespace
} // namespace mirvel
