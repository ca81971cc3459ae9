#pragma once
// Printing result rows: one JSON object per line (for programs), or an aligned
// table (for people). Texts are converted from CP932 to UTF-8.

#include "converter/engine/result_row.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mirvel::tool {

enum class ResultFormat {
    Table,
    Jsonl,
};

ResultFormat parseResultFormat(const std::optional<std::string> &value);

// {"row":"0","name":"…","old":[…],"new":[…],"date":"…","image":-1,"alternatives":[…]}
std::string resultRowJson(const ResultRow &row);

// JSON lines are written as rows arrive; a table is written by finish(),
// when the column widths are known.
class ResultPrinter
{
public:
    ResultPrinter(ResultFormat format, std::ostream &out);
    void add(const ResultRow &row);
    void finish();

private:
    ResultFormat m_format;
    std::ostream &m_out;
    std::vector<ResultRow> m_rows;
};

// Columns a UTF-8 text takes on a terminal: wide (East Asian) characters two.
std::size_t displayWidth(std::string_view utf8);

} // namespace mirvel::tool
