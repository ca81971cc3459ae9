// Today's postal list's own addresses, as a person writes them from the list
// (with a house number, with 大字 in front or not, on one line or two, with
// the county or without): the list knows every one of them, so a run changes
// none and lists none.

#include "converter/cvdata/postal_list.h"
#include "converter/engine/address_text.h"
#include "converter/engine/postal_review.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mirvel {
namespace {

const std::filesystem::path Source = MIRVEL_SOURCE_DIR;

TEST(TodaysAddressesTest, NoneIsChangedNorListed)
{
    const cvdata::PostalList list = cvdata::ReadPostalList(Source / "data/postal-towns/towns.tsv.gz");
    std::vector<PostalTownEntry> entries;
    for (const auto &[prefecture, municipalities] : list.towns)
        for (const auto &[municipality, towns] : municipalities)
            for (const std::string &town : towns)
                entries.push_back({Utf8ToCp932(prefecture), Utf8ToCp932(municipality), Utf8ToCp932(town)});
    const PostalTowns postal = PostalTowns::FromEntries(entries);
    const std::string number = ToCp932("１２３"), oaza = ToCp932("大字"), gun = ToCp932("郡");

    std::size_t judged = 0;
    std::vector<std::string> listed;
    auto expectNone = [&](const AddressLines &lines, std::string_view defaultPrefecture) {
        ++judged;
        const auto change = ReviewLoadedAddress(postal, 0, "", {lines[0], lines[1], lines[2]}, defaultPrefecture);
        if (change && listed.size() < 20)
            listed.push_back(Cp932ToUtf8Lossy(lines[0] + " / " + lines[1] + " / " + lines[2]) + " -> "
                             + Cp932ToUtf8Lossy(change->newLines[0] + change->newLines[1]) + " "
                             + Cp932ToUtf8Lossy(CheckReasonsText(change->reasons, ", ")));
        return !change;
    };
    std::size_t failed = 0;
    for (const PostalTownEntry &e : entries) {
        if (e.town.empty())
            continue;
        const std::string place = e.prefecture + e.municipality;
        std::vector<AddressLines> written{
            {place + e.town + number, "", ""},
            {place, e.town + number, ""},
            {place + e.town, number, ""},
        };
        if (LeadingDesignator(e.town).bytes == 0)
            written.push_back({place, oaza + e.town + number, ""});
        // A town or village without its county, the prefecture given by the run.
        const bool town = e.municipality.ends_with(ToCp932("町")) || e.municipality.ends_with(ToCp932("村"));
        if (const std::size_t county = e.municipality.find(gun);
            town && county != std::string::npos && county % 2 == 0 && county + 2 < e.municipality.size())
            written.push_back({e.municipality.substr(county + 2) + e.town + number, "", ""});
        for (const AddressLines &lines : written)
            failed += !expectNone(lines, lines[0].starts_with(e.prefecture) ? "" : std::string_view(e.prefecture));
    }
    EXPECT_GT(judged, 400000u);
    std::string shown;
    for (const std::string &l : listed)
        shown += "\n  " + l;
    EXPECT_EQ(failed, 0u) << shown;
}

} // namespace
} // namespace mirvel
