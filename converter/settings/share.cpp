/*
 * Supplies the prefecture list, the current day and the settings built from them.
 * TheConversionSettings passes Today() to withDefaults, which marks each name from AllPrefectures;
 * both the list and the settings instance are created on first call and shared by reference
 * afterwards.
 */
#include "share.h"

#include "common/comma_text.h"
#include "common/sjis.h"

#include <ctime>

namespace mirvel {
namespace {

constexpr std::string_view kPrefectureList =
    "北海道,青森県,岩手県,宮城県,秋田県,山形県,福島県,茨城県,栃木県,群馬県,埼玉県,千葉県,"
    "東京都,神奈川県,新潟県,富山県,石川県,福井県,山梨県,長野県,岐阜県,静岡県,愛知県,三重県,"
    "滋賀県,京都府,大阪府,兵庫県,奈良県,和歌山県,鳥取県,島根県,岡山県,広島県,山口県,徳島県,"
    "香川県,愛媛県,高知県,福岡県,佐賀県,長崎県,熊本県,大分県,宮崎県,鹿児島県,沖縄県";

// The first of the dates, from the text "2003/04/01" read as year/month/day.
std::chrono::year_month_day firstDateDefault()
{
    constexpr std::string_view text = "2003/04/01";
    // Reads n digits from position `at`: number(5, 2) takes "04", going from 0 to 0 and then to 4.
    // The positions rely on the fixed yyyy/mm/dd layout.
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    return std::chrono::year(number(0, 4)) / std::chrono::month(static_cast<unsigned>(number(5, 2)))
           / std::chrono::day(static_cast<unsigned>(number(8, 2)));
}

} // namespace

const std::vector<std::string> &AllPrefectures()
{
    // Converted and split once; later callers get the same vector.
    static const std::vector<std::string> list = SplitCommaText(ToCp932(kPrefectureList));
    return list;
}

ConversionSettings ConversionSettings::withDefaults(std::chrono::year_month_day startDay)
{
    ConversionSettings s;
    s.Prefectures = AllPrefectures();
    s.FirstDate = firstDateDefault();
    s.LastDate = startDay;
    return s;
}

std::chrono::year_month_day Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 103 and 3 mean 2003/04.
    return std::chrono::year(local.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(local.tm_mon + 1))
           / std::chrono::day(static_cast<unsigned>(local.tm_mday));
}

ConversionSettings &TheConversionSettings()
{
    static ConversionSettings settings = ConversionSettings::withDefaults(Today());
    return settings;
}

} // namespace mirvel
