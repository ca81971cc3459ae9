// The conversion of a whole customer master through the real record files and
// the embedded work database, as a user meets it:
//
//   bench_convert KIND COUNT [PREFECTURE] -- MERGERS_DIR POSTAL_TOWNS BUILT_DAT_FDB CONVERSION_DATA MIRVEL
//
// KIND "company": a master like a company's (company_master.h) converted with
// the program's conversion data CONVERSION_DATA; KIND "sample": the sample's
// customers (prefecture written or not) with the synthetic conversion data
// made from the merger list (CONVERSION_DATA unused). COUNT customers, of
// PREFECTURE only when given.
//
// Three runs on the same master, the conversion runs each on a fresh copy of
// the built DAT.FDB:
//  1. in this process, through the conversion run itself: the stage
//     breakdown (read master, load work database, searches, rewriting,
//     work-database updates, result list);
//  2. `mirvel rewrite --format jsonl` of the same addresses, in memory, as
//     its own process from start to exit: the engine's own work, the measure
//     the whole run is held to;
//  3. `mirvel convert --format jsonl` as its own process, from start to exit:
//     the time, the peak memory and the ratio to run 2 that the targets are
//     about.
// MIRVEL_BENCH_TARGET_SECONDS, MIRVEL_BENCH_TARGET_MB and
// MIRVEL_BENCH_TARGET_RATIO print the targets beside the figures; MIRVEL_BENCH_KEEP=DIR keeps the jsonl output there (to
// compare two builds' results) and the master with a registry that names it,
// in DIR/KIND-COUNT/ (to run or profile `mirvel convert` on it by hand);
// MIRVEL_BENCH_STAGES=0 leaves out run 1.

#include "company_master.h"

#include "common/sjis.h"
#include "converter/pipeline/converter_work.h"
#include "converter/pipeline/tests/product_files.h"
#include "tools/sample/mergers.h"
#include "tools/sample/sample_data.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A window that shows nothing and answers Yes.
class BenchWindow : public mirvel::MainWindowPort
{
public:
    mirvel::MainWindowFlags &flags() override { return m_flags; }
    void appendLine(std::string_view) override {}
    void replaceLastLine(std::string_view) override {}
    void startAnew(std::string_view) override {}
    void removeLastLine() override {}
    void repaintLog() override {}
    void letMessagesRun() override {}
    mirvel::MessageAnswer showMessage(mirvel::MessageKind kind, const std::string &text,
                                      mirvel::MessageButtons) override
    {
        if (kind == mirvel::MessageKind::Error || kind == mirvel::MessageKind::Warning)
            std::cerr << mirvel::Cp932ToUtf8Lossy(text) << std::endl;
        return mirvel::MessageAnswer::Yes;
    }
    void setActionEnabled(mirvel::WindowAction, bool) override {}
    bool isActionEnabled(mirvel::WindowAction) const override { return true; }
    void setStatusText(const std::string &) override {}
    void setBusy(bool) override {}

private:
    mirvel::MainWindowFlags m_flags;
};

double seconds(mirvel::RunTimes::Duration d)
{
    return std::chrono::duration<double>(d).count();
}

double envNumber(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atof(value) : 0.0;
}

std::string target(double value, const char *unit)
{
    if (value <= 0)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, " (target <= %g %s)", value, unit);
    return text;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ProcessRun
{
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
    int status = -1;
};

