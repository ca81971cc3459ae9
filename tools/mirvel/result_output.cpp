/*
 * Turns address changes into terminal text, JSON lines or CSV, and parses the options that choose
 * between them. Row texts arrive as CP932 and are converted to UTF-8 for the table and JSON, while
 * the CSV writer is given its own encoding. ResultPrinter takes rows through add() and is closed
 * by finish(). CSV and JSON rows go to the stream as they come, but the table is held back until
 * finish(), because its column widths depend on the whole list.
 */
#include "result_output.h"

#include "cli.h"
#include "common/sjis.h"

#include <algorithm>
#include <array>

namespace mirvel::tool {
namespace {

// Converts to UTF-8 before escaping, because the second byte of a CP932 character can be 0x5C, the
// backslash; escaping the raw bytes would split such characters.
std::string jsonString(std::string_view cp932)
{
    const std::string utf8 = Cp932ToUtf8Lossy(cp932);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonArray(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ",";
        out += jsonString(items[i]);
    }
    return out + "]";
}

std::string utf8(std::string_view cp932)
{
    return Cp932ToUtf8Lossy(cp932);
}

} // namespace

ResultFormat parseResultFormat(const std::optional<std::string> &value)
{
    if (!value || *value == "table")
        return ResultFormat::Table;
    if (*value == "jsonl")
        return ResultFormat::Jsonl;
    if (*value == "csv")
        return ResultFormat::Csv;
    throw UsageError("unknown format: " + *value + " (table, jsonl or csv)");
}

// Without a value the answer is CP932 whatever the format, as only CSV output uses it. A given
// value is refused for other formats before its spelling is looked at.
CsvEncoding parseCsvEncoding(const std::optional<std::string> &value, ResultFormat format)
{
    if (!value)
        return CsvEncoding::Cp932;
    if (format != ResultFormat::Csv)
        throw UsageError("--encoding is for --format csv");
    if (*value == "cp932")
        return CsvEncoding::Cp932;
    if (*value == "utf-8")
        return CsvEncoding::Utf8;
    throw UsageError("unknown encoding: " + *value + " (cp932 or utf-8)");
}

// An absent option gives nullopt, not an error. "fit" is accepted, and named in the error text,
// only when withFit is set.
std::optional<ResultKind> parseOnly(const std::optional<std::string> &value, bool withFit)
{
    if (!value)
        return std::nullopt;
    if (*value == "alternatives")
        return ResultKind::Alternatives;
    if (*value == "check")
        return ResultKind::Check;
    if (withFit && *value == "fit")
        return ResultKind::FitProblems;
    throw UsageError("unknown --only: " + *value + (withFit ? " (alternatives, check or fit)" : " (alternatives or check)"));
}

// Assembled in CP932, since CountsText is joined in the same way, and converted to UTF-8 once at
// the end. Without review, 12 rows with 3 alternatives and 1 to check give "12 件 (候補あり 3 件・要確認 1
// 件)"; the last two counts appear only above zero.
std::string countsSummary(const ResultCounts &counts, bool review)
{
    std::string cp932 = std::to_string(counts.rows) + ToCp932(" 件 (");
    if (review) {
        cp932 += CountsText(counts);
    } else {
        cp932 += ToCp932("候補あり ") + std::to_string(counts.alternatives) + ToCp932(" 件・要確認 ")
                 + std::to_string(counts.check) + ToCp932(" 件");
        if (counts.unknownArea > 0)
            cp932 += ToCp932("・町域不明 ") + std::to_string(counts.unknownArea) + ToCp932(" 件");
        if (counts.notInList > 0)
            cp932 += ToCp932("・郵便番号データにない住所 ") + std::to_string(counts.notInList) + ToCp932(" 件");
    }
    return utf8(cp932 + ")");
}

std::string resultRowJson(const AddressChange &row)
{
    std::vector<std::string> alternatives;
    for (const AddressLines &a : row.alternatives)
        alternatives.push_back(CommaText(a));
    // Alternatives win over a check: a row with both gets 0, and its reasons still appear under
    // "check".
    const int image = row.hasAlternatives() ? 0 : row.toCheck() ? 1 : -1; // the window's picture
    // Each reason's JSON made once: a national list names one in most rows.
    static const auto reasonJson = [] {
        // Indexed by the enum's value, so the values in kCheckReasons must stay below the size of
        // that list.
        std::array<std::string, std::size(kCheckReasons)> json;
        for (const CheckReason reason : kCheckReasons)
            json[static_cast<std::size_t>(reason)] = "{\"reason\":\"" + std::string(CheckReasonName(reason))
                                                     + "\",\"text\":" + jsonString(CheckReasonText(reason)) + "}";
        return json;
    }();
    std::string check = "[";
    for (const CheckReason reason : row.reasons.list()) {
        // The opening bracket is already there, so a size above 1 means a reason precedes this
        // one.
        if (check.size() > 1)
            check += ",";
        check += reasonJson[static_cast<std::size_t>(reason)];
    }
    check += "]";
    // The row number is written as a JSON string, the image as a bare number.
    return "{\"row\":" + jsonString(std::to_string(row.custCode)) + ",\"name\":" + jsonString(row.name)
           + ",\"old\":" + jsonArray(std::vector<std::string>(row.oldLines.begin(), row.oldLines.end()))
           + ",\"new\":" + jsonArray(std::vector<std::string>(row.newLines.begin(), row.newLines.end())) + ",\"date\":" + jsonString(row.date)
           + ",\"image\":" + std::to_string(image) + ",\"alternatives\":" + jsonArray(alternatives)
           + ",\"check\":" + check + ",\"code\":" + jsonString(row.code) + "}";
}

// Counts terminal columns of UTF-8 text by decoding each code point. "行" is E8 A1 8C: the lead
// byte leaves 8, the next two make 0x221 and then 0x884C, so it takes 2 columns. A sequence cut
// off at the end is decoded from the bytes present.
std::size_t displayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else if (c >= 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xC0) {
            len = 2;
            cp = c & 0x1F;
        }
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        const bool halfWidthKana = cp >= 0xFF61 && cp <= 0xFF9F;
        // Everything from U+1100 up counts as two columns, including the marks ◆ and ▲; half-width
        // katakana is the exception.
        width += (cp >= 0x1100 && !halfWidthKana) ? 2 : 1;
    }
    return width;
}

