/*
 * Checks the splitting of text into lines, the trimming of blanks and the splitting at a
 * separator, on fixed inputs. The tables show a difference between the two splitters: a break at
 * the end adds no empty line, while a separator at the end does add an empty piece.
 */
#include "common/text_lines.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using Lines = std::vector<std::string>;

// A CR pairs only with an LF directly after it: "a\r\r\n" breaks at the first CR and again at the
// CR LF, which gives "a" and an empty line.
TEST(SplitLinesTest, BreaksOfEveryKind)
{
    const struct
    {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\r", {"a", ""}},  // LF then a lone CR: two breaks
        {"a\r\r\n", {"a", ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(TrimBlanksTest, RemovesBytesOneToThirtyTwoOnly)
{
    EXPECT_EQ(TrimBlanks(" \t\x01//x \r"), "//x");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(TrimBlanks("\x81\x40"), "\x81\x40"); // the full-width space stays
    EXPECT_EQ(TrimBlanks(" \x81\x40 "), "\x81\x40");
}

TEST(SplitOnTest, GivesThePiecesBetweenSeparators)
{
    const struct
    {
        const char *name;
        // The separator can be several bytes long, as the middle dot is in UTF-8.
        std::string text, separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"towns joined by a middle dot", "甲町・乙村", "・", {"甲町", "乙村"}},
        {"empty pieces count", "\ta\t", "\t", {"", "a", ""}},
        {"no separator", "abc", ",", {"abc"}},
        {"empty text", "", ",", {""}},
        {"empty separator", "abc", "", {"abc"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitOn(c.text, c.separator), c.pieces);
    }
}

} // namespace
} // namespace mirvel
