/*
 * Turns the rows of a folder of CSV files into Merger records in two stages. One RowReader takes
 * the rows in order and appends mergers, skipped rows and notes straight to the shared MergerList.
 * Once the last file is read, two passes add what no single row can tell: the new prefecture of a
 * merger across a border, and the areas of the other parts of a split village. A fault in one row
 * is listed and reading goes on, while a fault in the folder, a file's encoding, its column names
 * or the row count throws.
 */
#include "merger_list.h"

#include "list_files.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace mirvel::cvdata {
namespace {

bool endsWithAny(const std::string &text, std::initializer_list<const char *> suffixes)
{
    for (const char *s : suffixes)
        if (text.ends_with(s))
            return true;
    return false;
}

// A bracket note at the end of a cell: {"西八代郡上九一色村", "分村：梯・古関"}.
std::pair<std::string, std::string> splitNote(const std::string &cell)
{
    static const std::string open = "（", close = "）";
    // The note runs from the first full-width bracket to the end of the cell. A missing closing
    // bracket is tolerated, and text behind a closing bracket stays part of the note.
    const auto at = cell.find(open);
    if (at == std::string::npos)
        return {cell, ""};
    std::string note = cell.substr(at + open.size());
    if (note.ends_with(close))
        note.resize(note.size() - close.size());
    return {cell.substr(0, at), note};
}

// The first row names the columns; a file without it would lose its first
// merger to being taken as the names.
void requireColumnNames(const std::filesystem::path &file, const std::vector<std::string> &lines)
{
    static const std::vector<std::string> expected{"都道府県", "変更前", "変更後", "変更日"};
    std::vector<std::string> names = lines.empty() ? std::vector<std::string>{} : SplitCsvRecord(lines[0]);
    if (!names.empty() && names[0].starts_with("\xEF\xBB\xBF"))
        names[0].erase(0, 3); // a byte-order mark
    // Further columns behind these four are allowed, but the four must come first and in this
    // order, since the rows are read by position.
    if (names.size() < expected.size() || !std::equal(expected.begin(), expected.end(), names.begin()))
        throw std::runtime_error(file.string() + ":1: the first row must name the columns 都道府県,変更前,変更後,変更日"
                                 + (lines.empty() ? std::string(" (the file is empty)") : ", not " + lines[0]));
}

std::vector<std::filesystem::path> listFiles(const std::filesystem::path &dir)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        throw std::runtime_error(dir.string() + " is not a folder of merger lists");
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".csv")
            files.push_back(e.path());
    // Directory iteration has no guaranteed order; sorting keeps the order of the mergers, and
    // which of two equal rows counts as the repeat, the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty())
        throw std::runtime_error("no *.csv in " + dir.string());
    return files;
}

// One row of a file: its mergers, or the reason it gives none.
class RowReader
{
public:
    RowReader(const MergerRange &range, MergerList &list)
        : m_range(range)
        , m_list(list)
    {
    }

