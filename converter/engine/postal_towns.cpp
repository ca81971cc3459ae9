#include "postal_towns.h"

#include "address_text.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>

namespace mirvel {
namespace {

constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{16} << 20;
constexpr std::size_t kMaxTownBytes = 200;
// The longest name of a municipality with its county or ward is some 16
// characters; an address is not searched for one further than this.
constexpr std::size_t kMaxPlaceBytes = 40;
constexpr std::string_view kFirstLine = "MIRVEL-POSTAL-TOWNS 1";

struct Words
{
    std::string gun = ToCp932("郡");
    std::string shi = ToCp932("市");
    std::string ku = ToCp932("区");
    std::string machi = ToCp932("町");
    std::string mura = ToCp932("村");
    std::string oaza = ToCp932("大字");
    std::string aza = ToCp932("字");
};

const Words &words()
{
    static const Words w;
    return w;
}

bool endsWithChar(std::string_view text, std::string_view c)
{
    return text.size() >= c.size() && IsCharBoundary(text, text.size() - c.size())
           && text.substr(text.size() - c.size()) == c;
}

} // namespace

struct PostalTowns::Data
{
    struct Municipality
    {
        std::vector<std::string> towns;
        std::unordered_set<std::string_view> known; // views into `towns`, built once they are all in
        // A town by the shorter names a merger leaves in old addresses: without
        // a 町 or 村 it gained, without the old town's name in front of it.
        std::unordered_map<std::string, std::vector<std::size_t>> byShorterName;
    };
    // A name by which addresses begin after their prefecture: a municipality
    // as the list writes it, without its county, or a city without its ward
    // (the towns of all its wards).
    struct Place
    {
        std::size_t countyEnd = 0; // bytes of the county in front, 0: none
        std::size_t cityEnd = 0;   // bytes of the city before its ward, 0: no ward
        std::vector<const Municipality *> municipalities;
    };
    std::deque<Municipality> municipalities;
    std::unordered_map<std::string, std::unordered_map<std::string, Place>> places; // prefecture → name → place
    std::vector<std::string> prefectures;
    std::size_t townCount = 0;

