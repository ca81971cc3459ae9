#include "analysis.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"

#include <charconv>

namespace mirvel {

std::string ProgressLine(const std::vector<std::string> &ruleValues, std::size_t lineNumber,
                         std::size_t lineCount, std::size_t rulesBefore)
{
    static const std::string spinner[5] = {ToCp932("｜"), ToCp932("／"), {}, ToCp932("―"), ToCp932("＼")};
    static const std::string searching = ToCp932("検索中...  ( ");
    // The values are taken even when the line is not shown: a rule line that
    // lacks one fails here, as soon as it is read.
    const std::string &prefecture = ValueAt(ruleValues, kRulePrefecture);
    const std::string &oldCity = ValueAt(ruleValues, kRuleOldCity);
    const std::string &oldTown = ValueAt(ruleValues, kRuleOldTown);
    const std::size_t phase = rulesBefore % 5;
    if (phase == 2)
        return {};
    return spinner[phase] + searching + std::to_string(lineNumber) + " / " + std::to_string(lineCount) + " ) "
           + prefecture + " - " + oldCity + oldTown;
}

std::optional<AddressChange> MakeResultRow(const ConversionEntry &entry, CandidateRecord record)
{
    if (record.newLines == record.oldLines && record.alternatives.empty())
        return std::nullopt;

    AddressChange row;
    const std::string &code = record.custCode;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), row.custCode);
    if (code.empty() || ec != std::errc() || end != code.data() + code.size() || row.custCode < 0)
        throw Error("customer row number is not a number: " + code);
    row.name = std::move(record.name);
    row.oldLines = record.oldLines;
    row.newLines = record.newLines;
    row.date = entry.enforcementDate;
    row.prefecture = entry.prefecture;
    row.newCity = entry.newCity;
    row.check = record.alternatives.empty() && !entry.oldCity.empty()
                && !ContainsOnBoundary(record.oldLines[0] + record.oldLines[1] + record.oldLines[2], entry.oldCity);
    for (const std::string &alternative : record.alternatives) {
        std::vector<std::string> values = SplitCommaText(alternative);
        values.resize(3); // a last empty line is lost in the comma text
        row.alternatives.push_back({values[0], values[1], values[2]});
    }
    return row;
}

void ApplyRuleBlock(const std::vector<std::string> &ruleValues, const std::vector<std::string> &areaLines,
                    const AnalysisSettings &settings, CandidateSource &source, AnalysisHost &host)
{
    const ConversionEntry entry = ConversionEntry::fromValues(ruleValues);
    const Date date = ParseDate(entry.enforcementDate);

    std::vector<CandidateRow> candidates;
    if (date >= settings.firstDate && date <= settings.lastDate) {
        const bool assumed = !settings.defaultPrefecture.empty() && settings.defaultPrefecture == entry.prefecture;
        candidates = source.searchCandidates(assumed ? std::string_view{} : std::string_view(entry.prefecture),
                                             entry.oldCity, entry.oldTown);
    }

    std::vector<CandidateRecord> records;
    records.reserve(candidates.size());
    for (const CandidateRow &row : candidates)
        if (auto record = ApplyEntry(entry, row))
            records.push_back(std::move(*record));
    candidates.clear();

    ApplyAreaRules(areaLines, records);

    for (CandidateRecord &record : records) {
        const AddressLines newLines = record.newLines;
        const std::string custCode = record.custCode;
        auto row = MakeResultRow(entry, std::move(record));
        if (!row)
            continue;
        host.addResultRow(std::move(*row));
        source.storeNewAddress(custCode, newLines);
    }

    static const std::string unit = ToCp932(" 件");
    host.setStatusText(std::to_string(host.resultRowCount()) + unit);
}

AnalysisEnd RunAnalysis(const std::vector<std::string> &lines, const AnalysisSettings &settings,
                        CandidateSource &source, AnalysisHost &host)
{
    std::vector<std::string> ruleValues;
    std::vector<std::string> areaLines;
    bool blockOpen = false;
    std::size_t rulesRead = 0;

    std::size_t current = 1;
    while (current < lines.size()) {
        const std::string &line = lines[current];
        host.letMessagesRun();
        if (host.abortRequested()) {
            if (host.confirmAbort())
                return AnalysisEnd::AbortConfirmed;
            host.clearAbortRequested();
        }
        if (host.analysisStopped())
            return AnalysisEnd::Stopped;

        switch (ClassifyLine(line, blockOpen)) {
        case LineKind::Comment:
        case LineKind::Blank:
            ++current;
            break;
        case LineKind::Area:
            areaLines.push_back(line);
            ++current;
            break;
        case LineKind::Rule:
            if (blockOpen) {
                // The next rule line closes the open block; it is taken again
                // on the next turn and opens the next block.
                ApplyRuleBlock(ruleValues, areaLines, settings, source, host);
                areaLines.clear();
                blockOpen = false;
                break;
            }
            ruleValues = SplitCommaText(line);
            if (std::string progress = ProgressLine(ruleValues, current, lines.size(), rulesRead);
                !progress.empty())
                host.progressLog().replaceLastLine(progress);
            ++rulesRead;
            blockOpen = true;
            ++current;
            break;
        }
    }
    return AnalysisEnd::EndOfFile;
}

} // namespace mirvel
