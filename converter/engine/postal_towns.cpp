#include "postal_towns.h"

#include "address_text.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/whole_file.h"

#include <algorithm>
#include <charconv>
#include <limits>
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

// Hashes a std::string key by its bytes, so that a map keyed by strings is
// searched with a view of an address and no copy of it.
struct ViewHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

} // namespace

struct PostalTowns::Data
{
    // The towns of a municipality are a range of the list's towns; what judge
    // and nameEnds look them up by is made when they first ask for it, as a
    // run meets a few dozen of the country's municipalities.
    struct Lookups
    {
        std::unordered_set<std::string_view> known; // views into `townBytes`
        // A town by the shorter names a merger leaves in old addresses: without
        // a 町 or 村 it gained, without the old town's name in front of it.
        std::unordered_map<std::string_view, std::vector<std::uint32_t>> byShorterName;
    };
    struct Municipality
    {
        std::uint32_t firstTown = 0;
        std::uint32_t endTown = 0;
        mutable std::unique_ptr<const Lookups> lookups; // made when first needed

        bool hasTowns() const { return endTown > firstTown; }
    };
    // A name by which addresses begin after their prefecture: a municipality
    // as the list writes it, without its county, or a city without its ward
    // (the towns of all its wards).
    struct Place
    {
        std::size_t countyEnd = 0; // bytes of the county in front, 0: none
        std::size_t cityEnd = 0;   // bytes of the city before its ward, 0: no ward
        std::vector<std::uint32_t> municipalities;
    };
    using PlacesByName = std::unordered_map<std::string, Place, ViewHash, std::equal_to<>>;

    // Every town, one after the other; town i is townBytes[townStarts[i],
    // townStarts[i + 1]). 32-bit offsets: a file of at most 16 MiB unfolds to
    // at most some 3 million towns of at most 200 bytes (under 600 MB).
    std::string townBytes;
    std::vector<std::uint32_t> townStarts{0};
    std::vector<Municipality> municipalities;
    std::unordered_map<std::string, PlacesByName> places; // prefecture → name → place
    std::vector<std::string> prefectures;
    std::size_t townCount = 0;

    std::string_view town(std::uint32_t i) const
    {
        return std::string_view(townBytes).substr(townStarts[i], townStarts[i + 1] - townStarts[i]);
    }
    void add(const std::string &prefecture, std::string_view name, std::uint32_t m);
    // The lookups of municipality m, made when first asked for.
    const Lookups &lookups(std::uint32_t m) const;

    class Builder;
};

// Gathers the list as it is read (the file, or towns in memory) into Data:
// a municipality that comes back after others (towns in memory in another
// order) keeps its towns together, in the order they came.
class PostalTowns::Data::Builder
{
public:
    Builder()
        : m_data(std::make_unique<PostalTowns::Data>())
    {
    }

    PostalTowns::Data &data() { return *m_data; }

    void municipality(std::string_view prefecture, std::string_view name)
    {
        PostalTowns::Data &d = *m_data;
        auto [it, added] = m_seen.try_emplace({std::string(prefecture), std::string(name)},
                                              static_cast<std::uint32_t>(d.municipalities.size()));
        if (added) {
            d.municipalities.emplace_back();
            if (!d.places.contains(it->first.first))
                d.prefectures.push_back(it->first.first);
            d.add(it->first.first, name, it->second);
        }
        m_runs.push_back({it->second, static_cast<std::uint32_t>(d.townCount), 0});
    }

    // Appends a town of the last municipality: the first `shared` bytes of the
    // last town added (the caller makes sure there are as many), then `rest`.
    void town(std::size_t shared, std::string_view rest)
    {
        std::string &bytes = m_data->townBytes;
        const std::size_t before = m_data->townCount > 0 ? m_data->townStarts[m_data->townCount - 1] : 0;
        const std::size_t size = bytes.size() + shared + rest.size();
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw Error("more than 4 GiB of postal towns");
        // Room first: the shared bytes are copied from the buffer itself.
        if (size > bytes.capacity())
            bytes.reserve(std::max(size, 2 * bytes.capacity()));
        bytes.append(bytes.data() + before, shared);
        bytes.append(rest);
        m_data->townStarts.push_back(static_cast<std::uint32_t>(bytes.size()));
        ++m_data->townCount;
    }

