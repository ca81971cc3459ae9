#include "converter/engine/conversion_data.h"
#include "converter/engine/conversion_data_check.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "test_text.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace mirvel {
namespace {

using test::S;

class ConversionDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::FreshTestDirectory("mirvel-cvdata");
        std::filesystem::create_directories(m_dir / "data");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path write(std::string plain, std::uint8_t key = 0xA5)
    {
        ScrambleInPlace(plain, key);
        const auto path = ConversionDataPath(m_dir);
        std::ofstream(path, std::ios::binary) << plain;
        return path;
    }
    std::filesystem::path m_dir;
};

TEST_F(ConversionDataTest, UnscramblesSplitsAndStopsAtZero)
{
    EXPECT_EQ(ConversionDataPath(m_dir), m_dir / "data" / "CV_data.dat");
    const auto path = write(S("ver,2.10\r\n県,甲,乙\r\n") + std::string("tail\0hidden\r\nmore", 18));
    EXPECT_EQ(ReadConversionLines(path, 0xA5), (std::vector<std::string>{"ver,2.10", S("県,甲,乙"), "tail"}));
    // Another key gives other bytes; nothing notices.
    EXPECT_NE(ReadConversionLines(path, 0x5A).front(), "ver,2.10");
}

TEST_F(ConversionDataTest, DataVersion)
{
    EXPECT_EQ(ReadDataVersion(write(S("CV, 2025年版 ,x\r\n")), 0xA5), S("2025年版"));
    EXPECT_EQ(ReadDataVersion(write("CV,v1"), 0xA5), "v1"); // two values are enough
    EXPECT_EQ(ReadDataVersion(write("only-one-value\r\n"), 0xA5), S("情報が取得できません"));
    EXPECT_EQ(ReadDataVersion(write(""), 0xA5), S("情報が取得できません"));
    // A first byte that unscrambles to 0 leaves no text at all.
    EXPECT_EQ(ReadDataVersion(write(std::string("\0v,1", 4)), 0xA5), S("情報が取得できません"));
}

TEST_F(ConversionDataTest, MissingFileNamesItsPath)
{
    const auto missing = m_dir / "data" / "nothing.dat";
    for (const auto &path : {missing, m_dir / "data"}) {
        try {
            ReadConversionLines(path, 0xA5);
            ADD_FAILURE() << "no error for " << path;
        } catch (const Error &e) {
            EXPECT_EQ(e.what(), S("ファイル ") + path.string() + S(" は開けません"));
        }
    }
    EXPECT_THROW(ReadDataVersion(missing, 0xA5), Error);
}

