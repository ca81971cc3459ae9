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


// The masters' address fields hold 30 bytes of code page 932 each.
constexpr std::size_t kAddressLineBytes = 30;

// UTF-8 text of the sample as code page 932 counts it: ASCII one byte, the
// full-width characters the sample uses two.
std::vector<std::string> characters(const std::string &utf8)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(utf8.substr(i, length));
        i += length;
    }
    return out;
}

std::size_t cp932Bytes(const std::string &character) { return character.size() == 1 ? 1 : 2; }

// A line too long for its field goes on in the next one, as the shops' staff
// wrap an address; what the last field cannot hold is left off.
void fitAddressLines(std::array<std::string, 3> &lines)
{
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string kept;
        std::size_t bytes = 0;
        std::string overflow;
        for (const std::string &c : characters(lines[n])) {
            if (overflow.empty() && bytes + cp932Bytes(c) <= kAddressLineBytes) {
                kept += c;
                bytes += cp932Bytes(c);
            } else {
                overflow += c;
            }
        }
        lines[n] = kept;
        if (n + 1 < lines.size())
            lines[n + 1] = overflow + lines[n + 1];
    }
}

} // namespace

const std::vector<std::string> &AreaNames()
{
    static const std::vector<std::string> names{"本郷", "中村", "新田", "上野", "下村", "宮前",
                                                "東原", "西山", "北浦", "南台", "大林", "小松"};
    return names;
}

std::string ConversionDataText(const std::vector<Merger> &mergers)
{
    std::vector<Merger> ordered = mergers;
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

std::vector<Customer> MakeCustomers(const std::vector<Merger> &mergers, const AddressOptions &options)
{
    static const std::vector<std::string> family{"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村",
                                                 "小林", "加藤", "吉田", "山田", "佐々木", "山口", "松本", "井上",
                                                 "木村", "林", "斎藤", "清水", "髙橋", "能登", "宗像"};
    static const std::vector<std::string> given{"太郎", "花子", "一郎", "美咲", "健太", "陽子", "大輔", "由美",
                                                "翔", "恵", "誠", "真由美", "拓也", "さくら", "ソウタ"};
    static const std::vector<std::string> companies{"自動車", "モータース", "運輸", "建設", "商店"};
    static const std::vector<std::string> otherCities{"中央市", "緑区", "旭町", "栄町", "本町"};

    std::vector<const Merger *> pool;
    for (const Merger &m : mergers)
        if (options.prefecture.empty() || m.prefecture == options.prefecture)
            pool.push_back(&m);
    if (pool.empty())
        throw std::runtime_error("no mergers for prefecture " + options.prefecture);

    std::mt19937 rng(options.seed);
    auto pick = [&](const auto &list) -> const auto & { return list[rng() % list.size()]; };
    const auto &areas = AreaNames();

    std::vector<Customer> customers;
    customers.reserve(options.count);
    for (std::size_t n = 0; n < options.count; ++n) {
        Customer c;
        char code[32];
        std::snprintf(code, sizeof code, "K%06zu", n + 1);
        c.code = code;
        c.name = rng() % 10 == 0 ? "（有）" + pick(family) + pick(companies) : pick(family) + " " + pick(given);

        const Merger &m = *pick(pool);
        const std::string area = pick(areas);
        const std::string number = HouseNumber(rng);
        const std::string town = m.oldCounty + m.oldTown;
        const std::string building = rng() % 4 == 0 ? "コーポ" + pick(family) + FullWidthNumber(rng() % 300 + 101) : "";
        switch (rng() % 10) {
        case 0:
        case 1: // someone no merger concerns
            c.lines = {m.prefecture + pick(otherCities) + area + number, building, ""};
            break;
        case 2:
        case 3:
        case 4:
            c.lines = {m.prefecture + town + "大字" + area + number, building, ""};
            break;
        case 5:
        case 6:
            c.lines = {m.prefecture + town, "大字" + area + number, building};
            break;
        case 7: // without the prefecture
            c.lines = {town + area + number, building, ""};
            break;
        case 8:
            c.lines = {m.prefecture, town + "字" + area, number};
            break;
        default: // the town without its county
            c.lines = {m.prefecture + m.oldTown + "大字" + area + number, "", ""};
            break;
        }
        fitAddressLines(c.lines);
        customers.push_back(std::move(c));
    }
    return customers;
}

std::string FullWidthNumber(unsigned n)
{
    static const char *digits[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
    const std::string ascii = std::to_string(n);
    std::string out;
    for (char c : ascii)
        out += digits[c - '0'];
    return out;
}

std::string HouseNumber(std::mt19937 &rng)
{
    return rng() % 2 ? FullWidthNumber(rng() % 3000 + 1) + "番地"
                     : FullWidthNumber(rng() % 9 + 1) + "－" + FullWidthNumber(rng() % 30 + 1) + "－"
                           + FullWidthNumber(rng() % 20 + 1);
}

} // namespace mirvel::sample
