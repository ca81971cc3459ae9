/*
 * Turns mergers into the text of a conversion data file without any randomness. A copy of the
 * records is sorted by date, and each one's position i then decides through remainders which
 * designator, exclusion word and area lines its block gets. The same list thus gives the same
 * text, while adding or moving a merger shifts i and with it the extras of later blocks.
 */
#include "sample_data.h"

#include <algorithm>
#include <random>

namespace mirvel::sample {
namespace {

std::string withoutSuffix(const std::string &town)
{
    for (const char *suffix : {"町", "村"}) {
        const std::string s = suffix;
        if (town.size() > s.size() && town.ends_with(s))
            return town.substr(0, town.size() - s.size());
    }
    return town;
}

const std::vector<std::string> &AreaNames()
{
    static const std::vector<std::string> names{"本郷", "中村", "新田", "上野", "下村", "宮前",
                                                "東原", "西山", "北浦", "南台", "大林", "小松"};
    return names;
}

} // namespace

std::string ConversionDataText(const std::vector<Merger> &mergers)
{
    std::vector<Merger> ordered = mergers;
    // Comparing the dates as text works because year, month and day stand in that order with
    // leading zeros; mergers of one day keep the list's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Merger &a, const Merger &b) { return a.date < b.date; });

    std::string text = "CV_data,2019.05見本,merged-town-names(MIT)\r\n";
    text += "// 市町村合併の変換データ（見本）: 郵便番号の変更一覧を集めた公開データから作成\r\n";
    const auto &areas = AreaNames();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const Merger &m = ordered[i];
        const bool intoCity = m.newCounty.empty();
        // Half the towns absorbed into a city keep their name as a district.
        const bool keepTown = intoCity && !m.oldCounty.empty() && i % 2 == 0;
        std::string oldCity = m.oldCounty;
        std::string newCity = intoCity ? m.newName : m.newCounty;
        std::string newTown = intoCity ? (keepTown ? m.oldTown : "") : m.newName;
        if (m.oldCounty.empty() && intoCity) { // a city into a city: the city is the town part
            oldCity.clear();
            newCity.clear();
            newTown = m.newName;
        }
        // The first match wins: i = 21 gives #C although 3 divides it too, and i = 33 gives #D.
        const char *designator = i % 7 == 0 ? "#C" : i % 11 == 0 ? "#D" : i % 3 == 0 ? "#B" : "";
        text += m.prefecture + "," + oldCity + "," + m.oldTown + "," + newCity + "," + newTown + "," + m.date;
        if (i % 17 == 0)
            text += std::string(",") + designator + ",,団地"; // exclusion word
        else if (*designator)
            text += std::string(",") + designator;
        text += "\r\n";

        const std::string &area = areas[i % areas.size()];
        if (i % 5 == 0)
            text += "#B," + area + "," + area + "町\r\n";
        if (i % 9 == 0) {
            // The next name keeps this split apart from the renaming above when both fall on one
            // block, as at i = 0 and 45.
            const std::string &other = areas[(i + 1) % areas.size()];
            text += "#D," + other + "," + other + "東\r\n";
            text += "#D," + other + "," + other + "西\r\n";
        }
        if (i % 13 == 0 && intoCity && !keepTown && !m.oldCounty.empty())
            text += "#,\"\"," + withoutSuffix(m.oldTown) + "\r\n";
    }
    text += "END,END,END\r\n";
    return text;
}

} // namespace mirvel::sample