    std::unique_ptr<PostalTowns::Data> finish();

private:
    struct Run
    {
        std::uint32_t municipality, firstTown, endTown;
    };
    std::unique_ptr<PostalTowns::Data> m_data;
    std::map<std::pair<std::string, std::string>, std::uint32_t> m_seen;
    std::vector<Run> m_runs;
};

std::unique_ptr<PostalTowns::Data> PostalTowns::Data::Builder::finish()
{
    PostalTowns::Data &d = *m_data;
    for (std::size_t i = 0; i < m_runs.size(); ++i)
        m_runs[i].endTown = i + 1 < m_runs.size() ? m_runs[i + 1].firstTown : static_cast<std::uint32_t>(d.townCount);
    if (m_runs.size() == d.municipalities.size()) {
        for (const Run &r : m_runs) {
            d.municipalities[r.municipality].firstTown = r.firstTown;
            d.municipalities[r.municipality].endTown = r.endTown;
        }
    } else {
        // A municipality in several pieces: its towns copied together.
        std::vector<std::vector<const Run *>> runsOf(d.municipalities.size());
        for (const Run &r : m_runs)
            runsOf[r.municipality].push_back(&r);
        std::string bytes;
        bytes.reserve(d.townBytes.size());
        std::vector<std::uint32_t> starts{0};
        starts.reserve(d.townStarts.size());
        for (std::size_t m = 0; m < runsOf.size(); ++m) {
            d.municipalities[m].firstTown = static_cast<std::uint32_t>(starts.size() - 1);
            for (const Run *r : runsOf[m])
                for (std::uint32_t t = r->firstTown; t < r->endTown; ++t) {
                    bytes += d.town(t);
                    starts.push_back(static_cast<std::uint32_t>(bytes.size()));
                }
            d.municipalities[m].endTown = static_cast<std::uint32_t>(starts.size() - 1);
        }
        d.townBytes = std::move(bytes);
        d.townStarts = std::move(starts);
    }
    std::sort(d.prefectures.begin(), d.prefectures.end(), [](const std::string &a, const std::string &b) {
        return a.size() > b.size() || (a.size() == b.size() && a < b);
    });
    return std::move(m_data);
}

void PostalTowns::Data::add(const std::string &prefecture, std::string_view name, std::uint32_t m)
{
    const Words &w = words();
    auto &byName = places[prefecture];
    auto place = [&](std::string_view key, std::size_t countyEnd, std::size_t cityEnd) {
        auto it = byName.find(key);
        if (it == byName.end())
            it = byName.emplace(std::string(key), Place{}).first;
        Place &p = it->second;
        p.countyEnd = countyEnd;
        p.cityEnd = cityEnd;
        p.municipalities.push_back(m);
    };
    std::size_t countyEnd = 0;
    if (endsWithChar(name, w.machi) || endsWithChar(name, w.mura)) {
        // "虻田郡洞爺湖町"; a 郡 as the first character is part of a name (郡上市 has none after it anyway)
        const std::size_t at = FindOnBoundary(name.substr(2), w.gun);
        if (at != std::string_view::npos && IsCharBoundary(name, at + 2) && at + 2 + w.gun.size() < name.size())
            countyEnd = at + 2 + w.gun.size();
    }
    std::size_t cityEnd = 0;
    if (endsWithChar(name, w.ku)) {
        for (std::size_t at = FindOnBoundary(name, w.shi); at != std::string_view::npos;) {
            if (at + w.shi.size() < name.size())
                cityEnd = at + w.shi.size();
            const std::size_t next = FindOnBoundary(name.substr(at + w.shi.size()), w.shi);
            at = next == std::string_view::npos ? next : at + w.shi.size() + next;
        }
    }
    place(name, countyEnd, cityEnd);
    if (countyEnd > 0)
        place(name.substr(countyEnd), 0, 0);
    if (cityEnd > 0)
        place(name.substr(0, cityEnd), 0, 0);
}

