#include "converter/engine/conversion_data.h"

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
