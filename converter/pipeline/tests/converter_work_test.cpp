#include "converter/pipeline/converter_work.h"

#include "common/sjis.h"
#include "converter/workdb/tests/test_support.h"
#include "product_files.h"
#include "recording_window.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using test::ProductRecord;
using Lines = std::vector<std::string>;

// One converter's work on real record files and a fresh copy of the work database.
class ConverterWorkTest : public testing::Test
{
protected:
    ConverterWorkTest()
    {
        m_database.Configure(m_copy.directory(), DeploymentSettings{});
        m_database.setDatabaseFile(m_copy.file());
        m_database.setServer("");
        m_database.setDatabasePassword("masterkey");
        m_settings.FirstDate = std::chrono::year{2003} / 4 / 1;
        m_settings.LastDate = std::chrono::year{2026} / 12 / 1;
    }

    ConverterWork &work(const std::string &conversionDataUtf8)
    {
        m_work = std::make_unique<ConverterWork>(m_window, m_settings, m_database, m_files.registry(),
                                                 ConversionDataSource{m_files.conversionData(conversionDataUtf8), 0xA5});
        return *m_work;
    }

    // The rows as "caption|name|old1|old2|old3|new1|new2|new3|date|image|alternatives…".
    Lines rows() const
    {
        Lines out;
        for (const ResultRow &r : m_window.rows) {
            std::string line = r.caption;
            for (const auto &s : r.subItems)
                line += "|" + Cp932ToUtf8Lossy(s);
            line += "|" + std::to_string(r.imageIndex);
            for (const auto &a : r.alternatives)
                line += "|" + Cp932ToUtf8Lossy(a);
            out.push_back(line);
        }
        return out;
    }

    // CITY, TOWN and ADDRESS of every row of CUSTOMERS, in CUSTCODE order.
    Lines storedAddresses()
    {
        m_database.Connect();
        Lines out;
        for (const CandidateRow &r : m_database.SearchCandidates("", "", ""))
            out.push_back(Cp932ToUtf8Lossy(r.city + "|" + r.town + "|" + r.address));
        m_database.Disconnect();
        return out;
    }

    test::ProductFiles m_files;
    test::DatabaseCopy m_copy;
    WorkDatabase m_database;
    ConversionSettings m_settings = ConversionSettings::withDefaults(Today());
    test::RecordingWindow m_window;
    std::unique_ptr<ConverterWork> m_work;
};

const char *kWorkedExample = "CV,2025.1\n"
                             "某県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n"
                             "#D,戊,己\n"
                             "END,END,END\n";

TEST_F(ConverterWorkTest, WorkedExampleThroughTheWholeRun)
{
    m_files.writeCustomers({{"C0000002", "山田", {"某県甲郡乙町大字戊１２３", "", ""}},
                            {"C0000001", "佐藤", {"某県丙市", "乙町", ""}},
                            {"C0000003", "鈴木", {"他県甲郡", "", ""}}});
    ConverterWork &w = work(kWorkedExample);
    ASSERT_TRUE(w.openConfirmed());
    w.convert();

    // Key order numbers the rows: C0000001 is row 0.
    EXPECT_EQ(rows(), (Lines{"1|山田|某県甲郡乙町大字戊１２３|||某県丙市乙町己１２３|||2005/04/01|-1"}));
    EXPECT_EQ(m_window.logText(),
              (Lines{"■データベース接続完了", "■データの読み込み完了", "■コンバートの準備が完了しました。",
                     "■変換データ読み込み完了", "■データ解析完了", "■データベース切断完了"}));
    EXPECT_EQ(m_window.status, "1 件");
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Convert));
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Load));
    EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Abort));
    EXPECT_TRUE(w.flags().analysisStopped);
    EXPECT_FALSE(w.flags().resultsSaved);
    EXPECT_EQ(storedAddresses(), (Lines{"某県丙市|乙町|", "某県丙市乙町己１２３||", "他県甲郡||"}));
}

TEST_F(ConverterWorkTest, TwoRulesOnOneAddressAndTheDateRange)
{
    m_files.writeCustomers({{"A", "田中", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
                            {"B", "林", {"稲武町２", "", ""}}});
    m_settings.DefaultPrefecture = Sjis("愛知県");
    m_settings.LastDate = std::chrono::year{2005} / 4 / 1;
    work("h,1\n"
         "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n"
         "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01,#B\n"
         "愛知県,豊田市,稲武町,新市,稲武町,2005/04/02\n" // a day after the last date
         "END,END,END\n")
        .convert();
    EXPECT_EQ(rows(), (Lines{"0|田中|愛知県北設楽郡稲武町大字黒田１|||愛知県東加茂郡稲武町大字黒田１|||2003/10/01|-1",
                             "0|田中|愛知県東加茂郡稲武町大字黒田１|||愛知県豊田市稲武町黒田１|||2005/04/01|-1"}));
    EXPECT_EQ(storedAddresses(), (Lines{"愛知県豊田市稲武町黒田１||", "稲武町２||"}));
}

TEST_F(ConverterWorkTest, ShortcutListsTheSameRows)
{
    std::vector<ProductRecord> records;
    const char *forms[] = {"某県甲郡乙町大字戊", "甲郡乙町字戊", "某県他郡丁村大字戊", "某県丙市乙町戊", "髙橋町"};
    for (int i = 0; i < 40; ++i)
        records.push_back({"K" + std::to_string(100 + i), "客", {forms[i % 5] + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    const char *data = "h,1\n"
                       "某県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n#B,戊,己\n#B,戊,庚\n"
                       "某県,他郡,丁村,丙市,丁町,2005/04/01,#C\n"
                       "無県,無郡,無町,有市,有町,2005/04/01\n"
                       "某県,丙市,乙町,丙市,乙町,2006/01/01\n#,戊,辛\n"
                       "END,END,END\n";
    work(data).setSearchShortcut(false);
    m_work->convert();
    const Lines without = rows();
    const Lines storedWithout = storedAddresses();

    m_window.rows.clear();
    work(data).convert();
    EXPECT_EQ(rows(), without);
    EXPECT_EQ(storedAddresses(), storedWithout);
    EXPECT_GE(m_work->searchesSkipped(), 1u);
    EXPECT_GT(without.size(), 20u);
}

} // namespace
} // namespace mirvel
