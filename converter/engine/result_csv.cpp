#include "result_csv.h"

#include "common/sjis.h"

#include <array>

namespace mirvel {
namespace {

// The captions of the result list's columns, then the alternatives', the
// reasons to check, and the record's own code (added after the others: a
// reader of an older file finds its columns where they were).
constexpr std::array<std::string_view, 12> kHeader{
    "行", "名称", "旧 住所１", "旧 住所２", "旧 住所３", "新 住所１", "新 住所２", "新 住所３", "日付", "候補", "要確認", "顧客コード",
};

std::string quoted(std::string_view value)
{
    std::string text(value);
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

ResultCsv::ResultCsv(CsvEncoding encoding)
    : m_encoding(encoding)
{
}

std::string ResultCsv::start() const
{
    std::string out = m_encoding == CsvEncoding::Utf8 ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < kHeader.size(); ++i) {
        if (i)
            out += ',';
        out += quoted(m_encoding == CsvEncoding::Utf8 ? std::string(kHeader[i]) : Utf8ToCp932(kHeader[i]));
    }
    return out + "\r\n";
}

std::string ResultCsv::field(std::string_view cp932) const
{
    // Row texts are the product file's bytes: a byte that does not decode
    // stays as it is in a code page 932 file and becomes U+FFFD in UTF-8.
    return quoted(m_encoding == CsvEncoding::Utf8 ? Cp932ToUtf8Lossy(cp932) : std::string(cp932));
}

std::string ResultCsv::row(const AddressChange &r) const
{
    std::string alternatives;
    for (std::size_t i = 0; i < r.alternatives.size(); ++i) {
        if (i)
            alternatives += '\n';
        alternatives += CommaText(r.alternatives[i]);
    }
    std::string out = field(std::to_string(r.custCode)) + ',' + field(r.name);
    for (const std::string &line : r.oldLines)
        out += ',' + field(line);
    for (const std::string &line : r.newLines)
        out += ',' + field(line);
    return out + ',' + field(r.date) + ',' + field(alternatives) + ','
           + field(CheckReasonsText(r.reasons, " / ")) + ',' + field(r.code) + "\r\n";
}

} // namespace mirvel
