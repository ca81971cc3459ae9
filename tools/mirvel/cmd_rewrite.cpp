// mirvel rewrite: runs every rule block of a conversion data file over
// addresses read from standard input, as a conversion run would over the
// loaded records, and prints the result rows in list order. With today's
// postal list (the program's data/postal_towns.dat, or --postal FILE; not
// with --no-postal) it answers as the converter does: each rule's row in the
// list's form with its reasons to check, then each address no rule changed
// that the list writes otherwise or does not know.

#include "commands.h"
#include "result_output.h"
#include "terminal_progress.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "converter/engine/analysis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/memory_table.h"
#include "converter/engine/postal_review.h"
#include "converter/engine/postal_towns.h"
#include "converter/engine/unattended_host.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

namespace mirvel::tool {
namespace {

Date parseDateOption(const std::optional<std::string> &value, Date fallback)
{
    return value ? ParseDate(*value) : fallback;
}

// Addresses are held in memory; more than a company's customers is a mistake.
constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

// code TAB name TAB line1 TAB line2 TAB line3; missing trailing columns are
// empty. The codes go to `codes`, by row number.
void readAddresses(std::istream &in, TerminalEncoding encoding, MemoryAddressTable &table,
                   std::vector<std::string> &codes)
{
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxInputBytes)
            throw Error("standard input holds more than " + std::to_string(kMaxInputBytes >> 20) + " MiB of addresses");
    }
    std::size_t number = 0;
    for (const std::string &raw : SplitLines(text)) {
        ++number;
        std::string line;
        try {
            line = fromTerminal(raw, encoding);
        } catch (const EncodingError &e) {
            throw std::runtime_error("input line " + std::to_string(number) + ": " + e.what());
        }
        std::array<std::string, 5> columns;
        std::size_t column = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size() && column < columns.size(); ++i) {
            if (i == line.size() || line[i] == '\t') {
                columns[column++] = line.substr(start, i - start);
                start = i + 1;
            }
        }
        codes.push_back(std::move(columns[0]));
        table.addRow(std::move(columns[1]), {std::move(columns[2]), std::move(columns[3]), std::move(columns[4])});
    }
}

} // namespace

void PrintAmbiguousTownCodes(std::string_view command, const std::vector<std::string> &custCodes)
{
    for (const std::string &code : custCodes)
        std::cerr << "mirvel " << command << ": county missing, town name ambiguous: " << Cp932ToUtf8Lossy(code)
                  << '\n';
    std::cerr << std::flush;
}

int runRewrite(Args &args)
{
    // Without the option: the data file the programs ship, in data/ beside this program.
    const auto dataFile = args.option("conversion-data").value_or(ConversionDataPath(ProgramDirectory()).string());
    const TerminalEncoding encoding = parseEncoding(args.option("input-encoding"));
    AnalysisSettings settings;
    if (auto pref = args.option("default-prefecture"))
        settings.defaultPrefecture = fromArgument(*pref);
    settings.firstDate = parseDateOption(args.option("from"), Date{2003, 4, 1});
    settings.lastDate = parseDateOption(args.option("to"), Date::today());
    settings.dataFileName = ShownPath(dataFile);
    const ResultFormat format = parseResultFormat(args.option("format"));
    const CsvEncoding csvEncoding = parseCsvEncoding(args.option("encoding"), format);
    const auto only = parseOnly(args.option("only"), false);
    // Today's postal list: the one given, or the program's own beside it.
    const auto postalFile = args.option("postal");
    const bool noPostal = args.flag("no-postal");
    args.finish();
    if (postalFile && noPostal)
        throw UsageError("--postal FILE and --no-postal exclude each other");
    std::unique_ptr<PostalTowns> postal;
    if (postalFile) {
        postal = std::make_unique<PostalTowns>(PostalTowns::Read(*postalFile));
    } else if (!noPostal) {
        std::error_code ec;
        const auto beside = PostalTownsPath(ProgramDirectory());
        if (std::filesystem::is_regular_file(beside, ec))
            postal = std::make_unique<PostalTowns>(PostalTowns::Read(beside));
    }

    const auto lines = ReadConversionLines(dataFile, DeploymentSettings::forProgram().dataFileKey());
    RequireWholeDataFile(lines, dataFile); // a file cut short runs no rule
    RequireAppliedRuleBlock(lines, dataFile); // nor one that would convert nothing
    const RuleBlocks blocks = ReadRuleBlocks(lines);
    MemoryAddressTable table;
    std::vector<std::string> codes; // the input's own code of each row, as the master's for convert
    readAddresses(std::cin, encoding, table, codes);

    ResultPrinter printer(format, std::cout, csvEncoding);
    int status = 0;
    ResultCounts counts; // of every row, whatever --only prints
    // As the converter's result list takes them: a rule's row in the form of
    // today's postal list, and its reasons to check.
    auto list = [&printer, &counts, only](const AddressChange &row) {
        ++counts.rows;
        counts.alternatives += row.hasAlternatives();
        counts.check += row.toCheck();
        counts.unknownArea += row.reasons.has(CheckReason::UnknownArea);
        counts.notInList += row.reasons.has(CheckReason::NotInPostalList);
        if (!only || IsOfKind(row, *only)) {
            printer.add(row);
            CheckOutput(std::cout); // a full disk ends the run at the row it hit
        }
    };
    {
        TerminalProgress progress;
        UnattendedAnalysisHost host(progress, [&list, &postal, &codes](AddressChange row) {
            if (row.custCode >= 0 && static_cast<std::size_t>(row.custCode) < codes.size())
                row.code = codes[static_cast<std::size_t>(row.custCode)];
            if (postal)
                ReviewRuleChange(*postal, row);
            list(row);
        });
        try {
            RunAnalysis(blocks, settings, table, host);
            // Then each address no rule changed, as the converter judges it.
            for (std::size_t row = 0; postal && row < table.size(); ++row) {
                if (table.changed(row))
                    continue;
                const AddressLines &lines = table.lines(row);
                if (auto change = ReviewLoadedAddress(*postal, static_cast<std::int64_t>(row), table.name(row),
                                                      {lines[0], lines[1], lines[2]}, settings.defaultPrefecture)) {
                    if (row < codes.size())
                        change->code = codes[row];
                    list(*change);
                }
            }
        } catch (const Error &e) {
            // The rows listed before the error stand, as in a run.
            printer.finish();
            throw;
        }
        progress.endLine();
        PrintAmbiguousTownCodes("rewrite", host.ambiguousTownCodes());
    }
    printer.finish();
    std::cerr << "■結果: " << countsSummary(counts, false) << std::endl;
    return status;
}

} // namespace mirvel::tool
