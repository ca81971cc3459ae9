/*
 * Checks how the settings come from a mirvel.ini in a given directory, and how environment
 * variables and values set in code override it. Each test works in a fresh directory and starts
 * without the two variables, so that neither the caller's environment nor an earlier test affects
 * it. Two tables of ways to make the file separate those that yield the defaults from those that
 * must raise an error.
 */
#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

namespace mirvel {
namespace {

class DeploymentSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::FreshTestDirectory("mirvel-settings");
        ::unsetenv("MIRVEL_DATA_KEY");
        ::unsetenv("MIRVEL_DATABASE_SERVER");
    }
    // Runs after a failed assertion as well, so a variable set by one test does not reach the
    // next.
    void TearDown() override
    {
        ::unsetenv("MIRVEL_DATA_KEY");
        ::unsetenv("MIRVEL_DATABASE_SERVER");
        std::filesystem::remove_all(m_dir);
    }
    void writeIni(const std::string &text)
    {
        // Binary mode keeps CR LF as given; the temporary stream closes at the end of the
        // statement, so the file is complete before it is loaded.
        std::ofstream(m_dir / "mirvel.ini", std::ios::binary) << text;
    }
    std::filesystem::path m_dir;
};

// A way to put (or not put) mirvel.ini beside the programs.
struct IniCase
{
    const char *name;
    // Called with a path at which nothing exists; it may leave it so.
    std::function<void(const std::filesystem::path &ini)> make;
};

constexpr std::size_t kOneMiB = 1024 * 1024;

TEST_F(DeploymentSettingsTest, DefaultsWithoutFile)
{
    const std::vector<IniCase> cases{
        {"no file", [](const std::filesystem::path &) {}},
        {"a link to nothing", [](const std::filesystem::path &ini) { std::filesystem::create_symlink("nothing", ini); }},
        {"an empty file", [](const std::filesystem::path &ini) { std::ofstream(ini, std::ios::binary); }},
        {"exactly 1 MiB of comments",
         [](const std::filesystem::path &ini) {
             // 1,048,575 semicolons and a newline make 1,048,576 bytes, the largest size accepted.
             std::ofstream(ini, std::ios::binary) << std::string(kOneMiB - 1, ';') << '\n';
         }},
    };
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto ini = m_dir / "mirvel.ini";
        std::filesystem::remove_all(ini);
        c.make(ini);
        const auto s = DeploymentSettings::load(m_dir);
        EXPECT_EQ(s.dataFileKey(), 0xA5);
        EXPECT_EQ(s.databaseServer(), "");
        EXPECT_EQ(s.defaultDatabasePassword(), "masterkey");
    }
}

// A mirvel.ini that is there but cannot be used is an error that names it,
// never the defaults in silence.
TEST_F(DeploymentSettingsTest, UnusableFileIsAClearError)
{
    const std::vector<IniCase> cases{
        {"a folder", [](const std::filesystem::path &ini) { std::filesystem::create_directory(ini); }},
        {"over 1 MiB",
         [](const std::filesystem::path &ini) {
             // A valid setting stands first, so reading only the beginning of the file would
             // return without an error and fail the test.
             std::ofstream(ini, std::ios::binary) << "DatabaseServer=localhost\n" << std::string(kOneMiB, ';');
         }},
        {"a device that never ends",
         [](const std::filesystem::path &ini) { std::filesystem::create_symlink("/dev/zero", ini); }},
    };
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto ini = m_dir / "mirvel.ini";
        // Removes a link itself, not what it points to, and also the folder of the first case.
        std::filesystem::remove_all(ini);
        c.make(ini);
        try {
            DeploymentSettings::load(m_dir);
            ADD_FAILURE() << "read without an error";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find("mirvel.ini"), std::string::npos) << e.what();
        }
    }
}

TEST_F(DeploymentSettingsTest, FileThenEnvironmentOverride)
{
    writeIni("; site settings\n[mirvel]\nDataFileKey = 0x3C\r\nDatabaseServer=localhost\nUnknown=1\n");
    auto s = DeploymentSettings::load(m_dir);
    EXPECT_EQ(s.dataFileKey(), 0x3C);
    EXPECT_EQ(s.databaseServer(), "localhost");
    ::setenv("MIRVEL_DATA_KEY", "17", 1);
    // The object was loaded before the variable was set, yet gives 17: the environment is looked
    // up when the value is asked for, not at loading.
    EXPECT_EQ(s.dataFileKey(), 17);
    // The variable still holds 17, so this shows that a value set in code wins over it.
    s.set(Setting::DataFileKey, "0xff");
    EXPECT_EQ(s.dataFileKey(), 0xFF);
}

TEST_F(DeploymentSettingsTest, BadKeyIsAClearError)
{
    // A key must fit one byte, and 0x100 is 256; hexadecimal needs its 0x, and nothing may follow
    // the digits.
    for (const char *bad : {"", "0x100", "A5", "12abc", "-1"}) {
        DeploymentSettings s;
        // Outside the EXPECT_THROW: a bad value is accepted here and reported only when the key is
        // read.
        s.set(Setting::DataFileKey, bad);
        EXPECT_THROW(s.dataFileKey(), Error) << bad;
    }
}

} // namespace
} // namespace mirvel
