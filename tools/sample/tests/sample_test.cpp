// The sample's customers: old addresses only in the areas of their own old
// municipality, lines split where a person splits them, the same customers
// for the same seed.

#include "tools/sample/customers.h"
#include "tools/sample/places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace mirvel::sample {
namespace {

cvdata::Merger merger(std::string prefecture, std::string oldCounty, std::string oldTown, std::string newCounty,
                      std::string newName, Date date = {2005, 4, 1})
{
    cvdata::Merger m;
    m.source = "fixture.csv";
    m.prefecture = std::move(prefecture);
    m.oldCounty = std::move(oldCounty);
    m.oldTown = std::move(oldTown);
    m.newCounty = std::move(newCounty);
    m.newName = std::move(newName);
    m.date = date;
    return m;
}

// code, prefecture, municipality, town
using Row = std::array<std::string, 4>;

cvdata::PostalCodeList codeList(const std::string &name, const std::vector<Row> &rows)
{
    cvdata::PostalCodeList list;
    list.name = name;
    for (const auto &r : rows)
        list.byCode[r[0]].push_back({r[1], r[2], r[3]});
    return list;
}

cvdata::PostalTowns townsOf(const cvdata::PostalCodeList &list)
{
    cvdata::PostalTowns towns;
    for (const auto &[code, rows] : list.byCode)
        for (const auto &t : rows)
            towns[t.prefecture][t.municipality].push_back(t.town);
    return towns;
}

// A small country: いなべ市 keeps the old towns' names in front of their
// areas, あま市 keeps only 七宝町's (the others are told by their codes),
// 長久手市 was 長久手町 alone, 篠山市 is written in the older list, and
// 名古屋市 and 北設楽郡設楽町 are today's.
struct Fixture
{
    std::vector<cvdata::Merger> mergers{
        merger("三重県", "員弁郡", "北勢町", "", "いなべ市", {2003, 12, 1}),
        merger("三重県", "員弁郡", "員弁町", "", "いなべ市", {2003, 12, 1}),
        merger("愛知県", "海部郡", "七宝町", "", "あま市", {2010, 3, 22}),
        merger("愛知県", "海部郡", "美和町", "", "あま市", {2010, 3, 22}),
        merger("愛知県", "海部郡", "甚目寺町", "", "あま市", {2010, 3, 22}),
        merger("愛知県", "愛知郡", "長久手町", "", "長久手市", {2012, 1, 4}),
        merger("兵庫県", "", "篠山市", "", "丹波篠山市", {2019, 5, 1}),
    };
    cvdata::PostalCodeList older = codeList("codes-2018-02.tsv.gz", {
        {"6692300", "兵庫県", "篠山市", ""},
        {"6692311", "兵庫県", "篠山市", "大沢"},
        {"6692312", "兵庫県", "篠山市", "二階町"},
    });
    cvdata::PostalCodeList today = codeList("codes-2025-09.tsv.gz", {
        {"5110200", "三重県", "いなべ市", ""},
        {"5110201", "三重県", "いなべ市", "北勢町下平"},
        {"5110202", "三重県", "いなべ市", "北勢町京ケ野新田"},
        {"5110211", "三重県", "いなべ市", "員弁町笠田新田"},
        {"5110212", "三重県", "いなべ市", "員弁町北金井"},
        {"4901111", "愛知県", "あま市", "甚目寺"},
        {"4901101", "愛知県", "あま市", "方領"},
        {"4901200", "愛知県", "あま市", ""},
        {"4901211", "愛知県", "あま市", "篠田"},
        {"4901222", "愛知県", "あま市", "木田"},
        {"4970001", "愛知県", "あま市", "七宝町沖之島"},
        {"4970002", "愛知県", "あま市", "七宝町遠島"},
        {"4801101", "愛知県", "長久手市", "岩作"},
        {"4801102", "愛知県", "長久手市", "熊張"},
        {"6692311", "兵庫県", "丹波篠山市", "大沢"},
        {"6692312", "兵庫県", "丹波篠山市", "二階町"},
        {"4500002", "愛知県", "名古屋市中村区", "名駅"},
        {"4500003", "愛知県", "名古屋市中村区", "名駅ミッドランドスクエア（高層棟）１階"},
        {"4600008", "愛知県", "名古屋市中区", "栄"},
        {"4602222", "愛知県", "名古屋市中区", "元四丁目"},
        {"4412301", "愛知県", "北設楽郡設楽町", "津具"},
        {"4412302", "愛知県", "北設楽郡設楽町", "田口"},
        {"4412303", "愛知県", "北設楽郡設楽町", "東納庫字大名倉ノ上ミ"},
    });

