/*
 * Tests the lines of a data file without converting anything, by calling the readers a run uses
 * and turning what they raise into findings. One function looks only at the end mark, the other at
 * the header, the rule lines and the area lines; neither calls the other, so a caller wanting both
 * answers has to ask for both. An empty file or an unreadable header ends the second check at
 * once, while later problems are collected side by side. No state is kept between calls.
 */
#include "conversion_data_check.h"

#include "analysis.h"
#include "conversion_data.h"
#include "rule_blocks.h"
#include "rules.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"

#include <optional>

namespace mirvel {

std::optional<DataFileFinding> CheckMarkedEnd(const std::vector<std::string> &lines)
{
    const DataFileEndCheck check = CheckDataFileEnd(lines);
    switch (check.end) {
    case DataFileEnd::AsMarked:
        return std::nullopt;
    case DataFileEnd::Unmarked:
        return DataFileFinding{1, false,
                               "the file has no end mark (" + std::string(kDataFileEndMark)
                                   + "...): whether it was cut short cannot be checked"};
    case DataFileEnd::Cut:
        break;
    }
    return DataFileFinding{check.lastLine + 1, true,
                           "the file was cut short: its mark on line " + std::to_string(check.markLine + 1)
                               + " says it ends with \"" + Cp932ToUtf8Lossy(check.closing) + "\", but it ends with \""
                               + Cp932ToUtf8Lossy(check.last.substr(0, CutOnBoundary(check.last, 60)))
                               + "\"; a run refuses it"};
}

std::vector<DataFileFinding> CheckConversionLines(const std::vector<std::string> &lines)
{
    std::vector<DataFileFinding> findings;
    auto tell = [&](std::size_t index, bool stops, std::string text) {
        findings.push_back({index + 1, stops, std::move(text)});
    };

    // Another key unscrambles to bytes that are no Shift-JIS text; a header
    // of a data file names at least its kind and its version.
    if (lines.empty()) {
        tell(0, true, "the file is empty: a run would convert nothing");
        return findings;
    }
    bool headerReadable = SplitCommaText(lines[0]).size() >= 2;
    try {
        // Called only for the error it raises on bytes that are no CP932 text; the converted
        // header is dropped.
        Cp932ToUtf8(lines[0]);
    } catch (const EncodingError &) {
        headerReadable = false;
    }
    if (!headerReadable) {
        tell(0, true,
             "the header does not look like that of a conversion data file: the file may be scrambled with "
             "another key (DataFileKey) or not be a conversion data file");
        return findings;
    }
    const RuleBlocks file = ReadRuleBlocks(lines);

    auto checkApplied = [&](const RuleBlock &b) {
        // As the run applies the block: the entry, then its date.
        const std::vector<std::string> &values = b.ruleValues;
        try {
            ParseDate(ConversionEntry::fromValues(values).enforcementDate);
        } catch (const Error &) {
            // Both a short rule line and a bad date end up here, so the number of values tells
            // them apart. The test also keeps the index in the other branch within range.
            if (values.size() <= kRuleEnforcementDate)
                tell(b.place.ruleLine, true, "rule line has " + std::to_string(values.size()) + " values, "
                                                 + std::to_string(kRuleEnforcementDate + 1) + " needed");
            else
                tell(b.place.ruleLine, true, "\"" + Cp932ToUtf8Lossy(values[kRuleEnforcementDate])
                                                 + "\" is not a date (YYYY/MM/DD)");
        }
        for (std::size_t k = 0; k < b.areaLines.size(); ++k) {
            // The place holds the line index of each area line in the same order as the texts, so
            // k serves both.
            const std::size_t a = b.place.areaLines[k];
            const AreaRule rule(b.areaLines[k]);
            try {
                rule.newAreaName();
            } catch (const Error &) {
                tell(a, true,
                     "area line has " + std::to_string(rule.valueCount()) + " values: "
                         + std::to_string(kNewAreaName + 1)
                         + " needed to rename or insert (write an empty new name as \"\")");
            }
        }
    };

    for (std::size_t b = 0; b < file.blocks.size(); ++b) {
        if (b > 0)
            checkApplied(file.blocks[b - 1]);
        const RuleBlock &block = file.blocks[b];
        const std::size_t i = block.place.ruleLine;
        // As the run reads it: the progress line takes the first three values.
        try {
            ProgressLine(block.ruleValues, i, lines.size(), 0);
        } catch (const Error &) {
            tell(i, true, "rule line has " + std::to_string(block.ruleValues.size())
                              + " values: a run stops as soon as it reads it (" + std::to_string(kRuleOldTown + 1)
                              + " needed)");
        }
    }
    // The last block is only read, never applied. A data file normally ends
    // with a closing line for that reason; say so when the last block looks
    // like a real rule or has area lines.
    if (!file.blocks.empty()) {
        const RuleBlock &last = file.blocks.back();
        bool looksReal = !last.areaLines.empty();
        // A closing line such as END,END,END yields no date, raises here and so brings no warning
        // unless area lines follow it.
        try {
            ParseDate(ConversionEntry::fromValues(last.ruleValues).enforcementDate);
            looksReal = true;
        } catch (const Error &) {
        }
        if (looksReal)
            tell(last.place.ruleLine, false, "the last rule block is never applied: no rule line follows it");
    }
    if (!file.hasAppliedBlock())
        tell(0, true, "the file has no rule block that a run applies: it would convert nothing");
    return findings;
}

} // namespace mirvel
