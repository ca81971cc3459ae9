// Save after a conversion of a company's customer master: the checked backup
// and the write-back of every listed row into the record file, with the
// record manager's durability as deployed (RecordFileSync, default full).
//
//   bench_save MERGERS_DIR POSTAL_TOWNS CONVERSION_DATA WORK_DB COUNT ROWS
//
// COUNT customers of every prefecture are made by the sample from the lists
// in data/ (about three in ten at an address a merger ended); the conversion
// with the program's data lists the rows to change, of which the first ROWS
// are saved. WORK_DB is a copy of the built DAT.FDB.

#include "common/sjis.h"
#include "converter/pipeline/converter_work.h"
#include "converter/pipeline/tests/product_files.h"
#include "converter/pipeline/tests/recording_window.h"
#include "tools/sample/customers.h"
#include "tools/sample/places.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::cerr << "usage: bench_save MERGERS_DIR POSTAL_TOWNS CONVERSION_DATA WORK_DB COUNT ROWS" << std::endl;
        return 2;
    }
    const std::filesystem::path postal = argv[2];
    mirvel::sample::CustomerOptions options;
    options.count = std::stoul(argv[5]);
    options.codeDigits = 7;
    const std::size_t rows = std::stoul(argv[6]);

    mirvel::test::ProductFiles files;
    std::vector<mirvel::test::ProductRecord> records;
    for (auto &c : mirvel::sample::MakeCustomers(mirvel::sample::ReadPlaces(argv[1], postal, postal.parent_path()),
                                                 options))
        records.push_back({c.code, c.name, c.lines});
    files.writeCustomers(records);
    const std::filesystem::path data = argv[3];

    mirvel::WorkDatabase database;
    database.Configure(".", mirvel::DeploymentSettings{});
    database.setDatabaseFile(argv[4]);
    database.setServer("");
    mirvel::ConversionSettings settings = mirvel::ConversionSettings::withDefaults(mirvel::Today());
    mirvel::test::RecordingWindow window;
    mirvel::ConverterWork work(window, settings, database, files.registry(), {data, 0xA5, data.parent_path() / "postal_towns.dat"});
    work.convert();
    mirvel::ResultList &list = work.results();
    const std::size_t listed = list.size();
    while (list.size() > rows)
        list.exclude(list.size() - 1);

    window.answers = {mirvel::MessageAnswer::Yes};
    window.messages.clear();
    const auto start = Clock::now();
    const mirvel::SaveOutcome outcome = work.save();
    const auto end = Clock::now();
    work.clearAtClose();

    const double took = seconds(start, end);
    const double target = 10.0 * static_cast<double>(list.size()) / 50000.0;
    std::printf("%zu customers, %zu rows listed; Save of %zu rows (backup and write-back): %.2f s, %.3f ms a row "
                "(target <= %.1f s, 10 s for 50,000); %zu not written\n",
                records.size(), listed, list.size(), took, 1000.0 * took / static_cast<double>(list.size()),
                target, outcome.notWritten);
    if (outcome.result != mirvel::SaveResult::Completed) {
        for (const auto &m : window.messages)
            std::cerr << m << std::endl;
        return 1;
    }
    return 0;
}
