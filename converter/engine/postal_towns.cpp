#include "postal_towns.h"

#include "address_text.h"

#include "common/error.h"
#include "common/sjis.h"
#include "common/whole_file.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>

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

std::uint16_t charCode(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (IsLeadByte(lead) && at + 1 < text.size())
        return static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(text[at + 1]));
    return lead;
}

std::size_t charSize(std::string_view text, std::size_t at)
{
    return IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

// How the characters of a place name are told apart from their other forms:
// the old and the new forms of one character (逹 and 達, 舘 and 館, ケ and ヶ),
// full-width digits, and kanji numerals, which FoldedName writes as digits.
class NameChars
{
public:
    NameChars()
    {
        const char *const pairs[][2] = {
            {"ケ", "ヶ"}, {"ヵ", "ヶ"}, {"ッ", "ツ"}, {"ノ", "の"}, {"之", "の"}, {"逹", "達"}, {"舘", "館"},
            {"澤", "沢"}, {"淵", "渕"}, {"峯", "峰"}, {"嶋", "島"}, {"嶌", "島"}, {"﨑", "崎"},
            {"齋", "斎"}, {"齊", "斉"}, {"邊", "辺"}, {"邉", "辺"}, {"檜", "桧"}, {"龍", "竜"}, {"國", "国"},
            {"冨", "富"}, {"槇", "槙"}, {"曾", "曽"}, {"萬", "万"}, {"濱", "浜"}, {"瀧", "滝"}, {"櫻", "桜"},
            {"廣", "広"}, {"條", "条"}, {"藪", "薮"}, {"籠", "篭"}, {"鰺", "鯵"}, {"髙", "高"}, {"眞", "真"},
            {"壽", "寿"}, {"惠", "恵"}, {"驛", "駅"}, {"實", "実"}, {"淺", "浅"},
        };
        for (const auto &[from, to] : pairs) {
            try {
                const std::string f = ToCp932(from), t = ToCp932(to);
                if (f.size() == 2 && f != t) {
                    m_others.push_back(t);
                    m_other[charCode(f, 0)] = static_cast<std::uint8_t>(m_others.size());
                }
            } catch (const std::exception &) {
                // a form that code page 932 lacks on this platform: no address holds it
            }
        }
        const char *const digits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
        for (int d = 0; d < 10; ++d)
            m_numeral[charCode(ToCp932(digits[d]), 0)] = static_cast<std::int16_t>(d);
        m_numeral[charCode(ToCp932("十"), 0)] = -10;
        m_numeral[charCode(ToCp932("百"), 0)] = -100;
        m_numeral[charCode(ToCp932("千"), 0)] = -1000;
    }

    // The usual form of character `c`, or nothing when it is one.
    const std::string *other(std::uint16_t c) const
    {
        return m_other[c] == 0 ? nullptr : &m_others[m_other[c] - 1];
    }
    // 0 to 9 for a kanji digit, -10, -100, -1000 for 十, 百, 千; nothing else.
    std::optional<int> numeral(std::uint16_t c) const
    {
        return m_numeral[c] == kNone ? std::nullopt : std::optional<int>(m_numeral[c]);
    }

private:
    // Tables by the character's code: a name is folded a character at a time.
    static constexpr std::int16_t kNone = 1;
    std::vector<std::string> m_others;
    std::vector<std::uint8_t> m_other = std::vector<std::uint8_t>(65536, 0); // 1 + index into m_others; 0: none
    std::vector<std::int16_t> m_numeral = std::vector<std::int16_t>(65536, kNone);
};

const NameChars &nameChars()
{
    static const NameChars c;
    return c;
}

// The digits of a run of kanji numerals: 二十三 is 23, 二〇三 203.
std::string numeralDigits(const std::vector<int> &run)
{
    const bool positional = std::all_of(run.begin(), run.end(), [](int v) { return v >= 0; });
    long value = 0;
    if (positional) {
        std::string digits;
        for (const int v : run)
            digits += static_cast<char>('0' + v);
        return digits;
    }
    long pending = -1;
    for (const int v : run) {
        if (v >= 0) {
            pending = pending < 0 ? v : pending * 10 + v;
        } else {
            value += (pending < 0 ? 1 : pending) * -v;
            pending = -1;
        }
    }
    return std::to_string(value + (pending < 0 ? 0 : pending));
}

// A place name as a key that its other forms share: characters in their
// usual form, numerals as half-width digits, without a 大字 or 字 at its
// front or behind an old town's name (町, 村 or 区), and, with `dropWard`,
// without the 区 that an old town's name kept (水沢区卸町 and 水沢卸町 share
// 水沢卸町). `cuts` pairs the bytes of the name with the bytes of the key at
// each end of a character (never inside a run of numerals), so that a
// written address is looked up at each possible end of its area at once.
struct FoldedName
{
    std::string key;
    std::vector<std::pair<std::size_t, std::size_t>> cuts; // (bytes of the name, bytes of the key)
};

FoldedName foldName(std::string_view name, bool dropWard, bool withCuts = true)
{
    const Words &w = words();
    const NameChars &chars = nameChars();
    const std::uint16_t machi = charCode(w.machi, 0), mura = charCode(w.mura, 0), ku = charCode(w.ku, 0);
    FoldedName f;
    f.key.reserve(name.size());
    bool designatorMayFollow = true;
    std::vector<int> run;
    for (std::size_t at = 0; at < name.size();) {
        if (designatorMayFollow) {
            designatorMayFollow = false;
            if (const AreaDesignator d = LeadingDesignator(name.substr(at)); d.bytes > 0 && at + d.bytes < name.size()) {
                at += d.bytes;
                continue;
            }
        }
        const std::uint16_t c = charCode(name, at);
        const std::size_t size = charSize(name, at);
        if (const auto v = chars.numeral(c)) {
            run.push_back(*v);
            at += size;
            if (at < name.size() && chars.numeral(charCode(name, at)))
                continue;
            f.key += numeralDigits(run);
            run.clear();
        } else if (size == 2 && c >= 0x824F && c <= 0x8258) {
            f.key += static_cast<char>('0' + (c - 0x824F)); // ０ to ９
            at += size;
        } else if (dropWard && c == ku && f.key.size() >= 4 && at + size < name.size()) {
            at += size;
            designatorMayFollow = true;
            continue;
        } else {
            if (const std::string *usual = chars.other(c))
                f.key += *usual;
            else
                f.key.append(name.substr(at, size));
            at += size;
            designatorMayFollow = c == machi || c == mura || c == ku;
        }
        if (withCuts)
            f.cuts.emplace_back(at, f.key.size());
    }
    return f;
}

// The keys under which a town of the list is found: its folded name, and
// without the 町 or 村 it may have gained (小渡町 is found as 小渡).
std::vector<std::string> townKeys(std::string_view town)
{
    const Words &w = words();
    std::string key = foldName(town, false, false).key;
    std::vector<std::string> keys{key};
    if (key.size() >= 6 && (endsWithChar(key, w.machi) || endsWithChar(key, w.mura)))
        keys.push_back(key.substr(0, key.size() - 2));
    return keys;
}

} // namespace