const PostalTowns::Data::Lookups &PostalTowns::Data::lookups(std::uint32_t index) const
{
    const Municipality &m = municipalities[index];
    if (m.lookups)
        return *m.lookups;
    const Words &w = words();
    auto made = std::make_unique<Lookups>();
    made->known.reserve(m.endTown - m.firstTown);
    for (std::uint32_t i = m.firstTown; i < m.endTown; ++i) {
        const std::string_view town = this->town(i);
        made->known.insert(town);
        auto shorter = [&](std::string_view base) {
            if (!base.empty() && base != town)
                made->byShorterName[base].push_back(i);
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
            const std::string_view c = town.substr(at, step);
            at += step;
            if ((c == w.machi || c == w.mura) && at < town.size()) {
                const std::string_view rest = town.substr(at);
                shorter(rest);
                shorter(withoutSuffix(rest));
            }
        }
    }
    m.lookups = std::move(made);
    return *m.lookups;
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
    Data::Builder builder;
    const PostalTownEntry *last = nullptr;
    for (const PostalTownEntry &e : entries) {
        if (!last || last->prefecture != e.prefecture || last->municipality != e.municipality)
            builder.municipality(e.prefecture, e.municipality);
        last = &e;
        if (!e.town.empty())
            builder.town(0, e.town);
    }
    return PostalTowns(builder.finish());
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

namespace {

// The lines of a text as SplitLines cuts them (CR LF, a lone CR or a lone LF
// ends one), one at a time and without copies.
class LineCursor
{
public:
    explicit LineCursor(std::string_view text)
        : m_text(text)
        , m_cr(text.find('\r'))
        , m_lf(text.find('\n'))
    {
    }

    bool next(std::string_view &line)
    {
        if (m_at >= m_text.size())
            return false;
        if (m_cr < m_at)
            m_cr = m_text.find('\r', m_at);
        if (m_lf < m_at)
            m_lf = m_text.find('\n', m_at);
        const std::size_t end = std::min({m_cr, m_lf, m_text.size()});
        line = m_text.substr(m_at, end - m_at);
        if (end == m_text.size())
            m_at = end;
        else
            m_at = end + (m_text[end] == '\r' && end + 1 < m_text.size() && m_text[end + 1] == '\n' ? 2 : 1);
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_cr, m_lf; // the next of each at or after m_at, npos: none
};

} // namespace

namespace {

// Whether `text` is whole Shift-JIS characters: no lead byte without its
// second byte, none followed by a byte that cannot be one.
bool wholeCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsLeadByte(static_cast<unsigned char>(text[i])))
            continue;
        if (++i >= text.size())
            return false;
        const unsigned char trail = static_cast<unsigned char>(text[i]);
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC)
            return false;
    }
    return true;
}

} // namespace

