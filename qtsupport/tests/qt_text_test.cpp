/*
 * Checks the text conversions in both directions and the case folding, including characters that
 * CP932 lacks and bytes cut short.
 */
#include "qtsupport/qt_text.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

TEST(QtTextTest, TypedTextBecomesCp932WithQuestionMarksForWhatItLacks)
{
    struct Case
    {
        const char *name;
        QString typed;
        std::string cp932;
    };
    // Expected values with Japanese text are built with ToCp932, from input that already has the
    // question marks in place.
    const Case cases[] = {
        {"Japanese and Latin", QStringLiteral("某県A市１"), ToCp932("某県A市１")},
        {"empty", QString(), ""},
        {"a letter CP932 lacks", QStringLiteral("caf\u00e9"), "caf?"},
        {"outside the basic plane is one character", QStringLiteral("A\U0001F600B"), "A?B"},
        {"lacking characters between kept ones", QStringLiteral("\u00e9丙\u00e9"), ToCp932("?丙?")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toCp932(c.typed), c.cp932);
    }
}

TEST(QtTextTest, BytesThatDoNotDecodeShowAsReplacementCharacters)
{
    EXPECT_EQ(fromCp932(ToCp932("某県丙市")), QStringLiteral("某県丙市"));
    // 0x82 opens a two-byte character whose second byte is missing, so it cannot decode, while the
    // A before it must survive.
    const QString shown = fromCp932(std::string("A\x82", 2));
    EXPECT_TRUE(shown.startsWith(QLatin1Char('A')));
    EXPECT_TRUE(shown.contains(QChar(0xFFFD)));
}

TEST(QtTextTest, FoldsOnlyLatinLettersAndTheirFullWidthForms)
{
    // The full-width x is lower case already and the full-width 1 is no letter, so both stay.
    EXPECT_EQ(foldLatinCase(QStringLiteral("ABCｘＹＺ某１Ａ-z")), QStringLiteral("abcｘｙｚ某１ａ-z"));
    EXPECT_EQ(foldLatinCase(QStringLiteral("\u00c9Ω")), QStringLiteral("\u00c9Ω")); // not A-Z: unchanged
}

} // namespace
} // namespace mirvel
