// What long work costs in the main window (offscreen): one log line
// rewritten per record with the messages let run after it, and rows added to
// the result list. The work does this up to once per record of the product
// file, so one step must stay far below the cost of the record itself.

#include "converter/shell/Main.h"
#include "converter/shell/look.h"

#include "common/sjis.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using mirvel::shell::TMainForm;

TMainForm *shownForm()
{
    auto *form = new TMainForm;
    form->show();
    QCoreApplication::processEvents();
    return form;
}

void BM_ReplaceLastLogLine(benchmark::State &state)
{
    TMainForm *form = shownForm();
    form->appendLine(mirvel::ToCp932("□データを取り込んでいます..."));
    form->appendLine("0");
    long i = 0;
    for (auto _ : state) {
        form->replaceLastLine(std::to_string(++i) + mirvel::ToCp932("件"));
        form->letMessagesRun();
    }
    delete form;
}
BENCHMARK(BM_ReplaceLastLogLine);

void BM_AddResultRow(benchmark::State &state)
{
    TMainForm *form = shownForm();
    mirvel::AddressChange row;
    row.custCode = 12345;
    row.oldLines[0] = mirvel::ToCp932("愛知県北設楽郡稲武町");
    row.newLines[0] = mirvel::ToCp932("愛知県豊田市稲武町");
    row.alternatives = {row.newLines, {mirvel::ToCp932("愛知県豊田市稲武"), "", ""}};
    for (auto _ : state) {
        form->results().append(row);
        form->letMessagesRun();
    }
    state.counters["rows"] = static_cast<double>(form->results().size());
    delete form;
}
BENCHMARK(BM_AddResultRow);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    mirvel::shell::applyConverterLook(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