    void add(const std::string &prefecture, const std::string &name, Municipality &m);
    void finish();
};

void PostalTowns::Data::add(const std::string &prefecture, const std::string &name, Municipality &m)
{
    const Words &w = words();
    auto &byName = places[prefecture];
    auto place = [&](const std::string &key, std::size_t countyEnd, std::size_t cityEnd) {
        Place &p = byName[key];
        p.countyEnd = countyEnd;
        p.cityEnd = cityEnd;
        p.municipalities.push_back(&m);
    };
    std::size_t countyEnd = 0;
    if (endsWithChar(name, w.machi) || endsWithChar(name, w.mura)) {
        // "虻田郡洞爺湖町"; a 郡 as the first character is part of a name (郡上市 has none after it anyway)
        const std::size_t at = FindOnBoundary(std::string_view(name).substr(2), w.gun);
        if (at != std::string_view::npos && IsCharBoundary(name, at + 2) && at + 2 + w.gun.size() < name.size())
            countyEnd = at + 2 + w.gun.size();
    }
    std::size_t cityEnd = 0;
    if (endsWithChar(name, w.ku)) {
        for (std::size_t at = FindOnBoundary(name, w.shi); at != std::string_view::npos;) {
            if (at + w.shi.size() < name.size())
                cityEnd = at + w.shi.size();
            const std::size_t next = FindOnBoundary(std::string_view(name).substr(at + w.shi.size()), w.shi);
            at = next == std::string_view::npos ? next : at + w.shi.size() + next;
        }
    }
    place(name, countyEnd, cityEnd);
    if (countyEnd > 0)
        place(name.substr(countyEnd), 0, 0);
    if (cityEnd > 0)
        place(name.substr(0, cityEnd), 0, 0);
}

void PostalTowns::Data::finish()
{
    const Words &w = words();
    for (Municipality &m : municipalities) {
        m.known.reserve(m.towns.size());
        for (std::size_t i = 0; i < m.towns.size(); ++i) {
            const std::string &town = m.towns[i];
            m.known.insert(town);
            auto shorter = [&](std::string_view base) {
                if (!base.empty() && base != town)
                    m.byShorterName[std::string(base)].push_back(i);
            };
            auto withoutSuffix = [&](std::string_view name) {
                if (endsWithChar(name, w.machi) || endsWithChar(name, w.mura))
                    return name.substr(0, name.size() - w.machi.size());
                return name;
            };
            shorter(withoutSuffix(town));
            // The old town's name in front: every prefix that ends in 町 or 村.
            for (std::size_t at = 0; at + 2 <= town.size();) {
                const std::size_t step = IsLeadByte(static_cast<unsigned char>(town[at])) ? 2 : 1;
                const std::string_view c = std::string_view(town).substr(at, step);
                at += step;
                if ((c == w.machi || c == w.mura) && at < town.size()) {
                    const std::string_view rest = std::string_view(town).substr(at);
                    shorter(rest);
                    shorter(withoutSuffix(rest));
                }
            }
        }
    }
    std::sort(prefectures.begin(), prefectures.end(), [](const std::string &a, const std::string &b) {
        return a.size() > b.size() || (a.size() == b.size() && a < b);
    });
}

std::filesystem::path PostalTownsPath(const std::filesystem::path &programDir)
{
    return programDir / "data" / "postal_towns.dat";
}

PostalTowns::PostalTowns(std::unique_ptr<Data> data)
    : m_data(std::move(data))
{
}

PostalTowns::PostalTowns(PostalTowns &&) noexcept = default;
PostalTowns &PostalTowns::operator=(PostalTowns &&) noexcept = default;
PostalTowns::~PostalTowns() = default;

std::size_t PostalTowns::townCount() const
{
    return m_data->townCount;
}

PostalTowns PostalTowns::FromEntries(const std::vector<PostalTownEntry> &entries)
{
    auto data = std::make_unique<Data>();
    std::map<std::pair<std::string, std::string>, Data::Municipality *> seen;
    for (const PostalTownEntry &e : entries) {
        auto &m = seen[{e.prefecture, e.municipality}];
        if (!m) {
            m = &data->municipalities.emplace_back();
            if (!data->places.contains(e.prefecture))
                data->prefectures.push_back(e.prefecture);
            data->add(e.prefecture, e.municipality, *m);
        }
        if (!e.town.empty()) {
            m->towns.push_back(e.town);
            ++data->townCount;
        }
    }
    data->finish();
    return PostalTowns(std::move(data));
}

void PostalTowns::Write(std::ostream &out, const std::vector<PostalTownEntry> &entries, const std::string &comment)
{
    out << kFirstLine << "\r\n";
    if (!comment.empty())
        out << "# " << comment << "\r\n";
    const std::string *prefecture = nullptr;
    const std::string *municipality = nullptr;
    std::string before;
    std::size_t towns = 0;
    for (const PostalTownEntry &e : entries) {
        if (!prefecture || *prefecture != e.prefecture) {
            out << "P\t" << e.prefecture << "\r\n";
            prefecture = &e.prefecture;
            municipality = nullptr;
        }
        if (!municipality || *municipality != e.municipality) {
            out << "M\t" << e.municipality << "\r\n";
            municipality = &e.municipality;
            before.clear();
        }
        if (e.town.empty())
            continue;
        std::size_t shared = 0;
        while (shared < before.size() && shared < e.town.size() && before[shared] == e.town[shared])
            ++shared;
        out << shared << '\t' << e.town.substr(shared) << "\r\n";
        before = e.town;
        ++towns;
    }
    out << "END\t" << towns << "\r\n";
}

PostalTowns PostalTowns::Read(const std::filesystem::path &file)
{
    const std::string text = ReadWholeFile(file, kMaxFileBytes);
    const std::vector<std::string> lines = SplitLines(text);
    auto refuse = [&](std::size_t line, const std::string &why) {
        throw Error(ToCp932("今日の郵便番号の町域一覧「") + ShownPath(file) + ToCp932("」を読めません (")
                    + std::to_string(line) + ToCp932(" 行目): ") + why);
    };
    if (lines.empty() || lines[0] != kFirstLine)
        refuse(1, "not a postal town list (no first line \"" + std::string(kFirstLine) + "\")");
    std::vector<PostalTownEntry> entries;
    std::string prefecture, municipality, before;
    bool ended = false;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        if (ended) {
            if (!line.empty())
                refuse(n + 1, "a line after the END line");
            continue;
        }
        if (line.starts_with("#"))
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            refuse(n + 1, "a line without a TAB");
        const std::string_view head = std::string_view(line).substr(0, tab);
        const std::string value = line.substr(tab + 1);
        if (head == "P" || head == "M") {
            if (value.empty() || value.size() > kMaxTownBytes)
                refuse(n + 1, "an empty or too long name");
            if (head == "P") {
                prefecture = value;
                municipality.clear();
            } else {
                if (prefecture.empty())
                    refuse(n + 1, "a municipality before its prefecture");
                municipality = value;
                entries.push_back({prefecture, municipality, {}});
            }
            before.clear();
            continue;
        }
        if (head == "END") {
            std::size_t count = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size())
                refuse(n + 1, "a malformed END line");
            std::size_t towns = 0;
            for (const PostalTownEntry &e : entries)
                towns += !e.town.empty();
            if (count != towns)
                refuse(n + 1, "the END line counts " + value + " towns, the file holds " + std::to_string(towns));
            ended = true;
            continue;
        }
        std::size_t number = 0;
        const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), number);
        if (ec != std::errc() || end != head.data() + head.size())
            refuse(n + 1, "a line of unknown shape");
        if (municipality.empty())
            refuse(n + 1, "a town before its municipality");
        if (number > before.size() || value.empty() || number + value.size() > kMaxTownBytes)
            refuse(n + 1, "a town that does not follow from the one before it");
        std::string town = before.substr(0, number) + value;
        entries.push_back({prefecture, municipality, town});
        before = std::move(town);
    }
    if (!ended)
        refuse(lines.size(), "no END line: the file was cut short");
    return FromEntries(entries);
}

