// The whole conversion on generated product data through the real record
// files and the embedded work database: load, analysis and Save timed
// separately, rows listed, searches skipped, and the peak memory.
//
//   bench_convert MERGERS_DIR WORK_DB COUNT [PREFECTURE]
//
// The conversion data is the whole real merger list (about 1,800 rule
// blocks); COUNT customers are made from the mergers of PREFECTURE (all
// prefectures when none is given). WORK_DB is a copy of the built DAT.FDB.

#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/pipeline/converter_work.h"
#include "converter/pipeline/tests/product_files.h"
#include "tools/sample/mergers.h"
#include "tools/sample/sample_data.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

// A window that shows nothing, answers Yes, and notes when the load ends.
class BenchWindow : public mirvel::MainWindowPort
{
public:
    mirvel::MainWindowFlags &flags() override { return m_flags; }
    void appendLine(std::string_view line) override { note(line); }
    void replaceLastLine(std::string_view line) override { note(line); }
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
    Clock::time_point loaded;

private:
    mirvel::MainWindowFlags m_flags;

    void note(std::string_view line)
    {
        static const std::string done = mirvel::ToCp932("■データの読み込み完了");
        if (line == done)
            loaded = Clock::now();
    }
};

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::cerr << "usage: bench_convert MERGERS_DIR WORK_DB COUNT [PREFECTURE]" << std::endl;
        return 2;
    }
    const auto mergers = mirvel::sample::ReadMergers(argv[1]);
    mirvel::sample::AddressOptions options;
    options.count = std::stoul(argv[3]);
    if (argc > 4)
        options.prefecture = argv[4];

    mirvel::test::ProductFiles files;
    std::vector<mirvel::test::ProductRecord> records;
    for (auto &c : mirvel::sample::MakeCustomers(mergers, options))
        records.push_back({c.code, c.name, c.lines});
    const auto made = Clock::now();
    files.writeCustomers(records);
    const auto written = Clock::now();
    const auto data = files.conversionData(mirvel::sample::ConversionDataText(mergers));

    mirvel::WorkDatabase database;
    database.Configure(".", mirvel::DeploymentSettings{});
    database.setDatabaseFile(argv[2]);
    database.setServer("");
    mirvel::ConversionSettings settings = mirvel::ConversionSettings::withDefaults(mirvel::Today());
    BenchWindow window;
    mirvel::ConverterWork work(window, settings, database, files.registry(), {data, 0xA5});

    const auto start = Clock::now();
    work.convert();
    const auto analysed = Clock::now();
    mirvel::ResultList &results = work.results();
    const std::size_t listed = results.size();
    while (results.size() > 2000)
        results.exclude(results.size() - 1);
    const auto saveStart = Clock::now();
    work.save();
    const auto saved = Clock::now();
    work.clearAtClose();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu customers%s%s: record file written in %.2f s\n", records.size(), options.prefecture.empty() ? "" : " in ",
                options.prefecture.c_str(), seconds(made, written));
    const auto &searches = work.searchCounts();
    std::printf("  load %.2f s, analysis %.2f s, conversion run %.2f s; %zu rows listed\n", seconds(start, window.loaded),
                seconds(window.loaded, analysed), seconds(start, analysed), listed);
    std::printf("  searches: %zu skipped, %zu on the rows the in-memory copy found, %zu over the whole table\n",
                searches.skipped, searches.narrowed, searches.full);
    std::printf("  save of %zu rows %.2f s; peak memory %.0f MB\n", results.size(), seconds(saveStart, saved),
                usage.ru_maxrss / 1024.0);
    return 0;
}
