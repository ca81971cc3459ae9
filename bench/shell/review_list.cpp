// Reviewing a national company's run in the main window, offscreen: 100,000
// result rows made by the synthetic rules of the merger list (with
// alternatives and rows to check) from the sample's customers (the analysis
// over an in-memory table), then each filter kind and a few searches timed as
// the user meets them: the list is refiltered and the view has its rows.
// Target: every answer within 0.1 s.
//
//   bench_review_list MERGERS_DIR POSTAL_TOWNS

#include "converter/shell/Main.h"
#include "converter/shell/result_list_model.h"

#include "common/text_lines.h"
#include "common/sjis.h"
#include "converter/engine/analysis.h"
#include "converter/engine/memory_table.h"
#include "converter/engine/unattended_host.h"
#include "common/progress_log.h"
#include "converter/pipeline/result_filter.h"
#include "tools/sample/customers.h"
#include "tools/sample/mergers.h"
#include "tools/sample/places.h"
#include "tools/sample/sample_data.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRows = 100000;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: bench_review_list MERGERS_DIR POSTAL_TOWNS" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    const auto mergers = mirvel::sample::ReadMergers(argv[1]);
    const std::filesystem::path postal = argv[2];
    mirvel::sample::CustomerOptions options;
    options.count = 340000; // about three in ten of a master change
    options.codeDigits = 7;
    mirvel::MemoryAddressTable table;
    for (auto &c : mirvel::sample::MakeCustomers(mirvel::sample::ReadPlaces(argv[1], postal, postal.parent_path()),
                                                 options))
        table.addRow(mirvel::Utf8ToCp932(c.name), {mirvel::Utf8ToCp932(c.lines[0]), mirvel::Utf8ToCp932(c.lines[1]),
                                                   mirvel::Utf8ToCp932(c.lines[2])});
    std::vector<std::string> lines;
    for (const std::string &line : mirvel::SplitLines(mirvel::sample::ConversionDataText(mergers)))
        lines.push_back(mirvel::Utf8ToCp932(line));

    mirvel::ResultList list;
    list.setLineWidths({30, 30, 30});
    mirvel::NullProgressLog quiet;
    mirvel::UnattendedAnalysisHost host(quiet, [&list](mirvel::AddressChange row) {
        if (list.size() < kRows)
            list.append(std::move(row));
    });
    const mirvel::AnalysisSettings settings{"", {2003, 4, 1}, {2030, 12, 31}};
    mirvel::RunAnalysis(lines, settings, table, host);
    // Some rows the user changed, as a review leaves them.
    for (std::size_t i = 0; i < list.size(); i += 97)
        list.edit(i, {list.at(i).newLines[0], list.at(i).newLines[1], mirvel::ToCp932("様方")});

    mirvel::shell::TMainForm form;
    form.resize(1000, 700);
    form.show();
    form.showResults(list);
    QApplication::processEvents();
    const auto counts = list.counts();
    std::printf("%zu rows: %zu with alternatives, %zu to check, %zu changed, %zu wrapped, %zu not fitting\n",
                list.size(), counts.alternatives, counts.check, counts.edited, counts.wrapped, counts.tooLong);

    const auto prefectures = mirvel::ListedPrefectures(list);
    const auto mergersListed = mirvel::ListedMergers(list);
    struct Step
    {
        const char *what;
        mirvel::ResultFilter filter;
    };
    std::vector<Step> steps{
        {"alternatives", {mirvel::ResultKind::Alternatives}},
        {"to check", {mirvel::ResultKind::Check}},
        {"changed by the user", {mirvel::ResultKind::Changed}},
        {"not fitting", {mirvel::ResultKind::FitProblems}},
        {"one prefecture", {mirvel::ResultKind::Prefecture, prefectures.at(prefectures.size() / 2)}},
        {"one merger", {mirvel::ResultKind::Merger, {}, mergersListed.at(mergersListed.size() / 2)}},
        {"search 表", {mirvel::ResultKind::All, {}, {}, mirvel::ToCp932("表")}},
        {"search 豊田市", {mirvel::ResultKind::All, {}, {}, mirvel::ToCp932("豊田市")}},
        {"search 大字", {mirvel::ResultKind::All, {}, {}, mirvel::ToCp932("大字")}},
        {"search row 54321", {mirvel::ResultKind::All, {}, {}, "54321"}},
        {"all again", {}},
    };
    double worst = 0;
    for (const Step &step : steps) {
        const auto start = Clock::now();
        form.setResultFilter(step.filter);
        QApplication::processEvents(); // the view repaints with its rows
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        worst = std::max(worst, seconds);
        std::printf("  %-22s %7zu rows shown in %.3f s\n", step.what, form.resultList()->size(), seconds);
    }
    std::printf("slowest answer %.3f s (target 0.1 s)\n", worst);
    return 0;
}