namespace {

// Blanks between the names (a person may write one).
std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    for (;;) {
        if (at < text.size() && text[at] == ' ')
            ++at;
        else if (text.substr(at).starts_with("\x81\x40"))
            at += 2;
        else
            return at;
    }
}

// What follows the municipality, as today's list may write it: as it stands,
// without the 大字 or 字 in front, and without one behind an old town's name
// (豊川市御津町大字西方 where the list writes 御津町西方).
std::vector<std::string> spokenForms(std::string_view rest)
{
    std::vector<std::string> forms{std::string(rest)};
    if (const AreaDesignator d = LeadingDesignator(rest); d.bytes > 0)
        forms.emplace_back(rest.substr(d.bytes));
    const Words &w = words();
    std::size_t at = 0;
    for (int n = 0; n < 6 && at < rest.size(); ++n) {
        const std::size_t step = IsLeadByte(static_cast<unsigned char>(rest[at])) ? 2 : 1;
        const std::string_view c = rest.substr(at, step);
        at += step;
        if (n >= 1 && (c == w.machi || c == w.mura)) {
            if (const AreaDesignator d = LeadingDesignator(rest.substr(at)); d.bytes > 0)
                forms.push_back(std::string(rest.substr(0, at)) + std::string(rest.substr(at + d.bytes)));
            break;
        }
    }
    return forms;
}

} // namespace

