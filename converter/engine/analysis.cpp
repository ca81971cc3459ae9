/*
 * Runs the rule blocks of a data file over customers' addresses and hands each change to the host.
 * readingLoop takes the blocks in order; for each one that applies, ApplyRuleBlock fetches
 * candidate rows from the source, applies the entry and then the area rules, and stores the new
 * addresses back in the source. The tally is shared by all blocks and gathers the rows left
 * unconverted for the report at the end. An early end takes nothing back: changes already handed
 * over stay.
 */
#include "analysis.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"

#include <charconv>
#include <optional>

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
    // The spinner moves one step per rule, and step 2 shows nothing: with 7 rules before, 7 % 5 =
    // 2, the text is empty, and readingLoop leaves the last line as it is.
    const std::size_t phase = rulesBefore % 5;
    if (phase == 2)
        return {};
    return spinner[phase] + searching + std::to_string(lineNumber) + " / " + std::to_string(lineCount) + " ) "
           + prefecture + " - " + oldCity + oldTown;
}

std::optional<AddressChange> MakeAddressChange(const ConversionEntry &entry, CandidateRecord record)
{
    // Unchanged lines still make a row when the record has alternatives.
    if (record.newLines == record.oldLines && record.alternatives.empty())
        return std::nullopt;

    AddressChange row;
    const std::string &code = record.custCode;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), row.custCode);
    // from_chars stops at the first character that is no digit, so 12a ends early and is refused.
    // It does accept a minus sign, hence the test for a negative number; a number too large is
    // reported in ec.
    if (code.empty() || ec != std::errc() || end != code.data() + code.size() || row.custCode < 0)
        throw Error("customer row number is not a number: " + code);
    row.name = std::move(record.name);
    row.oldLines = record.oldLines;
    row.newLines = record.newLines;
    row.date = entry.enforcementDate;
    row.prefecture = entry.prefecture;
    row.newCity = entry.newCity;
    row.oldPlace = entry.oldCity + entry.oldTown;
    // The three lines are joined with nothing between them, so a city name broken over two lines
    // is still found.
    row.reasons.set(CheckReason::TownNameAlone,
                    record.alternatives.empty() && !entry.oldCity.empty()
                        && !ContainsOnBoundary(record.oldLines[0] + record.oldLines[1] + record.oldLines[2],
                                               entry.oldCity));
    for (const std::string &alternative : record.alternatives) {
        std::vector<std::string> values = SplitCommaText(alternative);
        values.resize(3); // a last empty line is lost in the comma text
        row.alternatives.push_back({values[0], values[1], values[2]});
    }
    return row;
}

std::vector<std::string> CountyLessTally::stillLeft() const
{
    // Ask only after the last block: a row left by one rule can still be changed by a later one.
    // The codes come in the order in which the rows were first left.
    std::vector<std::string> codes;
    for (const std::string &code : leftCodes)
        if (!changed.contains(code))
            codes.push_back(code);
    return codes;
}

namespace {

// The run's error for a line of the data file, with the file and the line.
[[noreturn]] void throwAtLine(const Error &e, const AnalysisSettings &settings, std::size_t line)
{
    const std::string file = settings.dataFileName.empty() ? ToCp932("変換データ") : settings.dataFileName;
    std::string cause;
    // The list-index words say nothing to a user: say which value is missing.
    if (const auto *index = dynamic_cast<const ListIndexError *>(&e))
        cause = ToCp932(": この行には ") + std::to_string(index->position() + 1)
                + ToCp932(" 個目の値がありません。変換データが壊れているか、書き方が誤っています");
    throw Error(std::string(e.what()) + " (" + file + " " + std::to_string(line + 1) + ToCp932(" 行目") + cause + ")");
}

} // namespace

std::string AmbiguousTownsLogLine(std::size_t count)
{
    return ToCp932("▲郡名がなく同じ名前の町村が複数あるため変換しなかった住所: ") + std::to_string(count)
           + ToCp932(" 件");
}

