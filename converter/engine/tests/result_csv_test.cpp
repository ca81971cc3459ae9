// The result list as CSV: the fields a spreadsheet program must read back as
// they were, byte for byte in code page 932 and as text in UTF-8.

#include "converter/engine/result_csv.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

AddressChange rowNamed(const std::string &name)
{
    AddressChange row;
    row.custCode = 7;
    row.name = name;
    row.oldLines[0] = ToCp932("愛知県甲郡乙町");
    row.newLines[0] = ToCp932("愛知県丙市乙町");
    row.date = "2005/04/01";
    return row;
}

TEST(ResultCsvTest, QuotesOnlyTheFieldsThatNeedIt)
{
    const ResultCsv csv(CsvEncoding::Cp932);
    const std::string rest = ToCp932(",愛知県甲郡乙町,,,愛知県丙市乙町,,,2005/04/01,,,\r\n");
    struct Case
    {
        std::string name;
        std::string field;
    } cases[] = {
        {ToCp932("山田"), ToCp932("山田")},
        {ToCp932("山田,太郎"), ToCp932("\"山田,太郎\"")},
        {ToCp932("\"株\"山田"), ToCp932("\"\"\"株\"\"山田\"")},
        {ToCp932("山田\r\n太郎"), ToCp932("\"山田\r\n太郎\"")},
        {ToCp932("山田\n太郎"), ToCp932("\"山田\n太郎\"")},
        {"", ""},
        // What a spreadsheet would run as a formula stays text.
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\r\n=1", "\"'\r\n=1\""},
        {ToCp932("山田=1"), ToCp932("山田=1")},
        // Trail bytes 0x5C and 0x7C are no separators: "ソ表" stays unquoted.
        {ToCp932("ソ表|"), ToCp932("ソ表|")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(csv.row(rowNamed(c.name)), "7," + c.field + rest) << Cp932ToUtf8Lossy(c.name);
}

TEST(ResultCsvTest, AlternativesStandOnePerLineInOneField)
{
    AddressChange row = rowNamed(ToCp932("山田"));
    row.alternatives = {{ToCp932("愛知県丙市乙町己１２３"), "", ""}, {ToCp932("愛知県丙市乙町庚１２３"), ToCp932("字 辰"), ""}};
    const std::string line = ResultCsv(CsvEncoding::Cp932).row(row);
    EXPECT_EQ(line.substr(line.find("2005/04/01,")),
              ToCp932("2005/04/01,\"愛知県丙市乙町己１２３,,\n愛知県丙市乙町庚１２３,\"\"字 辰\"\",\",,\r\n"));
}

// Why a row is to check stands in its own field, each reason in words.
TEST(ResultCsvTest, ReasonsToCheckStandInTheirOwnField)
{
    AddressChange row = rowNamed(ToCp932("山田"));
    row.reasons.set(CheckReason::UnknownArea);
    row.reasons.set(CheckReason::SeveralForms);
    const std::string line = ResultCsv(CsvEncoding::Utf8).row(row);
    EXPECT_EQ(line.substr(line.find("2005/04/01,")),
              "2005/04/01,,新住所の町域は今の郵便番号データにありません / "
              "今の郵便番号データに当てはまる書き方が複数あります。候補から選んでください,\r\n");
}

TEST(ResultCsvTest, HeaderAndEncodings)
{
    const std::string header =
        "行,名称,旧 住所１,旧 住所２,旧 住所３,新 住所１,新 住所２,新 住所３,日付,候補,要確認,顧客コード\r\n";
    EXPECT_EQ(ResultCsv(CsvEncoding::Cp932).start(), ToCp932(header));
    EXPECT_EQ(ResultCsv(CsvEncoding::Utf8).start(), "\xEF\xBB\xBF" + header);

    AddressChange row = rowNamed(ToCp932("表") + "\x81"); // a lead byte without its trail
    EXPECT_EQ(ResultCsv(CsvEncoding::Utf8).row(row),
              "7,表\xEF\xBF\xBD,愛知県甲郡乙町,,,愛知県丙市乙町,,,2005/04/01,,,\r\n");
    EXPECT_EQ(ResultCsv(CsvEncoding::Cp932).row(row).substr(0, 5), "7," + ToCp932("表") + "\x81");
}

// The record's own code closes the row, quoted and guarded like every field.
TEST(ResultCsvTest, TheRecordsCodeIsTheLastField)
{
    const struct
    {
        std::string code;
        std::string field;
    } cases[] = {{"K000035", "K000035"}, {"", ""}, {"=1+2", "'=1+2"}, {"A,B", "\"A,B\""}};
    for (const auto &c : cases) {
        AddressChange row = rowNamed(ToCp932("山田"));
        row.code = c.code;
        const std::string line = ResultCsv(CsvEncoding::Cp932).row(row);
        EXPECT_EQ(line.substr(line.find("2005/04/01,")), "2005/04/01,,," + c.field + "\r\n") << c.code;
    }
}

} // namespace
} // namespace mirvel