    Places places() const { return FindPlaces(mergers, townsOf(today), {older, today}); }
};

std::map<std::string, std::set<std::string>> areasByTown(const std::vector<Place> &places)
{
    std::map<std::string, std::set<std::string>> out;
    for (const auto &p : places)
        out[p.prefecture + p.county + p.municipality].insert(p.areas.begin(), p.areas.end());
    return out;
}

TEST(SamplePlacesTest, EachOldMunicipalityGetsTheAreasThatWereItsOwn)
{
    const Places places = Fixture().places();
    using Areas = std::set<std::string>;
    const std::map<std::string, Areas> expected{
        {"三重県員弁郡北勢町", {"下平", "京ケ野新田"}},   // today's list writes the old name in front
        {"三重県員弁郡員弁町", {"笠田新田", "北金井"}},
        {"愛知県海部郡七宝町", {"沖之島", "遠島"}},
        {"愛知県海部郡甚目寺町", {"甚目寺", "方領"}},     // the block of codes holding 甚目寺
        {"愛知県愛知郡長久手町", {"岩作", "熊張"}},       // the town was the whole city
        {"兵庫県篠山市", {"大沢", "二階町"}},             // the older list writes the old name
    };
    EXPECT_EQ(areasByTown(places.old), expected);
    // 美和町's areas are not told by any list: left out, not guessed.
    EXPECT_EQ(places.oldWithoutAreas, std::vector<std::string>{"愛知県海部郡美和町"});

    // Today's: every municipality with the areas a person writes (no floors of a building).
    const auto today = areasByTown(places.today);
    EXPECT_EQ(today.at("愛知県名古屋市中村区"), Areas{"名駅"});
    EXPECT_EQ(today.at("愛知県北設楽郡設楽町").count("津具"), 1u);
    for (const char *area : {"名駅ミッドランドスクエア（高層棟）１階", "琴平町の次に４２７番地以降がくる場合", "以下に掲載がない場合",
                             "赤坂ミッドタウン・タワー１４階"})
        EXPECT_FALSE(IsWritableArea(area)) << area;
    for (const char *area : {"二階町", "西野山階町", "元四丁目", "東納庫字大名倉ノ上ミ"})
        EXPECT_TRUE(IsWritableArea(area)) << area;
}

bool isNumberCharacter(const std::string &c)
{
    static const std::set<std::string> numbers{"０", "１", "２", "３", "４", "５", "６", "７", "８", "９", "－", "-",
                                               "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "番",
                                               "号", "丁", "目", "地", "の"};
    return numbers.contains(c);
}

std::string firstCharacter(const std::string &s)
{
    if (s.empty())
        return {};
    const auto lead = static_cast<unsigned char>(s[0]);
    return s.substr(0, lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
}

std::string lastCharacter(const std::string &s)
{
    std::size_t at = s.size();
    while (at > 0 && (static_cast<unsigned char>(s[at - 1]) & 0xC0) == 0x80)
        --at;
    return at == 0 ? std::string() : s.substr(at - 1);
}

// Where an address line ends, the next begins with a name or a house number,
// never with the rest of a number.
TEST(SampleCustomersTest, LinesFitTheFieldsAndBreakOnlyBetweenTheAddressesParts)
{
    const Places places = Fixture().places();
    for (const double oldShare : {0.0, 1.0}) {
        CustomerOptions options;
        options.count = 3000;
        options.oldShare = oldShare;
        options.withoutPrefecture = 0.1;
        std::size_t split = 0, threeLines = 0;
        for (const Customer &c : MakeCustomers(places, options)) {
            SCOPED_TRACE(c.lines[0] + " / " + c.lines[1] + " / " + c.lines[2]);
            ASSERT_FALSE(c.lines[0].empty());
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_LE(Cp932Bytes(c.lines[i]), kAddressLineBytes);
                if (i == 0 || c.lines[i].empty())
                    continue;
                ++split;
                threeLines += i == 2;
                const std::string before = lastCharacter(c.lines[i - 1]), after = firstCharacter(c.lines[i]);
                EXPECT_FALSE(isNumberCharacter(after) && isNumberCharacter(before));
                for (const char *rest : {"－", "-", "番", "号", "丁目", "の"})
                    EXPECT_FALSE(c.lines[i].starts_with(rest));
            }
        }
        // Long addresses are split, some over all three lines.
        EXPECT_GT(split, 300u);
        EXPECT_GT(threeLines, 30u);
    }
}

// The municipality, and the area behind it, of an address as written (the
// prefecture and the county may be left out, 大字 may stand in front).
std::pair<std::string, std::string> placeAndArea(const std::string &address, const std::vector<Place> &places)
{
    for (const auto &p : places)
        for (const std::string &front :
             {p.prefecture + p.county + p.municipality, p.prefecture + p.municipality, p.county + p.municipality,
              p.municipality}) {
            if (!address.starts_with(front))
                continue;
            std::string rest = address.substr(front.size());
            for (const auto &area : p.areas)
                if (rest.starts_with(area) || rest.starts_with("大字" + area))
                    return {p.prefecture + p.county + p.municipality, area};
        }
    return {};
}

TEST(SampleCustomersTest, OldAddressesLieInTheAreasOfTheirOwnMunicipality)
{
    const Fixture fixture;
    const Places places = fixture.places();
    const auto own = areasByTown(places.old);
    CustomerOptions options;
    options.count = 2000;
    options.oldShare = 1.0;
    options.withoutPrefecture = 0.2;
    std::set<std::string> seen;
    for (const Customer &c : MakeCustomers(places, options)) {
        const std::string address = c.lines[0] + c.lines[1] + c.lines[2];
        const auto [town, area] = placeAndArea(address, places.old);
        ASSERT_FALSE(town.empty()) << address;
        EXPECT_TRUE(own.at(town).contains(area)) << address;
        // Never an area of another old municipality of the same city (篠田 of 美和町 behind 甚目寺町).
        for (const char *other : {"篠田", "木田"})
            EXPECT_EQ(address.find(other), std::string::npos) << address;
        seen.insert(town);
    }
    EXPECT_EQ(seen.size(), own.size()); // every old municipality with areas has customers

    // Today's customers live at today's addresses, and a regional shop's in its prefecture.
    options.oldShare = 0;
    options.prefecture = "愛知県";
    for (const Customer &c : MakeCustomers(places, options)) {
        const std::string address = c.lines[0] + c.lines[1] + c.lines[2];
        const auto [town, area] = placeAndArea(address, places.today);
        ASSERT_FALSE(town.empty()) << address;
        EXPECT_TRUE(town.starts_with("愛知県")) << address;
    }
}

TEST(SampleCustomersTest, TheSameSeedGivesTheSameCustomers)
{
    const Places places = Fixture().places();
    CustomerOptions options;
    options.count = 500;
    options.seed = 7;
    const auto first = MakeCustomers(places, options);
    const auto again = MakeCustomers(places, options);
    options.seed = 8;
    const auto other = MakeCustomers(places, options);
    auto same = [](const std::vector<Customer> &a, const std::vector<Customer> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Customer &x, const Customer &y) { return x.name == y.name && x.lines == y.lines; });
    };
    EXPECT_TRUE(same(first, again));
    EXPECT_FALSE(same(first, other));
    EXPECT_EQ(first.front().code, "K000001");
    EXPECT_EQ(first.back().code, "K000500");
}

