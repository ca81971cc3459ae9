// Figures of the work database on 100,000 realistic rows through the embedded
// engine: the load rate of InsertCustomer in one transaction, one candidate
// search, emptying the table, and the next load after the emptying
// (which meets the deleted rows' old versions).
//   bench_workdb DAT.FDB [MERGED-TOWN-NAMES-DIR]
// The addresses are made from the municipal mergers of Japan Post's change
// lists (merged-town-names, MIT licence) when their folder is given; from a
// few built-in names otherwise.

#include "converter/workdb/work_database.h"

#include "common/sjis.h"
#include "common/text_lines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <utility>

using namespace mirvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100000;

struct Merger
{
    std::string prefecture; // CP932
    std::string district;   // "…郡", may be empty
    std::string town;       // the old town or village
};

// An empty path, or one that is not a directory, gives an empty list, which main() takes as the
// sign to use the built-in names. Rows that are too short, name no town or cannot be converted are
// left out one by one.
std::vector<Merger> readMergers(const fs::path &dir)
{
    std::vector<Merger> out;
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return out;
    const std::string gun = "郡";
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".csv")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The first line of each file is taken as its header and skipped, so the flag is set anew
        // per file and cleared on that line.
        bool header = true;
        for (const std::string &line : SplitLines(text.str())) {
            if (header || line.empty()) {
                header = false;
                continue;
            }
            // "prefecture","old name","new name","date","source"
            std::vector<std::string> values;
            std::string value;
            bool quoted = false;
            for (char c : line) {
                // A comma inside quotes belongs to the value: "a,b",c gives the two values a,b and
                // c. The quotes themselves are dropped.
                if (c == '"')
                    quoted = !quoted;
                else if (c == ',' && !quoted)
                    values.push_back(std::exchange(value, {}));
                else
                    value += c;
            }
            values.push_back(value);
            if (values.size() < 3)
                continue;
            try {
                Merger m;
                m.prefecture = Utf8ToCp932(values[0]);
                // The name is split while still UTF-8, because `gun` is UTF-8 too and its bytes
                // can match only at the start of a character. "愛知郡長久手町" gives the district "愛知郡"
                // and the town "長久手町"; a name without "郡" becomes the town whole and leaves the
                // district empty.
                const std::size_t g = values[1].find(gun);
                if (g != std::string::npos) {
                    m.district = Utf8ToCp932(values[1].substr(0, g + gun.size()));
                    m.town = Utf8ToCp932(values[1].substr(g + gun.size()));
                } else {
                    m.town = Utf8ToCp932(values[1]);
                }
                if (!m.town.empty())
                    out.push_back(std::move(m));
            } catch (const EncodingError &) {
            }
        }
    }
    return out;
}

std::vector<Merger> builtInMergers()
{
    return {{ToCp932("愛知県"), ToCp932("愛知郡"), ToCp932("長久手町")},
            {ToCp932("福岡県"), ToCp932("糟屋郡"), ToCp932("宇美町")},
            {ToCp932("北海道"), ToCp932("虻田郡"), ToCp932("虻田町")},
            {ToCp932("岐阜県"), "", ToCp932("美濃加茂市")}};
}

