#include "customers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace mirvel::sample {
namespace {

// Places of one kind, each as likely as the square root of its number of
// areas: a list that names every 字 of a village (宝飯郡御津町 has some 400)
// does not make it a city, and a city's many areas still draw more customers.
class AreaPool
{
public:
    void add(const Place &place)
    {
        if (place.areas.empty())
            return;
        m_places.push_back(&place);
        m_total += std::sqrt(static_cast<double>(place.areas.size()));
        m_ends.push_back(m_total);
    }
    bool empty() const { return m_places.empty(); }
    std::pair<const Place *, const std::string *> pick(std::mt19937 &rng) const
    {
        const double at = std::uniform_real_distribution<double>(0.0, m_total)(rng);
        const auto i = std::min(static_cast<std::size_t>(std::upper_bound(m_ends.begin(), m_ends.end(), at) - m_ends.begin()),
                                m_places.size() - 1);
        const Place *p = m_places[i];
        return {p, &p->areas[rng() % p->areas.size()]};
    }

private:
    std::vector<const Place *> m_places;
    std::vector<double> m_ends;
    double m_total = 0;
};

std::string halfWidth(unsigned n) { return std::to_string(n); }

std::size_t characterCount(const std::string &utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool chance(std::mt19937 &rng, double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

unsigned between(std::mt19937 &rng, unsigned low, unsigned high) { return low + rng() % (high - low + 1); }

// A house number as people write it behind a rural area (番地, 番地の, a
// hyphen) or a town's (丁目, 番, 号; hyphens in full or half width).
std::string houseNumber(std::mt19937 &rng, bool town, bool areaHasChome)
{
    const auto F = [](unsigned n) { return FullWidthNumber(n); };
    const unsigned lot = between(rng, 1, rng() % 3 ? 999 : 3999);
    const unsigned block = between(rng, 1, 30), house = between(rng, 1, 25), chome = between(rng, 1, 8);
    if (areaHasChome) {
        switch (rng() % 4) {
        case 0: return F(block) + "番" + F(house) + "号";
        case 1: return F(block) + "－" + F(house);
        case 2: return halfWidth(block) + "-" + halfWidth(house);
        default: return F(block) + "番地";
        }
    }
    if (town) {
        switch (rng() % 6) {
        case 0: return F(chome) + "丁目" + F(block) + "番" + F(house) + "号";
        case 1: return F(chome) + "丁目" + F(block) + "－" + F(house);
        case 2: return halfWidth(chome) + "-" + halfWidth(block) + "-" + halfWidth(house);
        case 3: return F(chome) + "－" + F(block) + "－" + F(house);
        case 4: return F(chome) + "丁目" + F(block) + "番地";
        default: return F(lot) + "番地";
        }
    }
    switch (rng() % 6) {
    case 0:
    case 1: return F(lot) + "番地";
    case 2: return F(lot) + "番地の" + F(between(rng, 1, 20));
    case 3: return F(lot) + "－" + F(between(rng, 1, 20));
    case 4: return halfWidth(lot) + "-" + halfWidth(between(rng, 1, 20));
    default: return F(lot);
    }
}

// The pieces of one address, each a place a person may begin a new line.
struct Pieces
{
    std::string prefecture, municipality, area, number, building;
};

bool fits(const std::string &line) { return Cp932Bytes(line) <= kAddressLineBytes; }

// The three lines as a person fills them: the whole address on one line when
// it fits (some write the municipality on a line of its own anyway, a few
// the prefecture), else the municipality on line 1 and the rest on line 2,
// else the house number on line 3; the building on the line after the
// number. Nothing when the address cannot be written so.
std::optional<std::array<std::string, 3>> layOut(const Pieces &a, std::mt19937 &rng)
{
    const std::string place = a.prefecture + a.municipality;
    std::vector<std::vector<std::string>> layouts;
    const unsigned style = rng() % 10;
    if (style < 5)
        layouts.push_back({place + a.area + a.number});
    if (style == 9 && !a.prefecture.empty())
        layouts.push_back({a.prefecture, a.municipality + a.area + a.number});
    layouts.push_back({place, a.area + a.number});
    layouts.push_back({place, a.area, a.number});
    layouts.push_back({place + a.area, a.number});
    for (const auto &lines : layouts) {
        if (!std::all_of(lines.begin(), lines.end(), [](const std::string &l) { return !l.empty() && fits(l); }))
            continue;
        std::array<std::string, 3> out;
        std::copy(lines.begin(), lines.end(), out.begin());
        if (!a.building.empty()) {
            if (lines.size() < 3)
                out[lines.size()] = a.building;
            else if (fits(out[2] + "　" + a.building))
                out[2] += "　" + a.building;
        }
        return out;
    }
    return std::nullopt;
}

} // namespace

std::string FullWidthNumber(unsigned n)
{
    static const char *digits[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
    std::string out;
    for (char c : std::to_string(n))
        out += digits[c - '0'];
    return out;
}

std::size_t Cp932Bytes(const std::string &utf8)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        bytes += length == 1 ? 1 : 2;
        i += length;
    }
    return bytes;
}

std::vector<Customer> MakeCustomers(const Places &places, const CustomerOptions &options)
{
    static const std::vector<std::string> family{
        "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤", "吉田", "山田", "佐々木", "山口",
        "松本", "井上", "木村", "林",   "斎藤", "清水", "山崎", "森",   "池田", "橋本", "阿部", "石川", "前田", "藤田",
        "小川", "岡田", "後藤", "長谷川", "村上", "近藤", "石井", "坂本", "遠藤", "青木", "藤井", "西村", "福田", "太田",
        "三浦", "藤原", "岡本", "松田", "中川", "中野", "原田", "小野", "髙橋", "能登", "宗像"};
    static const std::vector<std::string> given{"太郎", "花子", "一郎", "美咲", "健太", "陽子", "大輔", "由美",
                                                "翔",   "恵",   "誠",   "真由美", "拓也", "さくら", "隆",  "明美",
                                                "浩",   "和子", "修",   "裕子", "直樹", "智子", "ソウタ", "ひろみ"};
    static const std::vector<std::string> trades{"自動車", "モータース", "運輸", "建設", "商店", "工業", "電気", "産業"};
    static const std::vector<std::string> buildings{"コーポ", "ハイツ", "メゾン", "サンハイツ", "グリーンハイツ",
                                                    "レジデンス", "パレス", "荘"};

    AreaPool old, today;
    for (const Place &p : places.old)
        if (options.prefecture.empty() || p.prefecture == options.prefecture)
            old.add(p);
    for (const Place &p : places.today)
        if (options.prefecture.empty() || p.prefecture == options.prefecture)
            today.add(p);
    if (today.empty() || (old.empty() && options.oldShare > 0))
        throw std::runtime_error("no places for prefecture " + options.prefecture);

    std::mt19937 rng(options.seed);
    auto pick = [&](const auto &list) -> const auto & { return list[rng() % list.size()]; };

    std::vector<Customer> customers;
    customers.reserve(options.count);
    for (std::size_t n = 0; n < options.count; ++n) {
        Customer c;
        char code[32];
        std::snprintf(code, sizeof code, "K%0*zu", options.codeDigits, n + 1);
        c.code = code;
        switch (rng() % 12) {
        case 0: c.name = "（有）" + pick(family) + pick(trades); break;
        case 1: c.name = "株式会社" + pick(family) + pick(trades); break;
        default: c.name = pick(family) + (rng() % 3 ? " " : "　") + pick(given); break;
        }

        const bool isOld = chance(rng, options.oldShare);
        for (int attempt = 0;; ++attempt) {
            if (attempt == 1000)
                throw std::runtime_error("no address of the places fits the address lines");
            const auto [place, area] = (isOld ? old : today).pick(rng);
            const bool city = place->municipality.ends_with("市") || place->municipality.ends_with("区");
            const bool chome = area->ends_with("丁目");
            // 丁目 in a city's short area names (栄, 梅坪町), not behind an old
            // town's name or in a rural one (御津町金野中切, 大字, 字, 新田).
            const std::size_t length = characterCount(*area);
            const auto inner = area->find("町");
            const bool streets = city && length >= 1 && length <= 4 && area->find("字") == std::string::npos
                                 && area->find("新田") == std::string::npos
                                 && (inner == std::string::npos || inner + std::string("町").size() == area->size());
            const bool town = !chome && streets && !isOld && rng() % 5 < 3;
            Pieces a;
            a.prefecture = chance(rng, options.withoutPrefecture) ? "" : place->prefecture;
            // About half leave the county out.
            a.municipality = (place->county.empty() || rng() % 2 ? "" : place->county) + place->municipality;
            // 大字 stands in front of a village's old names, not of a city's
            // streets or of the X町 a city gave them.
            const bool bigArea = !area->empty() && !town && !chome && !area->starts_with("大字")
                                 && !area->starts_with("字") && !area->ends_with("町");
            a.area = (bigArea && chance(rng, isOld ? 0.35 : city ? 0.05 : 0.15) ? "大字" : "") + *area;
            a.number = houseNumber(rng, town, chome);
            if (chance(rng, town || chome ? 0.3 : 0.08)) {
                const std::string &b = pick(buildings);
                a.building = (b == "荘" ? pick(family) + b : b + pick(family)) + FullWidthNumber(between(rng, 1, 5))
                             + FullWidthNumber(between(rng, 0, 1)) + FullWidthNumber(between(rng, 1, 9))
                             + (rng() % 2 ? "号" : "");
            }
            if (const auto lines = layOut(a, rng)) {
                c.lines = *lines;
                break;
            }
            // An address no layout holds (a long area of a long municipality): another one.
        }
        customers.push_back(std::move(c));
    }
    return customers;
}

} // namespace mirvel::sample
