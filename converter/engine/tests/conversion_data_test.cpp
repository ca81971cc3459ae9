#include "converter/engine/conversion_data.h"
#include "converter/engine/conversion_data_check.h"

#include "common/error.h"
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