    void read(const std::string &source, const std::vector<std::string> &f)
    {
        auto skip = [&](const std::string &why) { m_list.skipped.push_back(source + ": " + why); };
        if (f.size() < 4)
            return skip("fewer than four columns");
        for (std::size_t c = 0; c < 3; ++c)
            try {
                // Only the success of the conversion matters here, so its result is dropped. The
                // date column is left out because it ends up as a Date, not as text.
                Utf8ToCp932(f[c]);
            } catch (const EncodingError &) {
                return skip("\"" + f[c] + "\" holds a character that code page 932 cannot write");
            }
        const auto date = ReadListDate(f[3]);
        if (!date)
            return skip("the date \"" + f[3] + "\" is not one the tool reads");
        if (!f[3].ends_with("日"))
            m_list.notes.push_back(source + ": the date \"" + f[3] + "\" lacks its 日: read as " + date->toString());
        // A row outside the range is no fault, so it leaves without an entry in `skipped`. Both
        // ends of the range are included.
        if ((m_range.from && *date < *m_range.from) || (m_range.to && *date > *m_range.to))
            return;
        auto [oldCell, oldNote] = splitNote(f[1]);
        auto [newCell, newNote] = splitNote(f[2]);
        // A name cell that repeats the row's prefecture ("栃木県下都賀郡岩舟町"):
        // the prefecture is no part of the county, or the rule would write
        // the new name in place of prefecture and county together.
        for (std::string *cell : {&oldCell, &newCell})
            if (!f[0].empty() && cell->starts_with(f[0]) && cell->size() > f[0].size()) {
                m_list.notes.push_back(source + ": \"" + *cell + "\" repeats the prefecture: read without it");
                // A cell made up of the prefecture name alone does not get here, as cutting it
                // would leave an empty name.
                cell->erase(0, f[0].size());
            }
        if (f[0].empty() || oldCell.empty() || newCell.empty())
            return skip("the prefecture, the old or the new name is empty");
        std::vector<std::string> ownAreas;
        if (!oldNote.empty()) {
            if (!oldNote.starts_with("分村："))
                return skip("the note \"" + oldNote + "\" on the old name is not one the tool reads");
            ownAreas = SplitOn(oldNote.substr(std::string("分村：").size()), "・");
            m_list.notes.push_back(source + ": \"" + oldNote + "\": a rule for these areas only");
        }
        if (!newNote.empty()) {
            // "旧富沢町域のみ掲載": the change list shows only the old town's
            // areas under the new name; the rule of that old town stands.
            if (!(newNote.starts_with("旧") && newNote.ends_with("域のみ掲載")))
                return skip("the note \"" + newNote + "\" on the new name is not one the tool reads");
            m_list.notes.push_back(source + ": \"" + newNote + "\": read as a remark of the change list");
        }
        // The county is split off before the towns are separated, so it applies to all of them:
        // "三潴郡城島町・三潴町" gives 三潴郡 with 城島町 and 三潴郡 with 三潴町.
        const auto [oldCounty, oldTowns] = SplitCounty(oldCell);
        for (const std::string &town : SplitOn(oldTowns, "・"))
            add(source, f[0], oldCounty, town, newCell, oldNote, *date, ownAreas);
    }

    // "岐阜県中津川市": a merger into another prefecture of the list (known
    // once the whole list is read).
    void setNewPrefectures(const std::set<std::string> &prefectures)
    {
        // m_newCells[i] belongs to mergers[i], so nothing may reorder or remove mergers before
        // this runs. The cell is split afresh without its prefecture, because add() had left
        // "岐阜県中津川市" whole as the new name.
        for (std::size_t i = 0; i < m_list.mergers.size(); ++i) {
            Merger &m = m_list.mergers[i];
            for (const std::string &prefecture : prefectures)
                if (prefecture != m.prefecture && m_newCells[i].starts_with(prefecture)) {
                    m.newPrefecture = prefecture;
                    std::tie(m.newCounty, m.newName) = SplitCounty(m_newCells[i].substr(prefecture.size()));
                }
        }
    }

private:
    void add(const std::string &source, const std::string &prefecture, const std::string &oldCounty,
             const std::string &town, const std::string &newCell, const std::string &oldNote, const Date &date,
             const std::vector<std::string> &ownAreas)
    {
        auto skip = [&](const std::string &why) { m_list.skipped.push_back(source + ": " + why); };
        if (town.empty())
            return skip("an empty town name");
        const auto [newCounty, newName] = SplitCounty(newCell);
        // The county is compared too, so a town that keeps its name but moves to another county
        // still gives a merger.
        if (oldCounty == newCounty && town == newName)
            return skip(oldCounty + town + ": the new name is the old name");
        // The note is part of the key, so two parts of a split village that join the same
        // municipality on the same day both stay.
        const std::string key = prefecture + "|" + oldCounty + town + "|" + newCell + "|" + oldNote + "|"
                                + date.toString();
        if (!m_seen.insert(key).second)
            return skip(oldCounty + town + ": the same merger again");
        // The new prefecture and the other parts' areas stay empty here; they are filled in after
        // the last row.
        m_list.mergers.push_back({source, prefecture, oldCounty, town, newCounty, newName, "", date, ownAreas, {}});
        m_newCells.push_back(newCell);
    }

    // Both are held by reference, so the range and the list must outlive the reader.
    const MergerRange &m_range;
    MergerList &m_list;
    std::set<std::string> m_seen;
    std::vector<std::string> m_newCells; // of each merger, as the list writes it
};

} // namespace