ResultPrinter::ResultPrinter(ResultFormat format, std::ostream &out, CsvEncoding encoding, Flush flush)
    : m_format(format)
    , m_out(out)
    , m_csv(encoding)
    , m_flush(flush)
{
}

// Called from both add() and finish(); the flag keeps the start of the CSV from being written
// twice.
void ResultPrinter::startCsv()
{
    if (m_csvStarted)
        return;
    m_csvStarted = true;
    m_out << m_csv.start();
}

void ResultPrinter::add(const AddressChange &row)
{
    if (m_format == ResultFormat::Csv) {
        startCsv();
        m_out << m_csv.row(row);
        if (m_flush == Flush::EachRow)
            m_out.flush();
        return;
    }
    if (m_format == ResultFormat::Jsonl) {
        m_out << resultRowJson(row) << '\n';
        if (m_flush == Flush::EachRow)
            m_out.flush();
        return;
    }
    // The table keeps its own copy of the row until finish().
    m_rows.push_back(row);
}

// Call once, after the last add(): without it a table is never printed, and an empty CSV lacks its
// header.
void ResultPrinter::finish()
{
    if (m_format == ResultFormat::Csv) {
        // A list without rows is still a file with its header.
        startCsv();
        m_out.flush();
        return;
    }
    if (m_format == ResultFormat::Jsonl) {
        m_out.flush();
        return;
    }
    // Columns: row, date, mark, name, old address, new address. Lines of an
    // address are joined with " / " when there is more than one.
    auto address = [](const AddressLines &lines) {
        std::string out;
        for (const std::string &cp932 : lines) {
            const std::string line = utf8(cp932);
            if (line.empty())
                continue;
            if (!out.empty())
                out += " / ";
            out += line;
        }
        return out;
    };
    std::vector<std::array<std::string, 6>> table;
    // The header is row 0 of the table, so table row t belongs to m_rows[t - 1]. It also takes
    // part in the width calculation.
    table.push_back({"行", "日付", "", "名称", "旧 住所", "新 住所"});
    for (const AddressChange &r : m_rows) {
        const std::string mark = std::string(r.hasAlternatives() ? "◆" : "") + (r.toCheck() ? "▲" : "");
        table.push_back({std::to_string(r.custCode), utf8(r.date), mark, utf8(r.name), address(r.oldLines),
                         address(r.newLines)});
    }
    std::array<std::size_t, 6> widths{};
    for (const auto &cells : table)
        for (std::size_t c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(cells[c]));

    for (std::size_t t = 0; t < table.size(); ++t) {
        std::string line;
        for (std::size_t c = 0; c < 6; ++c) {
            line += table[t][c];
            // Pads by display width, not bytes, plus a gap of two. In a column 4 wide, "行" takes 2
            // and gets 4 spaces. The width is the column's maximum, so the unsigned subtraction
            // cannot wrap.
            if (c + 1 < 6)
                line += std::string(widths[c] - displayWidth(table[t][c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        m_out << line << '\n';
        if (t == 0)
            continue;
        const AddressChange &r = m_rows[t - 1];
        // Reasons and alternatives go under their row, indented to where the date column starts.
        // They are left out of the widths, so a long one does not stretch the table.
        if (r.toCheck())
            m_out << std::string(widths[0] + 2, ' ') << "要確認: " << utf8(CheckReasonsText(r.reasons, ToCp932(" / ")))
                  << '\n';
        for (std::size_t a = 0; a < r.alternatives.size(); ++a) {
            const std::string text = address(r.alternatives[a]);
            // The five spaces match the display width of "候補 ", keeping later numbers under the
            // first.
            m_out << std::string(widths[0] + 2, ' ') << (a == 0 ? "候補 " : "     ") << a + 1 << ": " << text
                  << '\n';
        }
    }
    m_out << m_rows.size() << " 件" << std::endl;
}

} // namespace mirvel::tool
