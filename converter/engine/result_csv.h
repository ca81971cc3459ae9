#pragma once
// The result list as a spreadsheet file: one header row with the list's column
// captions and three more, "候補", "要確認" and "顧客コード" (the record's code in
// the master, empty where none was read), then one row per result row in list
// order. Fields are quoted as RFC 4180 asks (a field holding a comma, a double
// quote or a line break is put in double quotes, inner quotes doubled);
// records end with CR LF. The spreadsheet programs of the offices read code
// page 932; UTF-8 files start with a byte-order mark so that they know.
//
// 行,名称,旧 住所１,旧 住所２,旧 住所３,新 住所１,新 住所２,新 住所３,日付,候補,要確認,顧客コード
// 0,山田,愛知県甲郡乙町大字戊１２３,,,愛知県丙市乙町己１２３,,,2005/04/01,"愛知県丙市乙町己１２３,,
// 愛知県丙市乙町庚１２３,,",,K000001
// 1,佐藤,愛知県丙市あいう５,,,愛知県丙市あいう５,,,,,この住所は今の郵便番号データにありません,K000002
//
// A field that a spreadsheet program would take for a formula (its first
// character "=", "+", "-", "@", TAB or CR) starts with an apostrophe, which
// those programs show as plain text and hide: a name from the product file
// never runs as a formula on the office's computer.
//
// The 候補 field holds the row's alternatives as its context menu shows them,
// each the comma text of its three lines, one per line (LF) in list order;
// the 要確認 field why a person should look at the row (CheckReasonText),
// several reasons joined by " / ", empty for none.

#include "converter/engine/address_change.h"

#include <string>
#include <string_view>

namespace mirvel {

enum class CsvEncoding {
    Cp932,
    Utf8,
};

class ResultCsv
{
public:
    explicit ResultCsv(CsvEncoding encoding);

    // The byte-order mark (UTF-8) and the header row.
    std::string start() const;
    std::string row(const AddressChange &row) const;

private:
    std::string field(std::string_view cp932) const;

    CsvEncoding m_encoding;
};

} // namespace mirvel