PostalVerdict PostalTowns::judge(const AddressLines &lines, std::string_view prefecture) const
{
    const std::string joined = lines[0] + lines[1] + lines[2];
    const std::string_view address = joined;
    std::size_t at = 0;
    std::string_view pref = prefecture;
    for (const std::string &p : m_data->prefectures)
        if (address.starts_with(p)) {
            pref = p;
            at = p.size();
            break;
        }
    const auto byName = m_data->places.find(std::string(pref));
    if (byName == m_data->places.end())
        return {};
    at = skipBlanks(address, at);
    // The longest name of a place that the address goes on with.
    const Data::Place *place = nullptr;
    std::size_t placeEnd = 0;
    for (std::size_t end = at; end < address.size();) {
        end += IsLeadByte(static_cast<unsigned char>(address[end])) ? 2 : 1;
        if (end > address.size() || end - at > kMaxPlaceBytes)
            break;
        const auto it = byName->second.find(std::string(address.substr(at, end - at)));
        if (it != byName->second.end()) {
            place = &it->second;
            placeEnd = end;
        }
    }
    if (!place)
        return {};
    if (std::all_of(place->municipalities.begin(), place->municipalities.end(),
                    [](const Data::Municipality *m) { return m->towns.empty(); }))
        return {};
    const std::size_t restStart = skipBlanks(address, placeEnd);
    const std::string_view rest = address.substr(restStart);
    const AreaDesignator designator = LeadingDesignator(rest);
    for (const std::string &form : spokenForms(rest))
        for (const Data::Municipality *m : place->municipalities)
            if (KnownTownLength(form, [m](std::string_view t) { return m->known.contains(t); }) > 0)
                return {PostalVerdict::Kind::Known, {}};

    PostalVerdict verdict{PostalVerdict::Kind::UnknownArea, {}};
    const std::string_view named = rest.substr(designator.bytes);
    const std::string area(named.substr(0, AreaNameLength(named)));
    if (area.empty())
        return verdict;
    // Where the area (with its 大字) stands in the lines: one line holds it all.
    const std::size_t from = restStart, to = restStart + designator.bytes + area.size();
    std::size_t line = 0, lineStart = 0;
    while (line < 3 && lineStart + lines[line].size() <= from) {
        lineStart += lines[line].size();
        ++line;
    }
    if (line == 3 || to > lineStart + lines[line].size())
        return verdict;
    for (const Data::Municipality *m : place->municipalities) {
        const auto forms = m->byShorterName.find(area);
        if (forms == m->byShorterName.end())
            continue;
        for (const std::size_t t : forms->second) {
            AddressLines form = lines;
            form[line].replace(from - lineStart, to - from, m->towns[t]);
            if (std::find(verdict.forms.begin(), verdict.forms.end(), form) == verdict.forms.end())
                verdict.forms.push_back(std::move(form));
        }
    }
    return verdict;
}

std::vector<std::size_t> PostalTowns::nameEnds(std::string_view address) const
{
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    std::string_view pref;
    for (const std::string &p : m_data->prefectures)
        if (address.starts_with(p)) {
            pref = p;
            at = p.size();
            ends.push_back(at);
            break;
        }
    // An address without its prefecture: any prefecture's place that it begins with.
    std::vector<const std::unordered_map<std::string, Data::Place> *> candidates;
    if (!pref.empty()) {
        if (const auto it = m_data->places.find(std::string(pref)); it != m_data->places.end())
            candidates.push_back(&it->second);
    } else {
        for (const auto &[name, byName] : m_data->places)
            candidates.push_back(&byName);
    }
    at = skipBlanks(address, at);
    const Data::Place *place = nullptr;
    std::size_t placeEnd = 0;
    for (const auto *byName : candidates)
        for (std::size_t end = at; end < address.size();) {
            end += IsLeadByte(static_cast<unsigned char>(address[end])) ? 2 : 1;
            if (end > address.size() || end - at > kMaxPlaceBytes)
                break;
            const auto it = byName->find(std::string(address.substr(at, end - at)));
            if (it != byName->end() && end > placeEnd) {
                place = &it->second;
                placeEnd = end;
            }
        }
    if (!place)
        return {};
    if (place->countyEnd > 0)
        ends.push_back(at + place->countyEnd);
    if (place->cityEnd > 0)
        ends.push_back(at + place->cityEnd);
    ends.push_back(placeEnd);
    const std::size_t restStart = skipBlanks(address, placeEnd);
    const std::string_view rest = address.substr(restStart);
    const AreaDesignator designator = LeadingDesignator(rest);
    std::size_t area = 0;
    for (const std::size_t skip : {std::size_t{0}, designator.bytes})
        for (const Data::Municipality *m : place->municipalities) {
            const std::size_t n =
                KnownTownLength(rest.substr(skip), [m](std::string_view t) { return m->known.contains(t); });
            if (n > 0)
                area = std::max(area, skip + n);
        }
    if (area > 0)
        ends.push_back(restStart + area);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

} // namespace mirvel