void ApplyRuleBlock(const std::vector<std::string> &ruleValues, const std::vector<std::string> &areaLines,
                    const AnalysisSettings &settings, CandidateSource &source, AnalysisHost &host,
                    CountyLessTally *tally, const BlockPlace *place)
{
    ConversionEntry entry;
    Date date;
    try {
        // Both are parsed before any row is searched, so a bad rule line stops the block before it
        // has changed anything. Without a place the error goes on as it came.
        entry = ConversionEntry::fromValues(ruleValues);
        date = ParseDate(entry.enforcementDate);
    } catch (const Error &e) {
        if (!place)
            throw;
        throwAtLine(e, settings, place->ruleLine);
    }

    std::vector<CandidateRow> candidates;
    // Both end dates are included. A rule outside them goes on with no candidates, so the area
    // rules and the status text below still have their turn.
    if (date >= settings.firstDate && date <= settings.lastDate) {
        // An entry of the default prefecture is searched without the prefecture's name, so that
        // the search does not ask for it in the address.
        const bool assumed = !settings.defaultPrefecture.empty() && settings.defaultPrefecture == entry.prefecture;
        candidates = source.searchCandidates(assumed ? std::string_view{} : std::string_view(entry.prefecture),
                                             entry.oldCity, entry.oldTown);
    }

    std::vector<CandidateRecord> records;
    records.reserve(candidates.size());
    const bool ambiguous = tally && tally->ambiguous.contains(entry);
    for (const CandidateRow &row : candidates) {
        // Several rules can leave the same row; the set lets its code into leftCodes once, and the
        // vector keeps the order.
        EntryOutcome outcome = ApplyEntry(entry, row, ambiguous);
        if (outcome.record)
            records.push_back(std::move(*outcome.record));
        else if (outcome.ambiguousWithoutCounty && tally->left.insert(row.custCode).second)
            tally->leftCodes.push_back(row.custCode);
    }
    candidates.clear();

    // All area rules run before the first change is handed over, so a bad area line leaves no half
    // of a block with the host.
    try {
        ApplyAreaRules(areaLines, records);
    } catch (const Error &e) {
        if (!place)
            throw;
        // The first area line too short for what it does is the one.
        for (std::size_t i = 0; i < areaLines.size() && i < place->areaLines.size(); ++i)
            if (AreaRule(areaLines[i]).valueCount() <= kNewAreaName)
                throwAtLine(e, settings, place->areaLines[i]);
        // No area line was found too short, so the rule line stands for the whole block.
        throwAtLine(e, settings, place->ruleLine);
    }

    for (CandidateRecord &record : records) {
        // Both are copied now because the record is moved from just below, while the tally and the
        // source need them afterwards.
        const AddressLines newLines = record.newLines;
        const std::string custCode = record.custCode;
        auto row = MakeAddressChange(entry, std::move(record));
        if (!row)
            continue;
        if (tally)
            tally->changed.insert(custCode);
        host.addAddressChange(std::move(*row));
        source.storeNewAddress(custCode, newLines);
    }

    static const std::string unit = ToCp932(" 件");
    host.setStatusText(std::to_string(host.resultRowCount()) + unit);
}

namespace {

// Every line of the file is one turn of the loop, and so is the closing of a
// block by the next rule line: between turns the window's messages run and
// Abort and the stop flag are looked at.
AnalysisEnd readingLoop(const RuleBlocks &file, const AnalysisSettings &settings, CandidateSource &source,
                        AnalysisHost &host, CountyLessTally &tally)
{
    auto stopsHere = [&]() -> std::optional<AnalysisEnd> {
        // Messages run first, so that an Abort pressed meanwhile is seen in this same turn. A
        // refused confirmation clears the request, or the next line would ask again.
        host.letMessagesRun();
        if (host.abortRequested()) {
            if (host.confirmAbort())
                return AnalysisEnd::AbortConfirmed;
            host.clearAbortRequested();
        }
        if (host.analysisStopped())
            return AnalysisEnd::Stopped;
        return std::nullopt;
    };

    for (std::size_t line = 1; line < file.firstRuleLine; ++line)
        if (const auto end = stopsHere())
            return *end;
    for (std::size_t b = 0; b < file.blocks.size(); ++b) {
        const RuleBlock &block = file.blocks[b];
        const std::size_t ruleLine = block.place.ruleLine;
        if (const auto end = stopsHere())
            return *end;
        std::string progress;
        try {
            progress = ProgressLine(block.ruleValues, ruleLine, file.lineCount, b);
        } catch (const Error &e) {
            throwAtLine(e, settings, ruleLine);
        }
        if (!progress.empty())
            host.progressLog().replaceLastLine(progress);
        for (std::size_t line = ruleLine + 1; line < block.endLine; ++line)
            if (const auto end = stopsHere())
                return *end;
        if (file.applied(b)) {
            // The last chance to stop before the block: once ApplyRuleBlock has begun, it runs to
            // its end or to an error.
            if (const auto end = stopsHere())
                return *end;
            ApplyRuleBlock(block.ruleValues, block.areaLines, settings, source, host, &tally, &block.place);
        }
    }
    return AnalysisEnd::EndOfFile;
}

} // namespace

AnalysisEnd RunAnalysis(const std::vector<std::string> &lines, const AnalysisSettings &settings,
                        CandidateSource &source, AnalysisHost &host)
{
    return RunAnalysis(ReadRuleBlocks(lines), settings, source, host);
}

AnalysisEnd RunAnalysis(const RuleBlocks &blocks, const AnalysisSettings &settings, CandidateSource &source,
                        AnalysisHost &host)
{
    // The ambiguous towns are gathered from the blocks before the first one is applied, since
    // ApplyRuleBlock looks its entry up in them.
    CountyLessTally tally{AmbiguousTowns::fromBlocks(blocks), {}, {}, {}};
    const AnalysisEnd end = readingLoop(blocks, settings, source, host, tally);
    // Reported after an abort or a stop too, for the rows left until then; an error thrown by the
    // loop skips it.
    if (const std::vector<std::string> left = tally.stillLeft(); !left.empty())
        host.reportAmbiguousTowns(AmbiguousTownsLogLine(left.size()), left);
    return end;
}

} // namespace mirvel
