#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
    void TearDown() override
    {
        ::unsetenv("MIRVEL_DATA_KEY");
        ::unsetenv("MIRVEL_DATABASE_SERVER");
        std::filesystem::remove_all(m_dir);
    }
    void writeIni(const std::string &text)
    {
        std::ofstream(m_dir / "mirvel.ini", std::ios::binary) << text;
    }
    std::filesystem::path m_dir;
};

TEST_F(DeploymentSettingsTest, DefaultsWithoutFile)
{
    const auto s = DeploymentSettings::load(m_dir);
    EXPECT_EQ(s.dataFileKey(), 0xA5);
    EXPECT_EQ(s.databaseServer(), "");
    EXPECT_EQ(s.defaultDatabasePassword(), "masterkey");
}

TEST_F(DeploymentSettingsTest, FileThenEnvironmentOverride)
{
    writeIni("; site settings\n[mirvel]\nDataFileKey = 0x3C\r\nDatabaseServer=localhost\nUnknown=1\n");
    auto s = DeploymentSettings::load(m_dir);
    EXPECT_EQ(s.dataFileKey(), 0x3C);
    EXPECT_EQ(s.databaseServer(), "localhost");
    ::setenv("MIRVEL_DATA_KEY", "17", 1);
    EXPECT_EQ(s.dataFileKey(), 17);
    s.set(Setting::DataFileKey, "0xff");
    EXPECT_EQ(s.dataFileKey(), 0xFF);
}

TEST_F(DeploymentSettingsTest, BadKeyIsAClearError)
{
    for (const char *bad : {"", "0x100", "A5", "12abc", "-1"}) {
        DeploymentSettings s;
        s.set(Setting::DataFileKey, bad);
        EXPECT_THROW(s.dataFileKey(), Error) << bad;
    }
}

} // namespace
} // namespace mirvel