PostalTowns PostalTowns::Read(const std::filesystem::path &file)
{
    const std::string text = ReadWholeFile(file, kMaxFileBytes);
    auto refuse = [&](std::size_t line, const std::string &why) {
        throw Error(ToCp932("今日の郵便番号の町域一覧「") + ShownPath(file) + ToCp932("」を読めません (")
                    + std::to_string(line) + ToCp932(" 行目): ") + why);
    };
    LineCursor lines(text);
    std::string_view line;
    if (!lines.next(line) || line != kFirstLine)
        refuse(1, "not a postal town list (no first line \"" + std::string(kFirstLine) + "\")");
    Data::Builder builder;
    // Room reserved once, as fresh memory is dear to touch: the towns take
    // about the file's size, and a town line has at least 4 bytes.
    builder.data().townBytes.reserve(text.size() + text.size() / 2);
    builder.data().townStarts.reserve(text.size() / 4 + 2);
    std::string_view prefecture;
    bool inMunicipality = false;
    std::size_t before = 0; // bytes of the town before, 0 after a P or M line
    bool ended = false;
    std::size_t n = 1; // lines read
    for (; lines.next(line); ++n) {
        if (ended) {
            if (!line.empty())
                refuse(n + 1, "a line after the END line");
            continue;
        }
        if (line.starts_with("#"))
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            refuse(n + 1, "a line without a TAB");
        const std::string_view head = line.substr(0, tab);
        const std::string_view value = line.substr(tab + 1);
        if (head == "P" || head == "M") {
            if (value.empty() || value.size() > kMaxTownBytes)
                refuse(n + 1, "an empty or too long name");
            if (head == "P") {
                prefecture = value;
                inMunicipality = false;
            } else {
                if (prefecture.empty())
                    refuse(n + 1, "a municipality before its prefecture");
                builder.municipality(prefecture, value);
                inMunicipality = true;
            }
            before = 0;
            continue;
        }
        if (head == "END") {
            std::size_t count = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size())
                refuse(n + 1, "a malformed END line");
            const std::size_t towns = builder.data().townCount;
            if (count != towns)
                refuse(n + 1, "the END line counts " + std::string(value) + " towns, the file holds "
                                  + std::to_string(towns));
            ended = true;
            continue;
        }
        std::size_t number = 0;
        const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), number);
        if (ec != std::errc() || end != head.data() + head.size())
            refuse(n + 1, "a line of unknown shape");
        if (!inMunicipality)
            refuse(n + 1, "a town before its municipality");
        if (number > before || value.empty() || number + value.size() > kMaxTownBytes)
            refuse(n + 1, "a town that does not follow from the one before it");
        builder.town(number, value);
        before = number + value.size();
        // The shared beginning is counted in bytes and may end inside a
        // character of the town before (宇野 / 学…: the lead byte shared); the
        // town as built must be whole characters. Damage that keeps the shape
        // of the file (a changed count, a lost byte) shows there. A file cut
        // inside its last town is said to be cut (no END line).
        const std::string_view town = std::string_view(builder.data().townBytes).substr(
            builder.data().townBytes.size() - before);
        const bool endOfFile = line.data() + line.size() == text.data() + text.size();
        if (!wholeCharacters(town) && !endOfFile)
            refuse(n + 1, "a town that does not read as whole characters (its shared beginning or its end "
                          "splits a double-byte character)");
    }
    if (!ended)
        refuse(n, "no END line: the file was cut short");
    return PostalTowns(builder.finish());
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
    const Data &data = *m_data;
    std::size_t at = 0;
    std::string_view pref = prefecture;
    for (const std::string &p : data.prefectures)
        if (address.starts_with(p)) {
            pref = p;
            at = p.size();
            break;
        }
    const auto byName = data.places.find(std::string(pref));
    if (byName == data.places.end())
        return {};
    at = skipBlanks(address, at);
    // The longest name of a place that the address goes on with.
    const Data::Place *place = nullptr;
    std::size_t placeEnd = 0;
    for (std::size_t end = at; end < address.size();) {
        end += IsLeadByte(static_cast<unsigned char>(address[end])) ? 2 : 1;
        if (end > address.size() || end - at > kMaxPlaceBytes)
            break;
        const auto it = byName->second.find(address.substr(at, end - at));
        if (it != byName->second.end()) {
            place = &it->second;
            placeEnd = end;
        }
    }
    if (!place)
        return {};
    if (std::none_of(place->municipalities.begin(), place->municipalities.end(),
                     [&](std::uint32_t m) { return data.municipalities[m].hasTowns(); }))
        return {};
    const std::size_t restStart = skipBlanks(address, placeEnd);
    const std::string_view rest = address.substr(restStart);
    const AreaDesignator designator = LeadingDesignator(rest);
    for (const std::string &form : spokenForms(rest))
        for (const std::uint32_t index : place->municipalities) {
            const Data::Lookups &m = data.lookups(index);
            if (KnownTownLength(form, [&m](std::string_view t) { return m.known.contains(t); }) > 0)
                return {PostalVerdict::Kind::Known, {}};
        }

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
    for (const std::uint32_t index : place->municipalities) {
        const Data::Lookups &m = data.lookups(index);
        const auto forms = m.byShorterName.find(area);
        if (forms == m.byShorterName.end())
            continue;
        for (const std::uint32_t t : forms->second) {
            AddressLines form = lines;
            form[line].replace(from - lineStart, to - from, data.town(t));
            if (std::find(verdict.forms.begin(), verdict.forms.end(), form) == verdict.forms.end())
                verdict.forms.push_back(std::move(form));
        }
    }
    return verdict;
}

std::vector<std::size_t> PostalTowns::nameEnds(std::string_view address) const
{
    const Data &data = *m_data;
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    std::string_view pref;
    for (const std::string &p : data.prefectures)
        if (address.starts_with(p)) {
            pref = p;
            at = p.size();
            ends.push_back(at);
            break;
        }
    // An address without its prefecture: any prefecture's place that it begins with.
    std::vector<const Data::PlacesByName *> candidates;
    if (!pref.empty()) {
        if (const auto it = data.places.find(std::string(pref)); it != data.places.end())
            candidates.push_back(&it->second);
    } else {
        for (const auto &[name, byName] : data.places)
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
            const auto it = byName->find(address.substr(at, end - at));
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
        for (const std::uint32_t index : place->municipalities) {
            const Data::Lookups &m = data.lookups(index);
            const std::size_t n =
                KnownTownLength(rest.substr(skip), [&m](std::string_view t) { return m.known.contains(t); });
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
