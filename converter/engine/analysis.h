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
#include "rule_blocks.h"
#include "rules.h"

#include "common/progress_log.h"

#include <unordered_set>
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
    virtual void addAddressChange(AddressChange row) = 0;
    virtual std::size_t resultRowCount() const = 0;
    // The first panel of the status bar (CP932).
    virtual void setStatusText(const std::string &text) = 0;
    // When the reading loop ends with rows left alone because their address
    // lacks the county and the data file names the town for several places
    // (and no rule changed them): the "▲" line saying how many (CP932), for
    // the end of the progress log, and their codes in the order met.
    virtual void reportAmbiguousTowns(const std::string &logLine, const std::vector<std::string> &custCodes)
    {
        (void)logLine;
        (void)custCodes;
    }
};

struct AnalysisSettings
{
    std::string defaultPrefecture; // CP932; empty: none
    Date firstDate;
    Date lastDate;
    // The data file as messages name it (CP932); empty: "変換データ".
    std::string dataFileName = {};
};

// How a reading loop ended (the final steps tell "stopped" from "complete" by
// the host's abort flag, not by this).
enum class AnalysisEnd {
    EndOfFile,
    AbortConfirmed,
    Stopped,
};

// What the reading loop keeps across blocks about addresses without their county.
struct CountyLessTally
{
    AmbiguousTowns ambiguous;            // of the whole data file
    std::vector<std::string> leftCodes;  // left as ambiguous, in the order met
    // Hashed: `changed` takes every changed row of a national master.
    std::unordered_set<std::string> left;
    std::unordered_set<std::string> changed; // rows of any rule

    // The codes that were left as ambiguous and that no rule changed.
    std::vector<std::string> stillLeft() const;
};

// "▲郡名がなく同じ名前の町村が複数あるため変換しなかった住所: N 件" (CP932).
std::string AmbiguousTownsLogLine(std::size_t count);

// Runs the reading loop over `lines` (line 0, the header, is not read). A
// line the run cannot read raises its error with the file and the line
// appended: "… (CV_data.dat 12 行目)", the line counted as an editor does.
AnalysisEnd RunAnalysis(const std::vector<std::string> &lines, const AnalysisSettings &settings,
                        CandidateSource &source, AnalysisHost &host);
// The same over the blocks of a file already read.
AnalysisEnd RunAnalysis(const RuleBlocks &blocks, const AnalysisSettings &settings, CandidateSource &source,
                        AnalysisHost &host);

// Applies one rule block: the split rule line and the raw area lines in file
// order. Adds the result rows, stores the new addresses and refreshes the
// status-bar count. Without a tally, no town name counts as ambiguous.
void ApplyRuleBlock(const std::vector<std::string> &ruleValues, const std::vector<std::string> &areaLines,
                    const AnalysisSettings &settings, CandidateSource &source, AnalysisHost &host,
                    CountyLessTally *tally = nullptr, const BlockPlace *place = nullptr);

// The progress line shown when rule line `lineNumber` is read, or an empty
// text when this rule line leaves the last line as it is. `rulesBefore` is the
// number of rule lines read before it. Raises the list-index error for a rule
// line with fewer than three values.
std::string ProgressLine(const std::vector<std::string> &ruleValues, std::size_t lineNumber,
                         std::size_t lineCount, std::size_t rulesBefore);

// The address change of a record (its check flag included), or nothing when the
// rule changed nothing and offered no alternatives.
std::optional<AddressChange> MakeAddressChange(const ConversionEntry &entry, CandidateRecord record);

} // namespace mirvel