// A tool from start to exit, its standard output into `out`, its standard
// input from `in` (nothing when empty).
ProcessRun runTool(const std::vector<std::string> &argv, const fs::path &out, const fs::path &in = {})
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        const int input = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        if (fd < 0 || null < 0 || input < 0)
            _exit(127);
        dup2(input, 0);
        dup2(fd, 1);
        dup2(null, 2);
        setenv("MIRVEL_DATA_KEY", "0xA5", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    ProcessRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMb = usage.ru_maxrss / 1024.0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    const auto dashes = std::find(a.begin(), a.end(), "--");
    if (dashes == a.end() || a.end() - dashes != 6 || dashes - a.begin() < 2) {
        std::cerr << "usage: bench_convert company|sample COUNT [PREFECTURE] -- MERGERS_DIR POSTAL_TOWNS "
                     "BUILT_DAT_FDB CONVERSION_DATA MIRVEL"
                  << std::endl;
        return 2;
    }
    // "company-one-line": the company master with the whole address on line 1
    // where it fits, whose longer new names overflow into line 2.
    const bool oneLine = a[0] == "company-one-line";
    const std::string kind = oneLine ? "company" : a[0];
    const std::size_t count = std::stoul(a[1]);
    const std::string prefecture = dashes - a.begin() > 2 ? a[2] : "";
    const fs::path mergersDir = dashes[1], postalFile = dashes[2], builtDb = dashes[3], conversionData = dashes[4];
    const std::string tool = dashes[5];

    std::vector<mirvel::sample::Customer> customers;
    if (const auto places = mirvel::bench::ReadCompanyPlaces(mergersDir, postalFile); kind == "company") {
        mirvel::bench::CompanyMasterOptions options;
        options.count = count;
        options.prefecture = prefecture;
        options.oneLine = oneLine;
        customers = mirvel::bench::MakeCompanyCustomers(places, options);
    } else {
        mirvel::sample::CustomerOptions options;
        options.count = count;
        options.prefecture = prefecture;
        options.codeDigits = 7;
        customers = mirvel::sample::MakeCustomers(places, options);
    }
    mirvel::test::ProductFiles files;
    // The same addresses for `mirvel rewrite`: code TAB name TAB three lines, UTF-8.
    const fs::path addresses = files.root() / "addresses.tsv";
    {
        std::ofstream tsv(addresses, std::ios::binary);
        for (const auto &c : customers)
            tsv << c.code << '\t' << c.name << '\t' << c.lines[0] << '\t' << c.lines[1] << '\t' << c.lines[2] << '\n';
        if (!tsv)
            throw std::runtime_error("cannot write " + addresses.string());
    }
    {
        std::vector<mirvel::test::ProductRecord> records;
        records.reserve(customers.size());
        for (auto &c : customers)
            records.push_back({std::move(c.code), std::move(c.name), std::move(c.lines)});
        customers.clear();
        customers.shrink_to_fit();
        files.writeCustomers(records);
    }
    // The lists the master was made from (some 100 MB) go back to the system:
    // a tool started from here would otherwise count them in its peak memory
    // (the peak of a forked process includes the pages it shared before exec).
    malloc_trim(0);
    // A user's master was written long before the run: the system's writing
    // of the one just made (800 MB for a million customers) must not run
    // beside the timed runs.
    ::sync();
    const fs::path data = kind == "company" ? conversionData
                                            : files.conversionData(mirvel::sample::ConversionDataText(
                                                  mirvel::sample::ReadMergers(mergersDir)));
    std::printf("%s master, %zu customers%s%s\n", oneLine ? "company (one line)" : kind == "company" ? "company" : "sample", count,
                prefecture.empty() ? " in every prefecture" : " in ", prefecture.c_str());

    // 1. The stage breakdown, in this process.
    if (const char *stages = std::getenv("MIRVEL_BENCH_STAGES"); !stages || std::string(stages) != "0") {
        const fs::path db = files.root() / "stages.fdb";
        fs::copy_file(builtDb, db);
        mirvel::WorkDatabase database;
        database.Configure(".", mirvel::DeploymentSettings{});
        database.setDatabaseFile(db);
        database.setServer("");
        mirvel::ConversionSettings settings = mirvel::ConversionSettings::withDefaults(mirvel::Today());
        BenchWindow window;
        // With today's postal list beside the conversion data, as the programs run.
        mirvel::ConverterWork work(window, settings, database, files.registry(),
                                   {data, 0xA5, conversionData.parent_path() / "postal_towns.dat"});
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        work.convert();
        const double run = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        const mirvel::RunTimes &t = work.runTimes();
        const auto &searches = work.searchCounts();
        std::printf("  conversion run %.2f s (CPU %.2f s), %zu rows listed: read master %.2f s, rows kept in memory %.2f s, "
                    "conversion data %.2f s, searches %.2f s, rewriting %.2f s, result list %.2f s, "
                    "changed rows into the work database %.2f s\n",
                    run, cpu, work.results().size(), seconds(t.readMaster), seconds(t.keepingRows),
                    seconds(t.conversionData), seconds(t.searches), seconds(t.rewriting), seconds(t.resultList),
                    seconds(t.storing));
        std::printf("  searches: %zu skipped, %zu on the rows the in-memory index found\n", searches.skipped,
                    searches.narrowed);
        // The rows no rule changed, judged by today's postal list: listed in
        // its form, or as addresses it does not know.
        std::size_t inItsForm = 0, notInList = 0;
        std::unordered_set<std::int64_t> ruleRecords;
        for (std::size_t i = 0; i < work.results().size(); ++i) {
            const mirvel::AddressChange &row = work.results().at(i);
            if (!row.byPostalList)
                ruleRecords.insert(row.custCode);
            else if (row.reasons.has(mirvel::CheckReason::NotInPostalList))
                ++notInList;
            else
                ++inItsForm;
        }
        const std::size_t judged = count - ruleRecords.size();
        std::printf("  today's postal list judged the %zu customers no rule changed (%.1f %%) in %.2f s: %zu listed in "
                    "its form (%.1f %%), %zu as addresses it does not know (%.1f %%)\n",
                    judged, 100.0 * judged / count, seconds(t.judging), inItsForm, 100.0 * inItsForm / count, notInList,
                    100.0 * notInList / count);
        // What a person reviews: the lines wrapped into the 30-byte fields
        // and where, and the rows today's postal list does not know the area of.
        const mirvel::ResultCounts &counts = work.results().counts();
        std::size_t offered = 0;
        for (std::size_t i = 0; i < work.results().size(); ++i)
            offered += work.results().at(i).reasons.has(mirvel::CheckReason::UnknownArea) && work.results().at(i).hasAlternatives();
        const auto share = [](std::size_t n, std::size_t of) { return of ? 100.0 * n / of : 100.0; };
        std::printf("  wrapped %zu rows: %zu at a natural place (%.2f %%), %zu cut on a character boundary and to check; "
                    "%zu do not fit\n",
                    counts.wrapped, counts.wrapped - counts.cutToCheck,
                    share(counts.wrapped - counts.cutToCheck, counts.wrapped), counts.cutToCheck, counts.tooLong);
        std::printf("  today's postal list does not know the area of %zu rows (%.2f %% of %zu), %zu of them with its "
                    "forms offered\n",
                    counts.unknownArea, share(counts.unknownArea, counts.rows), counts.rows, offered);
        const auto closing = Clock::now();
        work.clearAtClose();
        std::printf("  clearing the work database at close %.2f s\n",
                    std::chrono::duration<double>(Clock::now() - closing).count());
        fs::remove(db);
    }

    // 2. The engine's own work: `mirvel rewrite` of the same addresses in memory.
    const ProcessRun rewrite = runTool({tool, "rewrite", "--conversion-data", data.string(), "--format", "jsonl"},
                                       files.root() / "rewrite.jsonl", addresses);
    if (rewrite.status != 0) {
        std::cerr << "mirvel rewrite failed (exit " << rewrite.status << ")" << std::endl;
        return 1;
    }
    std::size_t rewriteRows = 0;
    {
        std::ifstream rows(files.root() / "rewrite.jsonl", std::ios::binary);
        for (std::string line; std::getline(rows, line);)
            ++rewriteRows;
    }
    std::printf("  mirvel rewrite --format jsonl of the same addresses: %.2f s (CPU %.2f s), %zu rows listed, "
                "peak memory %.0f MB\n",
                rewrite.seconds, rewrite.cpuSeconds, rewriteRows, rewrite.peakMb);

    // 3. The whole `mirvel convert`, process start to exit.
    const fs::path db = files.root() / "tool.fdb";
    fs::copy_file(builtDb, db);
    const char *keep = std::getenv("MIRVEL_BENCH_KEEP");
    const std::string name = a[0] + "-" + std::to_string(count) + (prefecture.empty() ? "" : "-" + prefecture);
    const fs::path out = keep && *keep ? fs::path(keep) / (name + ".jsonl") : files.root() / "rows.jsonl";
    if (keep && *keep) {
        const fs::path kept = fs::absolute(fs::path(keep) / name);
        fs::remove_all(kept);
        fs::create_directories(kept);
        fs::copy(files.dataDirectory(), kept / "data", fs::copy_options::recursive);
        std::ofstream(kept / "registry.reg", std::ios::binary)
            << mirvel::test::ProductFiles::RegistryText(kept / "data");
    }
    // Twice on one work database: the second run finds it as a user's next
    // run does, after the first emptied it at close.
    const auto convert = [&](const char *when) -> std::optional<ProcessRun> {
        const ProcessRun run = runTool({tool, "convert", "--registry", (files.root() / "registry.reg").string(),
                                        "--work-database", db.string(), "--conversion-data", data.string(),
                                        "--format", "jsonl"},
                                       out);
        if (run.status != 0) {
            std::cerr << "mirvel convert failed (exit " << run.status << ")" << std::endl;
            return std::nullopt;
        }
        std::size_t convertRows = 0;
        {
            std::ifstream rows(out, std::ios::binary);
            for (std::string line; std::getline(rows, line);)
                ++convertRows;
        }
        std::printf("  mirvel convert --format jsonl, %s: %.2f s%s (CPU %.2f s), %zu rows listed, peak memory %.0f MB%s\n",
                    when, run.seconds, target(envNumber("MIRVEL_BENCH_TARGET_SECONDS"), "s").c_str(), run.cpuSeconds,
                    convertRows, run.peakMb, target(envNumber("MIRVEL_BENCH_TARGET_MB"), "MB").c_str());
        return run;
    };
    const auto first = convert("on a fresh work database");
    const auto again = first ? convert("again on the same work database") : std::nullopt;
    if (!again)
        return 1;
    // Wall time against wall time, and CPU against CPU: on a busy machine the
    // second says more. The slower of the two runs counts.
    const ProcessRun &slower = first->seconds > again->seconds ? *first : *again;
    std::printf("  convert / rewrite: %.2f times%s (CPU %.2f times)\n", slower.seconds / rewrite.seconds,
                target(envNumber("MIRVEL_BENCH_TARGET_RATIO"), "times").c_str(),
                rewrite.cpuSeconds > 0 ? slower.cpuSeconds / rewrite.cpuSeconds : 0.0);
    return 0;
}