struct PostalTowns::Data
{
    // The towns of a municipality are a range of the list's towns; what judge
    // and nameEnds look them up by is made when they first ask for it, as a
    // run meets a few dozen of the country's municipalities.
    // A town by the keys of its forms (FoldedName), made only for the
    // municipalities of addresses that the list does not know as written.
    struct Forms
    {
        // The same name written with other characters or numerals, without
        // the 大字 the list drops, without a 町 or 村 it gained.
        std::unordered_map<std::string, std::vector<std::uint32_t>, ViewHash, std::equal_to<>> byForm;
        // What follows an old town's name (町, 村 or 区) in front of it: the
        // forms a merger gave an area by putting the old town's name in front.
        std::unordered_map<std::string, std::vector<std::uint32_t>, ViewHash, std::equal_to<>> byTail;
    };
    struct Lookups
    {
        std::unordered_set<std::string_view> known; // views into `townBytes`
        std::size_t longest = 0;                     // bytes of the longest town
        mutable std::unique_ptr<const Forms> forms;  // made when first needed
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
    // A place by the key of its name (FoldedName), for a municipality written
    // in another form of its characters; made when first needed.
    struct FoldedPlace
    {
        std::string_view name; // the place's key in its PlacesByName
        const Place *place;
    };
    using FoldedPlaces = std::unordered_map<std::string, std::vector<FoldedPlace>, ViewHash, std::equal_to<>>;