std::pair<std::string, std::string> SplitCounty(const std::string &name)
{
    static const std::string gun = "郡";
    // Tries each 郡 in turn until one has text before it and a longer name ending in 町 or 村 behind
    // it. In "郡上郡八幡町" the first 郡 stands at 0 and is passed over; the second gives 郡上郡 and 八幡町.
    // The sizes are in bytes, three to a character here, so a lone 町 or 村 is no town name.
    for (std::size_t at = name.find(gun); at != std::string::npos; at = name.find(gun, at + gun.size())) {
        const std::string rest = name.substr(at + gun.size());
        if (at > 0 && rest.size() > 3 && endsWithAny(rest, {"町", "村"}))
            return {name.substr(0, at + gun.size()), rest};
    }
    return {"", name};
}

std::optional<Date> ReadListDate(const std::string &text)
{
    int offset = 0;
    std::string rest = text;
    // The base is the year before the era's first, so 平成17年 becomes 1988 + 17 = 2005, and 令和元年 is
    // rewritten to 1年 and becomes 2019.
    for (const auto &[era, base] : {std::pair<std::string, int>{"平成", 1988}, {"令和", 2018}}) {
        if (rest.starts_with(era)) {
            offset = base;
            rest = rest.substr(era.size());
            if (rest.starts_with("元年"))
                rest = "1年" + rest.substr(std::string("元年").size());
        }
    }
    int y = 0, m = 0, d = 0, used = 0;
    // %n is not counted in the result, hence 3. `used` then tells where the day's digits end, so
    // that the check below accepts 日 or nothing there and refuses other text.
    if (std::sscanf(rest.c_str(), "%d年%d月%d%n", &y, &m, &d, &used) != 3)
        return std::nullopt;
    const std::string tail = rest.substr(static_cast<std::size_t>(used));
    if (!tail.empty() && tail != "日")
        return std::nullopt;
    // Without an era the year must be a full one: "17年4月1日" is refused rather than read as the
    // year 17.
    if (offset != 0 ? y < 1 : y < 1900)
        return std::nullopt;
    char slash[32];
    std::snprintf(slash, sizeof slash, "%04d/%02d/%02d", y + offset, m, d);
    try {
        // Month and day are not checked above; a date that ParseDate rejects with an Error counts
        // as unreadable.
        return ParseDate(slash);
    } catch (const Error &) {
        return std::nullopt;
    }
}

MergerList ReadMergerList(const std::filesystem::path &dir, const MergerRange &range)
{
    MergerList list;
    // One reader serves all files, so a merger repeated in a second file is recognised as well.
    RowReader reader(range, list);
    std::set<std::string> prefectures;
    std::size_t rows = 0;
    for (const auto &file : listFiles(dir)) {
        const auto lines = SplitLines(ReadListText(file));
        requireColumnNames(file, lines);
        for (std::size_t n = 1; n < lines.size(); ++n) {
            if (lines[n].empty())
                continue;
            // Rows count before they are judged, so skipped ones and those outside the range use
            // up the limit too; empty lines do not.
            if (++rows > MaxMergerRows)
                throw std::runtime_error(dir.string() + " holds more than " + std::to_string(MaxMergerRows)
                                         + " merger rows: a real list has some 1,800 (every merger since 2003)");
            const auto f = SplitCsvRecord(lines[n]);
            // Collected before the row is judged, so a prefecture whose rows all give no merger is
            // still recognised in front of a new name.
            if (!f.empty() && !f[0].empty())
                prefectures.insert(f[0]);
            reader.read(file.filename().string() + ":" + std::to_string(n + 1), f);
        }
    }
    reader.setNewPrefectures(prefectures);

    // The parts of a split village name each other's areas.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<Merger *>> parts;
    // The map holds pointers into list.mergers, so that vector must not grow or shrink from here
    // on.
    for (Merger &m : list.mergers)
        if (!m.ownAreas.empty())
            parts[{m.prefecture, m.oldCounty, m.oldTown}].push_back(&m);
    // With one part owning 梯 and 古関 and another owning a third area, the first gets that third
    // area as foreign and the second gets 梯 and 古関. A village with a single part in the list gets
    // none, and parts dropped by the date range are not seen here.
    for (auto &[key, split] : parts)
        for (Merger *m : split)
            for (const Merger *other : split)
                if (other != m)
                    m->otherAreas.insert(m->otherAreas.end(), other->ownAreas.begin(), other->ownAreas.end());
    return list;
}

} // namespace mirvel::cvdata
