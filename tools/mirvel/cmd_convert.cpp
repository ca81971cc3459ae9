// mirvel convert: the converter's main job without its window: Open's check,
// the conversion run and, with --save, Save, on the product data that the
// registry names (or the one given), printing the result rows.

#include "commands.h"
#include "result_output.h"
#include "terminal_window.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/interrupts.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/postal_towns.h"
#include "converter/engine/rules.h"
#include "converter/pipeline/converter_work.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/data_folder_choice.h"
#include "platform/file_names.h"
#include "converter/settings/share.h"

#include <cstdlib>
#include <iostream>

namespace mirvel::tool {
namespace {

// Exit statuses besides 0 (completed), 1 (an error, also output that could
// not be written and a Save question without an answer) and 2 (no product file).
constexpr int kRowsNotWritten = 3; // Save left rows unwritten, Abort included
constexpr int kNothingRead = 4;
constexpr int kInterrupted = 5; // Ctrl-C or SIGTERM before Save: the list may be incomplete, nothing saved

int zeroOrOne(const std::optional<std::string> &value, const char *name)
{
    if (!value)
        return 0;
    if (*value == "0" || *value == "1")
        return *value == "1";
    throw UsageError(std::string("--") + name + " is 0 or 1");
}

// An answer as typed (UTF-8) in a message (CP932); bytes that are no text as "?".
std::string shownAnswer(const std::string &typed)
{
    try {
        return Utf8ToCp932(typed);
    } catch (const EncodingError &) {
        std::string shown;
        for (const char c : typed)
            shown += static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?';
        return shown;
    }
}

std::chrono::year_month_day toYmd(const Date &d)
{
    return std::chrono::year{d.year} / d.month / d.day;
}

// --data-folder DIR: kept for the product as the window keeps a chosen folder,
// absolute, so that it holds wherever the next run starts.
void ChooseDataFolder(const DataFolderChoices &choices, std::string_view keyPath, const std::string &argument)
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(argument, ec).lexically_normal();
    if (ec || !std::filesystem::is_directory(folder, ec))
        throw Error(ShownPath(argument) + " is not a folder (--data-folder)");
    const auto cp932 = Cp932Path(folder);
    if (!cp932)
        throw Error(ShownPath(folder) + " has a character that code page 932 lacks (--data-folder)");
    choices.choose(keyPath, *cp932);
    std::cerr << "mirvel convert: the data folder " << folder.string() << " is kept in " << choices.file().string()
              << std::endl;
}

// The command; runConvert ends the program when a connection was given up.
int convert(Args &args)
{
    ConversionSettings settings = ConversionSettings::withDefaults(Today());
    settings.TargetSystem = zeroOrOne(args.option("system"), "system");
    settings.TargetData = zeroOrOne(args.option("data"), "data");
    if (auto pref = args.option("default-prefecture"))
        settings.DefaultPrefecture = fromArgument(*pref);
    if (auto from = args.option("from"))
        settings.FirstDate = toYmd(ParseDate(*from));
    if (auto to = args.option("to"))
        settings.LastDate = toYmd(ParseDate(*to));
    const auto conversionData = args.option("conversion-data");
    const auto workDatabase = args.option("work-database");
    const auto registryFile = args.option("registry");
    const auto dataFolder = args.option("data-folder");
    const ResultFormat format = parseResultFormat(args.option("format"));
    const CsvEncoding csvEncoding = parseCsvEncoding(args.option("encoding"), format);
    const auto only = parseOnly(args.option("only"), true);
    const bool save = args.flag("save");
    const bool yes = args.flag("yes");
    args.finish();

    // Before anything can start a thread: the work database's client does when it attaches.
    Interrupts interrupts;
    DeploymentSettings deployment = DeploymentSettings::forProgram();
    if (registryFile)
        deployment.set(Setting::RegistryFile, *registryFile);
    const auto productRegistry = OpenUserRegistry(deployment);
    // The folders chosen in the window (or by --data-folder, kept as the window keeps them).
    const DataFolderChoices folderChoices(UserSettingsFile());
    if (dataFolder)
        ChooseDataFolder(folderChoices, DataDirectoryKey(settings, *productRegistry), *dataFolder);
    const auto registry = std::make_unique<ChosenFolderRegistry>(*productRegistry, folderChoices);
    WorkDatabase database;
    // Ctrl-C and SIGTERM also inside a call of the database client that does not return.
    database.setInterruptCheck([&interrupts] { return interrupts.pressed(); });
    database.Configure(ProgramDirectory(), deployment);
    if (workDatabase)
        database.setDatabaseFile(*workDatabase);
    const ConversionDataSource source{conversionData ? std::filesystem::path(*conversionData)
                                                     : ConversionDataPath(ProgramDirectory()),
                                      deployment.dataFileKey(), PostalTownsPath(ProgramDirectory())};

    // A data file that the run would refuse (cut short, no rule to apply, not
    // Shift-JIS) is refused before the master is read; the run checks again.
    try {
        const auto lines = ReadConversionLines(source.file, source.key);
        RequireWholeDataFile(lines, source.file);
        RequireAppliedRuleBlock(lines, source.file);
    } catch (const Error &e) {
        printError(e.what());
        return 1;
    }

    TerminalWindow window(yes, interrupts);
    ConverterWork work(window, settings, database, *registry, source);
    window.onInterrupt([&work] { work.requestAbort(); });

    if (!work.openConfirmed())
        return 2;

    ResultPrinter printer(format, std::cout, csvEncoding, ResultPrinter::Flush::InBlocks);
    // Whether the list reached standard output whole. --only prints one kind.
    auto printRows = [&]() -> bool {
        try {
            ResultFilter filter;
            filter.kind = only.value_or(ResultKind::All);
            const ResultList &list = work.results();
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (!filter.matches(list, i))
                    continue;
                printer.add(list.at(i));
                CheckOutput(std::cout);
            }
            printer.finish();
            std::cout.flush();
            CheckOutput(std::cout);
            return true;
        } catch (const std::exception &e) {
            printError(e.what());
            return false;
        }
    };
    try {
        work.convert();
    } catch (const std::exception &e) {
        window.endLine();
        if (work.loadEndedEarly()) {
            // Part of the product file only: nothing was converted, nothing is listed.
            printError(e.what());
            return kNothingRead;
        }
        // The rows listed before the error are a part only: printed, they
        // would read as the result. Their number goes with the error.
        printError(e.what());
        if (!work.results().empty())
            printError(ToCp932("コンバートは ") + std::to_string(work.results().size())
                       + ToCp932(" 行を一覧に載せたところで止まりました。途中までの一覧は出力していません。"));
        return 1;
    }
    window.endLine(); // the log's last line stands alone on a terminal
    const bool printed = printRows();
    PrintAmbiguousTownCodes("convert", work.ambiguousTownCodes());
    // The counts of the whole list, whatever --only printed, before any Save.
    std::cerr << "■結果: " << countsSummary(work.results().counts(), true) << std::endl;

