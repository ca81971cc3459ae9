/*
 * Checks the start values of the conversion settings for a given date, with the whole prefecture
 * table in CP932, and that TheConversionSettings hands out one shared object. The second test
 * changes that shared object and then assigns fresh defaults, so that tests run later in the same
 * process do not see ProductB.
 */
#include "converter/settings/share.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using namespace std::chrono;

TEST(ConversionSettingsTest, DefaultsOfAStart)
{
    const auto s = ConversionSettings::withDefaults(2026y / December / 15d);
    EXPECT_EQ(s.TargetSystem, ProductA);
    EXPECT_EQ(s.TargetData, CustomerMaster);
    EXPECT_EQ(s.DefaultPrefecture, "");
    EXPECT_EQ(s.FirstDate, 2003y / April / 1d);
    EXPECT_EQ(s.LastDate, 2026y / December / 15d);
    ASSERT_EQ(s.Prefectures.size(), 47u);
    EXPECT_EQ(s.Prefectures, AllPrefectures());
    // JIS X 0401 order, spot-checked by code: 01, 02, 13, 14, 26, 27, 30, 46, 47.
    const std::vector<std::pair<int, std::string>> byCode = {
        {1, "北海道"}, {2, "青森県"}, {13, "東京都"}, {14, "神奈川県"}, {26, "京都府"},
        {27, "大阪府"}, {30, "和歌山県"}, {46, "鹿児島県"}, {47, "沖縄県"}};
    // Codes count from 1 and the vector from 0: code 13, 東京都, is read at index 12.
    for (const auto &[code, name] : byCode)
        EXPECT_EQ(s.Prefectures[static_cast<std::size_t>(code - 1)], ToCp932(name)) << code;
    // Every name but the four special ones ends in "県".
    int ken = 0;
    for (const auto &name : s.Prefectures)
        ken += name.ends_with(ToCp932("県"));
    // 47 names less 北海道, 東京都, 京都府 and 大阪府 leave 43.
    EXPECT_EQ(ken, 43);
}

TEST(ConversionSettingsTest, OneInstanceForTheRun)
{
    ConversionSettings &s = TheConversionSettings();
    EXPECT_EQ(&s, &TheConversionSettings());
    EXPECT_EQ(s.LastDate, Today());
    s.TargetSystem = ProductB;
    EXPECT_EQ(TheConversionSettings().TargetSystem, ProductB);
    s = ConversionSettings::withDefaults(Today());
}

} // namespace
} // namespace mirvel