// On the lists of the checkout: a few old municipalities whose areas are
// known, and the forms of house numbers a shop's master holds.
TEST(SampleCustomersTest, RealListsGiveRealAreasAndNumbersInPeoplesForms)
{
    const std::filesystem::path data = std::filesystem::path(MIRVEL_SOURCE_DIR) / "data";
    const Places places = ReadPlaces(data / "merged-town-names", data / "postal-towns" / "towns.tsv.gz",
                                     data / "postal-towns");
    const auto old = areasByTown(places.old);
    EXPECT_TRUE(old.at("三重県員弁郡北勢町").contains("下平"));
    EXPECT_TRUE(old.at("愛知県愛知郡長久手町").contains("岩作中島"));
    EXPECT_TRUE(old.at("愛知県海部郡甚目寺町").contains("方領"));
    EXPECT_FALSE(old.at("愛知県海部郡甚目寺町").contains("篠田"));
    // The block of codes of 稲武町 in 豊田市, which renamed its areas (黒田 is 黒田町 now).
    EXPECT_TRUE(old.at("愛知県東加茂郡稲武町").contains("黒田町"));
    EXPECT_FALSE(old.at("愛知県東加茂郡稲武町").contains("稲武町"));
    EXPECT_EQ(old.at("愛知県北設楽郡稲武町"), old.at("愛知県東加茂郡稲武町")); // a chain's first step
    // 志摩市 writes the old town in front of its areas: the area is what follows.
    EXPECT_TRUE(old.at("三重県志摩郡志摩町").contains("布施田"));
    for (const auto &area : old.at("三重県志摩郡志摩町"))
        EXPECT_FALSE(area.starts_with("志摩町")) << area;
    EXPECT_GT(places.old.size(), 1300u); // of 1,798 mergers

    CustomerOptions options;
    options.count = 3000;
    options.prefecture = "愛知県";
    const auto customers = MakeCustomers(places, options);
    std::map<std::string, std::size_t> forms;
    std::size_t old_ = 0;
    for (const Customer &c : customers) {
        const std::string address = c.lines[0] + c.lines[1] + c.lines[2];
        for (const char *form : {"番地", "番地の", "丁目", "番", "号", "－", "-", "大字", "郡"})
            forms[form] += address.find(form) != std::string::npos;
        old_ += !placeAndArea(address, places.old).first.empty() && placeAndArea(address, places.today).first.empty();
    }
    for (const auto &[form, count] : forms)
        EXPECT_GT(count, 30u) << form;
    // About three in ten at an address a merger ended.
    EXPECT_GT(old_, 700u);
    EXPECT_LT(old_, 1100u);
}

} // namespace
} // namespace mirvel::sample
