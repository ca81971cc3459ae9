// mirvel rewrite: runs every rule block of a conversion data file over
// addresses read from standard input, as a conversion run would over the
// loaded records, and prints the result rows in list order.

#include "commands.h"
#include "result_output.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "converter/engine/analysis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/memory_table.h"

#include <iostream>
#include <iterator>
#include <unistd.h>

namespace mirvel::tool {
namespace {

// Progress on standard error (rewritten in place on a terminal), rows to the printer.
class TerminalAnalysisHost : public AnalysisHost
{
public:
    // `only`: the rows of that kind are printed (all are counted).
    TerminalAnalysisHost(ResultPrinter &printer, std::optional<ResultKind> only)
        : m_printer(printer)
        , m_tty(::isatty(STDERR_FILENO))
        , m_only(only)
    {
    }
    ~TerminalAnalysisHost() override
    {
        if (m_tty && m_shown)
            std::cerr << std::endl;
    }

    void letMessagesRun() override {}
    bool abortRequested() const override { return false; }
    void clearAbortRequested() override {}
    bool analysisStopped() const override { return false; }
    bool confirmAbort() override { return true; }
    void replaceLastLogLine(const std::string &text) override
    {
        const std::string shown = Cp932ToUtf8Lossy(text);
        if (m_tty)
            std::cerr << '\r' << shown << "\x1b[K" << std::flush;
        else
            std::cerr << shown << '\n';
        m_shown = true;
    }
    void addResultRow(AddressChange row) override
    {
        ++m_counts.rows;
        m_counts.alternatives += row.hasAlternatives();
        m_counts.check += row.check;
        if (!m_only || IsOfKind(row, *m_only))
            m_printer.add(row);
    }
    std::size_t resultRowCount() const override { return m_counts.rows; }
    const ResultCounts &counts() const { return m_counts; }
    void setStatusText(const std::string &) override {}

private:
    ResultPrinter &m_printer;
    bool m_tty;
    bool m_shown = false;
    std::optional<ResultKind> m_only;
    ResultCounts m_counts;
};

Date parseDateOption(const std::optional<std::string> &value, Date fallback)
{
    return value ? ParseDate(*value) : fallback;
}

// code TAB name TAB line1 TAB line2 TAB line3; missing trailing columns are empty.
void readAddresses(std::istream &in, TerminalEncoding encoding, MemoryAddressTable &table)
{
    const std::string text(std::istreambuf_iterator<char>(in), {});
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
        table.addRow(std::move(columns[1]), {std::move(columns[2]), std::move(columns[3]), std::move(columns[4])});
    }
}

} // namespace

int runRewrite(Args &args)
{
    const auto dataFile = args.option("conversion-data");
    if (!dataFile)
        throw UsageError("--conversion-data FILE is required");
    const TerminalEncoding encoding = parseEncoding(args.option("input-encoding"));
    AnalysisSettings settings;
    if (auto pref = args.option("default-prefecture"))
        settings.defaultPrefecture = fromArgument(*pref);
    settings.firstDate = parseDateOption(args.option("from"), Date{2003, 4, 1});
    settings.lastDate = parseDateOption(args.option("to"), Date::today());
    const ResultFormat format = parseResultFormat(args.option("format"));
    const CsvEncoding csvEncoding = parseCsvEncoding(args.option("encoding"), format);
    const auto only = parseOnly(args.option("only"), false);
    args.finish();

    const auto lines = ReadConversionLines(*dataFile, DeploymentSettings::forProgram().dataFileKey());
    if (!HasAppliedRuleBlock(lines))
        std::cerr << "mirvel rewrite: warning: " << *dataFile
                  << " has no rule block that a run applies: nothing is converted" << std::endl;
    MemoryAddressTable table;
    readAddresses(std::cin, encoding, table);

    ResultPrinter printer(format, std::cout, csvEncoding);
    int status = 0;
    ResultCounts counts;
    {
        TerminalAnalysisHost host(printer, only);
        try {
            RunAnalysis(lines, settings, table, host);
        } catch (const Error &e) {
            // The rows listed before the error stand, as in a run.
            printer.finish();
            throw;
        }
        counts = host.counts();
    }
    printer.finish();
    std::cerr << "mirvel rewrite: " << countsSummary(counts, false) << std::endl;
    return status;
}

} // namespace mirvel::tool
