#pragma once
// Printing result rows: one JSON object per line (for programs), an aligned
// table (for people), or a spreadsheet file (result_csv.h). Texts of JSON and
// the table are converted from CP932 to UTF-8.

#include "converter/engine/result_csv.h"
#include "converter/pipeline/result_filter.h"
#include "converter/engine/address_change.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mirvel::tool {

enum class ResultFormat {
    Table,
    Jsonl,
    Csv,
};

ResultFormat parseResultFormat(const std::optional<std::string> &value);
// --encoding cp932|utf-8, for CSV only; code page 932 when not given.
CsvEncoding parseCsvEncoding(const std::optional<std::string> &value, ResultFormat format);

// --only alternatives|check|fit (`fit`: rows wrapped to fit the master's
// fields or that do not fit, for `convert` only); nothing: every row.
std::optional<ResultKind> parseOnly(const std::optional<std::string> &value, bool withFit);

// The summary line that ends a run on standard error (UTF-8), after "■結果: ":
// "2 件 (候補あり 1 件・要確認 0 件・…)"; `review` adds the user's and the
// fields' counts (convert), without it alternatives and check, and today's
// postal list's unknown areas and addresses when there are any (rewrite).
std::string countsSummary(const ResultCounts &counts, bool review);

// {"row":"0","name":"…","old":[…],"new":[…],"date":"…","image":-1,"alternatives":[…],
//  "check":[{"reason":"unknown-area","text":"新住所の町域は…"},…],"code":"…"}: `check` says why a
// person should look (CheckReasonName, CheckReasonText), empty for none; "code" the
// record's code in the master, or the code column of rewrite's input.
std::string resultRowJson(const AddressChange &row);

// JSON lines and CSV rows are written as rows arrive; a table is written by
// finish(), when the column widths are known.
class ResultPrinter
{
public:
    // Rows handed on at once (`rewrite`: a program on the other end of a pipe
    // may wait for each answer) or in the stream's blocks (`convert` prints a
    // finished list: one write a row cost a national list more than a second).
    enum class Flush {
        EachRow,
        InBlocks,
    };
    ResultPrinter(ResultFormat format, std::ostream &out, CsvEncoding encoding = CsvEncoding::Cp932,
                  Flush flush = Flush::EachRow);
    void add(const AddressChange &row);
    void finish();

private:
    void startCsv();

    ResultFormat m_format;
    std::ostream &m_out;
    ResultCsv m_csv;
    bool m_csvStarted = false;
    Flush m_flush;
    std::vector<AddressChange> m_rows;
};

// Columns a UTF-8 text takes on a terminal: wide (East Asian) characters two.
std::size_t displayWidth(std::string_view utf8);

} // namespace mirvel::tool
