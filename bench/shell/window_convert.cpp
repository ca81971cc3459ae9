// The regional conversion (a company master of 20,000 customers in one
// prefecture, the program's conversion data) through the real main window,
// offscreen, against `mirvel convert` on the same data in the same run.
// Target: the window takes at most 1.1 times as long. Both lists must be the
// same, row for row (compared as the spreadsheet file both can write): the
// bench fails otherwise.
// With MIRVEL_BENCH_SCREENSHOT=FILE.png the master is the national one
// (100,000 customers in every prefecture) and the window is saved to FILE
// after the run, at 1280 by 800 pixels, to judge how the list reads.
//
//   bench_window_convert MERGERS_DIR POSTAL_TOWNS BUILT_DAT_FDB CONVERSION_DATA MIRVEL_TOOL

#include "converter/shell/Main.h"
#include "converter/shell/converter_app.h"

#include "bench/pipeline/company_master.h"
#include "common/sjis.h"
#include "converter/pipeline/tests/product_files.h"
#include "converter/engine/result_csv.h"

#include <QAction>
#include <QApplication>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::cerr << "usage: bench_window_convert MERGERS_DIR POSTAL_TOWNS BUILT_DAT_FDB CONVERSION_DATA MIRVEL_TOOL"
                  << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    const char *screenshot = std::getenv("MIRVEL_BENCH_SCREENSHOT");
    mirvel::bench::CompanyMasterOptions options;
    options.count = screenshot ? 100000 : 20000;
    options.prefecture = screenshot ? "" : "愛知県";
    mirvel::test::ProductFiles files;
    std::vector<mirvel::test::ProductRecord> records;
    for (auto &c : mirvel::bench::MakeCompanyCustomers(mirvel::bench::ReadCompanyPlaces(argv[1], argv[2]), options))
        records.push_back({c.code, c.name, c.lines});
    files.writeCustomers(records);
    const fs::path data = argv[4];
    const fs::path headlessDb = files.root() / "headless.fdb";
    const fs::path windowDb = files.root() / "window.fdb";
    fs::copy_file(argv[3], headlessDb);
    fs::copy_file(argv[3], windowDb);

    // Headless: the command-line tool, as a user runs it.
    const std::string command = std::string("MIRVEL_DATA_KEY=0xA5 ") + argv[5] + " convert --registry "
                                + (files.root() / "registry.reg").string() + " --work-database " + headlessDb.string()
                                + " --conversion-data " + data.string() + " --format csv --encoding utf-8 >"
                                + (files.root() / "headless.csv").string() + " 2>/dev/null";
    const auto headlessStart = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::cerr << "mirvel convert failed" << std::endl;
        return 1;
    }
    const double headless = std::chrono::duration<double>(Clock::now() - headlessStart).count();

    // The window: Open's check, then the Convert action through the event loop.
    mirvel::WorkDatabase database;
    database.Configure(files.root(), mirvel::DeploymentSettings{});
    database.setDatabaseFile(windowDb);
    database.setServer("");
    mirvel::ConversionSettings settings = mirvel::ConversionSettings::withDefaults(mirvel::Today());
    mirvel::shell::TMainForm form;
    form.FormCreate();
    form.show();
    mirvel::shell::ConverterApplication converter(form, database, files.registry(), settings,
                                                  {data, 0xA5, data.parent_path() / "postal_towns.dat"});
    converter.work().openConfirmed();
    QApplication::processEvents();
    const auto windowStart = Clock::now();
    form.ConvertAction->trigger();
    const double window = std::chrono::duration<double>(Clock::now() - windowStart).count();

    const mirvel::ResultCsv csv(mirvel::CsvEncoding::Utf8);
    std::string windowCsv = csv.start();
    for (std::size_t i = 0; i < form.results().size(); ++i)
        windowCsv += csv.row(form.results().at(i));
    std::ifstream headlessFile(files.root() / "headless.csv", std::ios::binary);
    const std::string headlessCsv{std::istreambuf_iterator<char>(headlessFile), std::istreambuf_iterator<char>()};
    const bool same = windowCsv == headlessCsv;
    std::printf("%s: mirvel convert %.2f s, window %.2f s (%zu rows, %s): %.2f times (target <= 1.1)\n",
                screenshot ? "national conversion, 100000 customers" : "regional conversion, 20000 customers in 愛知県",
                headless, window, form.results().size(),
                same ? "the same rows as mirvel convert" : "NOT the rows of mirvel convert", window / headless);
    if (!same) {
        std::cerr << "the window's list differs from mirvel convert's" << std::endl;
        return 1;
    }
    if (screenshot) {
        form.resize(1280, 800);
        form.ListView1->scrollToTop();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        if (!form.grab().save(QString::fromLocal8Bit(screenshot))) {
            std::cerr << "cannot save " << screenshot << std::endl;
            return 1;
        }
    }
    form.flags().resultsSaved = true;
    return 0;
}
