#pragma once
// The analysis of a conversion run: the reading loop over the lines of the
// conversion data file and the application of each rule block. It knows
// neither windows nor databases: candidates come from a CandidateSource, and
// progress, questions and result rows go to an AnalysisHost.
//
// Errors (a bad date, a short line, a failing source) are raised; whoever runs
// the analysis owns the final steps that follow it in every case.

#include "address_change.h"
#include "rewrite.h"
#include "rules.h"

#include "common/progress_log.h"

#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// Where the candidates of a rule come from and where new addresses go: the
// work database in the converter, an in-memory table in the tools.
class CandidateSource
{
public:
    virtual ~CandidateSource() = default;

    // The rows whose three address lines joined contain `prefecture` and
    // `oldTown`, each beginning on a character boundary (an empty text matches
    // every row). `oldCity` is passed along but does not narrow the result.
    virtual std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                                       std::string_view oldTown)
        = 0;

    // Stores the new address of the row `custCode`, committed at once so that
    // later searches see it.
    virtual void storeNewAddress(const std::string &custCode, const AddressLines &newLines) = 0;
};

// What the analysis asks of its window (or of a tool standing in for it).
class AnalysisHost
{
public:
    virtual ~AnalysisHost() = default;

    // Lets pending window messages run, so that Abort and the close query reach the run.
    virtual void letMessagesRun() = 0;
    virtual bool abortRequested() const = 0;
    virtual void clearAbortRequested() = 0;
    virtual bool analysisStopped() const = 0;
    // The confirmation "中断しますか?" with Yes and No; true for Yes.
    virtual bool confirmAbort() = 0;
    // Where the run says how far it got.
    virtual ProgressLog &progressLog() = 0;
    virtual void addResultRow(AddressChange row) = 0;
    virtual std::size_t resultRowCount() const = 0;
    // The first panel of the status bar (CP932).
    virtual void setStatusText(const std::string &text) = 0;
};

struct AnalysisSettings
{
    std::string defaultPrefecture; // CP932; empty: none
    Date firstDate;
    Date lastDate;
};

// How a reading loop ended (the final steps tell "stopped" from "complete" by
// the host's abort flag, not by this).
enum class AnalysisEnd {
    EndOfFile,
    AbortConfirmed,
    Stopped,
};

// Runs the reading loop over `lines` (line 0, the header, is not read).
AnalysisEnd RunAnalysis(const std::vector<std::string> &lines, const AnalysisSettings &settings,
                        CandidateSource &source, AnalysisHost &host);

// Applies one rule block: the split rule line and the raw area lines in file
// order. Adds the result rows, stores the new addresses and refreshes the
// status-bar count.
void ApplyRuleBlock(const std::vector<std::string> &ruleValues, const std::vector<std::string> &areaLines,
                    const AnalysisSettings &settings, CandidateSource &source, AnalysisHost &host);

// The progress line shown when rule line `lineNumber` is read, or an empty
// text when this rule line leaves the last line as it is. `rulesBefore` is the
// number of rule lines read before it. Raises the list-index error for a rule
// line with fewer than three values.
std::string ProgressLine(const std::vector<std::string> &ruleValues, std::size_t lineNumber,
                         std::size_t lineCount, std::size_t rulesBefore);

// The result row of a record (its check flag included), or nothing when the
// rule changed nothing and offered no alternatives.
std::optional<AddressChange> MakeResultRow(const ConversionEntry &entry, CandidateRecord record);

} // namespace mirvel