    // Every town, one after the other; town i is townBytes[townStarts[i],
    // townStarts[i + 1]). 32-bit offsets: a file of at most 16 MiB unfolds to
    // at most some 3 million towns of at most 200 bytes (under 600 MB).
    std::string townBytes;
    std::vector<std::uint32_t> townStarts{0};
    std::vector<Municipality> municipalities;
    std::unordered_map<std::string, PlacesByName, ViewHash, std::equal_to<>> places; // prefecture → name → place
    mutable std::unordered_map<const PlacesByName *, std::unique_ptr<FoldedPlaces>> foldedByPrefecture;
    std::vector<std::string> prefectures;
    std::size_t townCount = 0;

    std::string_view town(std::uint32_t i) const
    {
        return std::string_view(townBytes).substr(townStarts[i], townStarts[i + 1] - townStarts[i]);
    }
    void add(const std::string &prefecture, std::string_view name, std::uint32_t m);
    // The lookups of municipality m, made when first asked for.
    const Lookups &lookups(std::uint32_t m) const;
    const Forms &forms(std::uint32_t m) const;
    const FoldedPlaces &foldedPlaces(const PlacesByName &byName) const;
    // The prefecture an address begins with, or nothing: a look-up by each
    // length a prefecture's name has, not a comparison with every name.
    const std::string *prefectureOf(std::string_view address) const
    {
        if (prefectureSizes.empty())
            for (const std::string &p : prefectures)
                if (std::find(prefectureSizes.begin(), prefectureSizes.end(), p.size()) == prefectureSizes.end())
                    prefectureSizes.push_back(p.size()); // longest first, as `prefectures`
        for (const std::size_t size : prefectureSizes)
            if (address.size() >= size)
                if (const auto it = places.find(address.substr(0, size)); it != places.end())
                    return &it->first;
        return nullptr;
    }
    mutable std::vector<std::size_t> prefectureSizes;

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
    auto made = std::make_unique<Lookups>();
    made->known.reserve(m.endTown - m.firstTown);
    for (std::uint32_t i = m.firstTown; i < m.endTown; ++i) {
        made->known.insert(town(i));
        made->longest = std::max(made->longest, town(i).size());
    }
    m.lookups = std::move(made);
    return *m.lookups;
}

const PostalTowns::Data::Forms &PostalTowns::Data::forms(std::uint32_t index) const
{
    const Lookups &l = lookups(index);
    if (l.forms)
        return *l.forms;
    const Municipality &m = municipalities[index];
    const Words &w = words();
    auto made = std::make_unique<Forms>();
    for (std::uint32_t i = m.firstTown; i < m.endTown; ++i) {
        const std::string_view town = this->town(i);
        for (std::string &key : townKeys(town))
            made->byForm[std::move(key)].push_back(i);
        // The old town's name in front: every prefix of two characters or
        // more that ends in 町, 村 or 区.
        for (std::size_t at = 0, n = 0; at < town.size(); ++n) {
            const std::size_t step = charSize(town, at);
            const std::string_view c = town.substr(at, step);
            at += step;
            if (n >= 1 && (c == w.machi || c == w.mura || c == w.ku) && at < town.size())
                for (std::string &key : townKeys(town.substr(at)))
                    made->byTail[std::move(key)].push_back(i);
        }
    }
    l.forms = std::move(made);
    return *l.forms;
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

// Where a 大字 or 字 stands that today's list may not write: in front of the
// area, or behind an old town's name (豊川市御津町大字西方 where the list
// writes 御津町西方). Offsets into `rest`; none: npos.
struct DroppedDesignator
{
    std::size_t at = std::string_view::npos;
    std::size_t bytes = 0;
};

std::vector<DroppedDesignator> designatorsToDrop(std::string_view rest)
{
    std::vector<DroppedDesignator> out;
    if (const AreaDesignator d = LeadingDesignator(rest); d.bytes > 0)
        out.push_back({0, d.bytes});
    const Words &w = words();
    std::size_t at = 0;
    for (int n = 0; n < 6 && at < rest.size(); ++n) {
        const std::size_t step = charSize(rest, at);
        const std::string_view c = rest.substr(at, step);
        at += step;
        if (n >= 1 && (c == w.machi || c == w.mura)) {
            if (const AreaDesignator d = LeadingDesignator(rest.substr(at)); d.bytes > 0)
                out.push_back({at, d.bytes});
            break;
        }
    }
    return out;
}

// `lines` with the bytes [from, to) of their joined text replaced by `text`,
// when one line holds them all.
std::optional<AddressLines> replacedInLines(const PostalTowns::LineViews &lines, std::size_t from, std::size_t to,
                                            std::string_view text)
{
    std::size_t line = 0, lineStart = 0;
    while (line < 3 && lineStart + lines[line].size() <= from && !(from == to && lineStart + lines[line].size() == from)) {
        lineStart += lines[line].size();
        ++line;
    }
    if (line == 3 || to > lineStart + lines[line].size())
        return std::nullopt;
    AddressLines out{std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
    out[line].replace(from - lineStart, to - from, text);
    return out;
}

// The longest end of the area at the front of `text` under which `map` has
// towns (FoldedName's cuts), with those towns.
template<typename Map>
void longestForms(std::string_view text, const FoldedName &f, const Map &map, std::size_t offset, std::size_t &bestEnd,
                  std::vector<std::pair<std::size_t, std::uint32_t>> &hits)
{
    for (const auto &[end, keyEnd] : f.cuts) {
        if (offset + end < bestEnd)
            continue;
        const auto it = map.find(std::string_view(f.key).substr(0, keyEnd));
        if (it == map.end() || !EndsAreaName(text.substr(end)))
            continue;
        if (offset + end > bestEnd)
            hits.clear();
        bestEnd = offset + end;
        for (const std::uint32_t t : it->second)
            hits.emplace_back(bestEnd, t);
    }
}

// The part of an address that may name its area: up to a blank or a hyphen,
// at most 64 bytes, on a character boundary.
std::string_view areaPart(std::string_view rest)
{
    std::size_t end = 0;
    while (end < rest.size() && end < 64) {
        const std::size_t step = charSize(rest, end);
        const std::string_view c = rest.substr(end, step);
        if (c == " " || c == "\x81\x40" || c == "-" || c == "\x81\x7C")
            break;
        end += step;
    }
    return rest.substr(0, end);
}

} // namespace

const PostalTowns::Data::FoldedPlaces &PostalTowns::Data::foldedPlaces(const PlacesByName &byName) const
{
    auto &folded = foldedByPrefecture[&byName];
    if (!folded) {
        folded = std::make_unique<FoldedPlaces>();
        for (const auto &[name, place] : byName)
            (*folded)[foldName(name, false, false).key].push_back({name, &place});
    }
    return *folded;
}

PostalVerdict PostalTowns::judge(const AddressLines &lines, std::string_view prefecture) const
{
    return judgeViews(LineViews{lines[0], lines[1], lines[2]}, prefecture);
}

PostalVerdict PostalTowns::judgeViews(const LineViews &lines, std::string_view prefecture) const
{
    using Kind = PostalVerdict::Kind;
    // The three lines as one text; an address of the usual size needs no
    // memory of its own.
    const std::size_t size = lines[0].size() + lines[1].size() + lines[2].size();
    std::array<char, 256> inPlace;
    std::string onHeap;
    char *bytes = inPlace.data();
    if (size > inPlace.size()) {
        onHeap.resize(size);
        bytes = onHeap.data();
    }
    std::size_t filled = 0;
    for (const std::string_view line : lines) {
        std::copy(line.begin(), line.end(), bytes + filled);
        filled += line.size();
    }
    const std::string_view address(bytes, size);
    const Data &data = *m_data;
    std::size_t at = 0;
    std::string_view pref = prefecture;
    if (const std::string *p = data.prefectureOf(address)) {
        pref = *p;
        at = p->size();
    }
    const auto byName = data.places.find(pref);
    if (byName == data.places.end())
        return {};
    at = skipBlanks(address, at);
    if (at >= address.size())
        return {};
    // The longest name of a place that the address goes on with.
    const Data::Place *place = nullptr;
    std::size_t placeEnd = 0;
    std::string_view placeName;
    for (std::size_t end = at; end < address.size();) {
        end += charSize(address, end);
        if (end > address.size() || end - at > kMaxPlaceBytes)
            break;
        const auto it = byName->second.find(address.substr(at, end - at));
        if (it != byName->second.end()) {
            place = &it->second;
            placeEnd = end;
            placeName = it->first;
        }
    }
    // A verdict with the names of the list's prefecture and place.
    auto named = [&](Kind kind, std::vector<AddressLines> forms = {}) {
        PostalVerdict v;
        v.kind = kind;
        v.forms = std::move(forms);
        v.prefecture = byName->first;
        v.municipality = placeName;
        return v;
    };
    if (!place) {
        // The municipality in another form of its characters (鶴ケ島市 for
        // 鶴ヶ島市): the address with the list's name, judged again.
        const Data::FoldedPlaces &folded = data.foldedPlaces(byName->second);
        const std::string_view head = address.substr(at, kMaxPlaceBytes);
        const FoldedName f = foldName(head, false);
        const std::vector<Data::FoldedPlace> *found = nullptr;
        std::size_t foundEnd = 0;
        for (const auto &[end, keyEnd] : f.cuts)
            if (const auto it = folded.find(std::string_view(f.key).substr(0, keyEnd)); it != folded.end()) {
                found = &it->second;
                foundEnd = end;
            }
        if (!found || found->size() != 1)
            return named(Kind::UnknownPlace);
        const auto corrected = replacedInLines(lines, at, at + foundEnd, found->front().name);
        if (!corrected)
            return named(Kind::UnknownPlace);
        PostalVerdict area = judge(*corrected, pref);
        switch (area.kind) {
        case Kind::OtherForm:
            return area;
        case Kind::Designator:
            area.kind = Kind::OtherForm;
            return area;
        case Kind::UnknownArea:
            if (area.forms.empty())
                area.forms.push_back(*corrected);
            return area;
        case Kind::UnknownPlace:
            return named(Kind::UnknownPlace);
        default:
            area.kind = Kind::OtherForm;
            area.forms = {*corrected};
            return area;
        }
    }
    if (std::none_of(place->municipalities.begin(), place->municipalities.end(),
                     [&](std::uint32_t m) { return data.municipalities[m].hasTowns(); }))
        return {};
    const std::size_t restStart = skipBlanks(address, placeEnd);
    const std::string_view rest = address.substr(restStart);
    // As KnownTownLength(text, known) > 0, looking no further than the
    // municipality's longest town.
    auto knownAtFront = [&](std::string_view text) {
        for (const std::uint32_t index : place->municipalities) {
            const Data::Lookups &m = data.lookups(index);
            const std::size_t limit = std::min({text.size(), m.longest, std::size_t{120}});
            for (std::size_t end = 0; end < limit;) {
                end += charSize(text, end);
                if (end > limit)
                    break;
                const std::string_view town = text.substr(0, end);
                if (m.known.contains(town) && (EndsAreaName(text.substr(end)) || EndsInTownOrVillage(town)))
                    return true;
            }
        }
        return false;
    };
    if (knownAtFront(rest))
        return named(Kind::Known);
    for (const DroppedDesignator &d : designatorsToDrop(rest)) {
        const std::string spoken = std::string(rest.substr(0, d.at)) + std::string(rest.substr(d.at + d.bytes));
        if (knownAtFront(spoken))
            if (auto form = replacedInLines(lines, restStart + d.at, restStart + d.at + d.bytes, ""))
                return named(Kind::Designator, {std::move(*form)});
    }
    const AreaDesignator designator = LeadingDesignator(rest);
    if (AreaNameLength(rest.substr(designator.bytes)) == 0)
        return {}; // a house number right behind the municipality: no area to judge

    // The forms of the list that fit, kind by kind: (end of the written name
    // in `rest`, town).
    const std::string_view written = areaPart(rest);
    std::vector<std::pair<std::size_t, std::uint32_t>> hits;
    std::size_t bestEnd = 0;
    // The same name written otherwise. Behind a city written without its
    // ward a 区 names a ward (浜松市中区, a ward of old), never an old town's.
    const bool wardsFollow = place->municipalities.size() > 1;
    const FoldedName asWritten = foldName(written, false), withoutWard = foldName(written, !wardsFollow);
    const bool wardDropped = withoutWard.key != asWritten.key;
    for (const std::uint32_t index : place->municipalities) {
        const Data::Forms &forms = data.forms(index);
        longestForms(written, asWritten, forms.byForm, 0, bestEnd, hits);
        if (wardDropped)
            longestForms(written, withoutWard, forms.byForm, 0, bestEnd, hits);
    }
    // The old town's name dropped from the front: what stands in front is a
    // town of the municipality itself (盛岡市玉山渋民: 玉山) or ends in 町, 村
    // or 区.
    if (hits.empty()) {
        const Words &w = words();
        for (std::size_t split = designator.bytes, n = 0; split < written.size(); ++n) {
            const std::size_t step = charSize(written, split);
            split += step;
            if (n < 1 || split >= written.size())
                continue;
            const std::string_view front = written.substr(designator.bytes, split - designator.bytes);
            const std::string_view last = written.substr(split - step, step);
            const bool oldTown = last == w.machi || last == w.mura || (last == w.ku && !wardsFollow);
            std::optional<FoldedName> behind;
            for (const std::uint32_t index : place->municipalities) {
                if (!oldTown && !data.lookups(index).known.contains(front))
                    continue;
                if (!behind)
                    behind = foldName(written.substr(split), !wardsFollow);
                longestForms(written.substr(split), *behind, data.forms(index).byForm, split, bestEnd, hits);
            }
        }
    }
    // An old town's name (or its 区) put in front.
    if (hits.empty())
        for (const std::uint32_t index : place->municipalities)
            longestForms(written, withoutWard, data.forms(index).byTail, 0, bestEnd, hits);

    // A town that the list also writes with 大字 in front is one form.
    std::vector<std::string_view> towns;
    for (const auto &[end, t] : hits)
        if (std::find(towns.begin(), towns.end(), data.town(t)) == towns.end())
            towns.push_back(data.town(t));
    std::erase_if(towns, [&](std::string_view t) {
        const AreaDesignator d = LeadingDesignator(t);
        return d.bytes > 0 && std::find(towns.begin(), towns.end(), t.substr(d.bytes)) != towns.end();
    });
    PostalVerdict verdict = named(Kind::UnknownArea);
    for (const std::string_view town : towns) {
        auto form = replacedInLines(lines, restStart, restStart + bestEnd, town);
        if (!form) {
            verdict.forms.clear();
            return verdict; // the name goes on into the next line
        }
        verdict.forms.push_back(std::move(*form));
    }
    if (verdict.forms.size() == 1)
        verdict.kind = Kind::OtherForm;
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