    int status = 0;
    if (!printed) {
        // Nobody saw the list: nothing is saved.
        status = 1;
    } else if (interrupts.pressed()) {
        printError(ToCp932("中止しました: 保存していません"));
        status = kInterrupted;
    } else if (!work.productFileRead()) {
        // Not a record file, or unreadable: nothing to convert, nothing to save.
        printError(ToCp932("対象データファイルを読み込めませんでした")
                   + (work.readProblem().empty() ? std::string() : "\n" + work.readProblem()));
        status = kNothingRead;
    } else if (save) {
        try {
            const SaveOutcome outcome = work.save();
            if (outcome.result == SaveResult::Failed) {
                status = 1; // no backup, or another Save runs: nothing was written
            } else if (outcome.result == SaveResult::Aborted || outcome.notWritten > 0) {
                status = kRowsNotWritten;
            } else if (outcome.result == SaveResult::Declined && interrupts.pressed()) {
                printError(ToCp932("中止しました: 保存していません"));
                status = kInterrupted;
            } else if (outcome.result == SaveResult::Declined && window.questionUnanswered()) {
                if (const auto &answer = window.unrecognisedAnswer())
                    printError("the answer \"" + shownAnswer(*answer)
                               + "\" on standard input is neither y nor n: not saved");
                else
                    printError("no answer on standard input (--yes answers it): not saved");
                status = 1;
            }
        } catch (const std::exception &e) {
            printError(e.what());
            status = 1;
        }
    }
    // As the window does when it closes: the work database keeps no customer.
    try {
        work.clearAtClose();
    } catch (const std::exception &e) {
        printError(e.what());
        if (status == 0)
            status = 1;
    }
    return status;
}

} // namespace

int runConvert(Args &args)
{
    const int status = convert(args);
    // A connection given up (its detach did not end) leaves an engine thread
    // behind that the client library's clean-up at exit would wait for: the
    // output is flushed and the program ends without it. Its locks (the run's
    // too) go with the process.
    if (SqlConnection::anyAbandoned()) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status != 0 ? status : 1);
    }
    return status;
}

} // namespace mirvel::tool