// What would convert nothing, or is no Shift-JIS text, is refused by every
// reader with the file's name: empty, cut in its header or its first rule
// line, a UTF-8 byte order mark in front (before or after unscrambling).
TEST_F(ConversionDataTest, AFileThatWouldConvertNothingIsRefused)
{
    const std::string whole = S("CV_data,2025.1\r\n愛知県,甲郡,乙町,丙市,乙町,2005/04/01\r\nEND,END,END\r\n");
    const std::string bom = "\xEF\xBB\xBF";
    std::string rawBom = whole;
    ScrambleInPlace(rawBom, 0xA5);
    rawBom.insert(0, bom);
    const struct
    {
        const char *name;
        std::string plain; // scrambled when written
        std::string raw;   // else written as it is
        const char *said;  // nothing: read
    } cases[] = {
        {"a whole file", whole, "", nullptr},
        {"empty", "", "", "」は空です"},
        {"cut in its header", "CV_da", "", "」には適用する規則がありません"},
        {"cut in its first rule line", whole.substr(0, 30), "", "」には適用する規則がありません"},
        {"only the header and a comment", S("CV_data,1\r\n// 規則なし\r\n"), "", "」には適用する規則がありません"},
        {"a byte order mark in front of the text", bom + whole, "", "」は先頭に UTF-8 の印 (BOM) があり"},
        {"a byte order mark in front of the scrambled bytes", "", rawBom, "」は先頭に UTF-8 の印 (BOM) があり"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.raw.empty() ? write(c.plain) : ConversionDataPath(m_dir);
        if (!c.raw.empty())
            std::ofstream(path, std::ios::binary) << c.raw;
        try {
            RequireAppliedRuleBlock(ReadConversionLines(path, 0xA5), path);
            EXPECT_EQ(c.said, nullptr) << "taken";
        } catch (const Error &e) {
            ASSERT_NE(c.said, nullptr) << Cp932ToUtf8Lossy(e.what());
            EXPECT_NE(std::string(e.what()).find(S("変換データファイル「") + path.string() + S(c.said)), std::string::npos)
                << Cp932ToUtf8Lossy(e.what());
        }
    }
}

// A marked file cut anywhere short of its end (at the end of a line, as a copy
// stopped by a full disk leaves it, or inside one) is refused by its name
// before anything runs; the whole file and blank lines after it are not.
TEST_F(ConversionDataTest, AMarkedFileCutShortIsRefused)
{
    const std::string whole = S("CV_data,2025.1\r\n"
                                "//!ends-with END,END,END\r\n"
                                "// 変換データ\r\n"
                                "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\r\n"
                                "#B,黒田,黒田東\r\n"
                                "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01\r\n"
                                "END,END,END\r\n");
    ASSERT_EQ(CheckDataFileEnd(SplitLines(whole)).end, DataFileEnd::AsMarked);
    for (std::size_t cut = 0; cut + 2 < whole.size(); ++cut) { // "END,END,END" without its CR LF still ends it
        const auto lines = SplitLines(whole.substr(0, cut));
        const DataFileEndCheck check = CheckDataFileEnd(lines);
        EXPECT_NE(check.end, DataFileEnd::AsMarked) << "cut after byte " << cut;
    }
    // Cut at the end of the last rule line: refused, naming the file and both lines.
    const auto path = write(whole.substr(0, whole.rfind("END,END,END")));
    try {
        RequireWholeDataFile(ReadConversionLines(path, 0xA5), path);
        ADD_FAILURE() << "a cut file was taken";
    } catch (const Error &e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(path.string()), std::string::npos) << Cp932ToUtf8Lossy(text);
        EXPECT_NE(text.find(S("途中で切れています")), std::string::npos) << Cp932ToUtf8Lossy(text);
        EXPECT_NE(text.find(S("6 行目「愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01」")), std::string::npos)
            << Cp932ToUtf8Lossy(text);
    }
    // Cut inside a double-byte character: the message quotes the line up to
    // the last whole character, and its own text reads on unharmed.
    const auto inside = write(whole.substr(0, whole.rfind("END,END,END") - 16));
    try {
        RequireWholeDataFile(ReadConversionLines(inside, 0xA5), inside);
        ADD_FAILURE() << "a file cut inside a character was taken";
    } catch (const Error &e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(S("6 行目「愛知県,東加茂郡,稲武町,豊田市,稲」で終わっています")), std::string::npos)
            << Cp932ToUtf8Lossy(text);
    }

    const struct
    {
        const char *what;
        std::vector<std::string_view> lines;
        DataFileEnd end;
    } cases[] = {
        {"whole, blanks after the end", {"h,v", "//!ends-with END,END,END", "a,b,c,d,e,2005/04/01", "END,END,END", " ", ""},
         DataFileEnd::AsMarked},
        {"blanks around the mark and the end", {"h,v", "  //!ends-with  END,END,END ", "a,b,c", "\tEND,END,END "},
         DataFileEnd::AsMarked},
        {"another last line that looks like an end", {"h,v", "//!ends-with END,END,END", "a,b,c", "END,1,x"},
         DataFileEnd::Cut},
        {"a comment after the end", {"h,v", "//!ends-with END,END,END", "a,b,c", "END,END,END", "// more"},
         DataFileEnd::Cut},
        {"cut right after the mark", {"h,v", "//!ends-with END,END,END"}, DataFileEnd::Cut},
        {"a mark that names no line", {"h,v", "//!ends-with ", "a,b,c", "END,END,END"}, DataFileEnd::Cut},
        {"no mark", {"h,v", "// made elsewhere", "a,b,c"}, DataFileEnd::Unmarked},
        {"a mark after the first rule line is no mark", {"h,v", "a,b,c", "//!ends-with END,END,END", "a,b,c"},
         DataFileEnd::Unmarked},
        {"the mark in the header is no mark", {"//!ends-with END,END,END", "a,b,c"}, DataFileEnd::Unmarked},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto lines = test::S(c.lines);
        EXPECT_EQ(CheckDataFileEnd(lines).end, c.end);
        if (c.end == DataFileEnd::Cut) {
            EXPECT_THROW(RequireWholeDataFile(lines, "cv.dat"), Error);
        } else {
            EXPECT_NO_THROW(RequireWholeDataFile(lines, "cv.dat"));
        }
        // The format check says the same: an error, a warning that the end is unknown, or nothing.
        const auto finding = CheckMarkedEnd(lines);
        EXPECT_EQ(finding.has_value(), c.end != DataFileEnd::AsMarked);
        if (finding) {
            EXPECT_EQ(finding->stopsRun, c.end == DataFileEnd::Cut);
        }
    }
}

} // namespace
} // namespace mirvel

namespace mirvel {
namespace {

// The format check names the lines a run would stop at, as the run reads them.
TEST(CheckConversionLinesTest, NamesWhatStopsARunWithItsLine)
{
    const struct
    {
        const char *what;
        std::vector<std::string_view> lines;
        std::vector<std::string> findings; // "line:error" or "line:warning"
    } cases[] = {
        {"a good file", {"h,v", "県,甲郡,乙町,丙市,乙町,2005/04/01", "#,a,b", "END,END,END"}, {}},
        {"a rule line too short to read", {"h,v", "県,甲", "END,END,END"}, {"2:error", "2:error"}}, // when read, and when applied
        {"too short to apply, and a bad date",
         {"h,v", "県,甲,乙,丙", "県,甲,乙,丙,乙,2005/02/30", "END,END,END"},
         {"2:error", "3:error"}},
        {"an area line without its new name", {"h,v", "県,甲郡,乙町,丙市,乙町,2005/04/01", "#B,a", "END,END,END"},
         {"3:error"}},
        {"the last block is never applied", {"h,v", "県,甲郡,乙町,丙市,乙町,2005/04/01", "県,甲郡,丁町,丙市,丁町,2005/04/01"},
         {"3:warning"}},
        {"only a header", {"h,v", "// nothing"}, {"1:error"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> found;
        for (const DataFileFinding &f : CheckConversionLines(test::S(c.lines)))
            found.push_back(std::to_string(f.line) + (f.stopsRun ? ":error" : ":warning"));
        EXPECT_EQ(found, c.findings);
    }
}

} // namespace
} // namespace mirvel