// Cuts CP932 text to at most `bytes` bytes without splitting a double-byte character. With a limit
// of 30, text of double-byte characters alone keeps 15 of them; one single-byte character in front
// leaves room for 14, which makes 29 bytes.
std::string fit(const std::string &s, std::size_t bytes)
{
    return s.substr(0, CutOnBoundary(s, bytes));
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_workdb DAT.FDB [MERGED-TOWN-NAMES-DIR]\n");
        return 2;
    }
    std::vector<Merger> mergers = readMergers(argc > 2 ? argv[2] : "");
    const bool realNames = !mergers.empty();
    if (!realNames)
        mergers = builtInMergers();

    std::string dirPattern = (fs::temp_directory_path() / "mirvel-bench-XXXXXX").string();
    if (!::mkdtemp(dirPattern.data()))
        return 1;
    const fs::path dir = dirPattern;
    const fs::path file = dir / "DAT.FDB";
    // The runs empty and fill the table, so they work on a copy and leave the given database as it
    // was.
    fs::copy_file(argv[1], file);

    const std::vector<std::string> surnames = {ToCp932("佐藤"), ToCp932("鈴木"), ToCp932("髙橋"), ToCp932("田中"),
                                               ToCp932("伊藤"), ToCp932("渡辺"), ToCp932("山本"), ToCp932("中村")};
    const std::vector<std::string> given = {ToCp932("太郎"), ToCp932("花子"), ToCp932("一郎"), ToCp932("美咲"),
                                            ToCp932("健太"), ToCp932("由美"), ToCp932("自動車"), ToCp932("商会")};
    const std::vector<std::string> areas = {ToCp932("大字"), ToCp932("字"), "", ToCp932("本町"), ToCp932("東")};
    const std::vector<std::string> buildings = {"", ToCp932("コーポ"), ToCp932("ハイツ"), ToCp932("マンション")};

    // The fixed seed gives the same sequence of draws on each run, so the same names in the same
    // order lead to the same rows.
    std::mt19937 random(2003);
    struct Record
    {
        std::string code, name, city, town, address;
    };
    std::vector<Record> records;
    records.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        const Merger &m = mergers[random() % mergers.size()];
        Record r;
        char code[16];
        // Steps of 7 keep the codes distinct and eight digits long: the last one is 10000000 +
        // 99999 * 7 = 10699993.
        std::snprintf(code, sizeof code, "%08d", 10000000 + i * 7);
        r.code = code;
        r.name = fit(surnames[random() % surnames.size()] + given[random() % given.size()], 30);
        // One address in five names no prefecture.
        r.city = fit((random() % 5 ? m.prefecture : "") + m.district, 30);
        const std::string number = std::to_string(1 + random() % 3000);
        r.town = fit(m.town + areas[random() % areas.size()] + number, 30);
        const std::string building = buildings[random() % buildings.size()];
        // Without a building the address is a pair of numbers such as "12-7"; with one, the
        // building's name is followed by a number from 101 to 1000.
        r.address = building.empty() ? std::to_string(1 + random() % 30) + "-" + std::to_string(1 + random() % 20)
                                     : fit(building + std::to_string(101 + random() % 900), 30);
        records.push_back(std::move(r));
    }

    WorkDatabase db;
    db.setDatabaseFile(file);
    db.Connect();

    // Load: one transaction, one prepared insert.
    const auto load = [&] {
        // The clock covers the emptying, the preparing, the inserts and the commit, so the rate is
        // that of a full load and not of InsertCustomer alone.
        const auto start = Clock::now();
        db.StartTransaction();
        db.ClearCustomers();
        db.PrepareInsert();
        for (int i = 0; i < kRows; ++i) {
            const Record &r = records[static_cast<std::size_t>(i)];
            db.InsertCustomer(i, r.code, r.name, r.city, r.town, r.address);
        }
        db.Commit();
        return ms(Clock::now() - start);
    };
    const double loadMs = load();

    // One candidate search for a merger that the rows contain; median of 7.
    const Merger &rule = mergers[random() % mergers.size()];
    std::vector<double> searches;
    std::size_t found = 0;
    for (int k = 0; k < 7; ++k) {
        const auto s = Clock::now();
        // The size is taken inside the timed span, so the whole result is there before the clock
        // is read. `found` keeps the count of the last search.
        found = db.SearchCandidates(rule.prefecture, rule.district, rule.town, [] { return true; }).size();
        searches.push_back(ms(Clock::now() - s));
    }
    // Sorting puts the median of the seven times at index 3 and the shortest at the front, where
    // the report reads them.
    std::sort(searches.begin(), searches.end());


    // Emptied as at close, and loaded again as the next run does.
    const auto clearStart = Clock::now();
    db.StartTransaction();
    db.ClearCustomers();
    db.Commit();
    const double clearMs = ms(Clock::now() - clearStart);
    const double reloadMs = load();
    // Disconnecting comes first, so that the database is no longer attached when its folder is
    // removed. The error code keeps a failed removal from throwing, which would lose the figures
    // printed after it.
    db.Disconnect();
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("work database, embedded engine, %d rows (%s addresses)\n", kRows,
                realNames ? "merged-town-names" : "built-in");
    // The rate is the row count over the time in seconds: a load of 800 ms gives 100000 / 0.8 =
    // 125000 rows/s.
    std::printf("  load (InsertCustomer, one transaction): %.0f rows/s  (%.0f ms; target >= 100000 rows/s)\n",
                kRows / (loadMs / 1000), loadMs);
    std::printf("  one candidate search: median %.1f ms, best %.1f ms, %zu rows found  (target <= 100 ms)\n",
                searches[searches.size() / 2], searches.front(), found);
    std::printf("  emptying the table (DELETE, one transaction): %.0f ms\n", clearMs);
    std::printf("  the next load after it: %.0f rows/s  (%.0f ms)\n", kRows / (reloadMs / 1000), reloadMs);
    return 0;
}
