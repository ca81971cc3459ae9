// The program's conversion data, made by `mirvel cvdata build` from the merger
// list and today's postal towns in data/, tried on real rows of the list; and
// the data tools refusing what is no conversion data file.

#include "common/sjis.h"
#include "common/tests/test_directory.h"
#include "converter/cvdata/area_renames.h"
#include "converter/cvdata/conversion_data_build.h"
#include "converter/cvdata/merger_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using mirvel::cvdata::BuildConversionData;
using mirvel::cvdata::CvdataBuildOptions;
using mirvel::cvdata::ReadListDate;

const fs::path Source = MIRVEL_SOURCE_DIR;

class CvdataBuildTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = mirvel::test::FreshTestDirectory("cvdata-build");
        m_programDir = std::getenv("MIRVEL_PROGRAM_DIR");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path file(const std::string &name) const { return m_dir / name; }
    void write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const fs::path &path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int run(const std::string &args, const std::string &input = "")
    {
        write("stdin", input);
        const std::string command = "MIRVEL_DATA_KEY=0xA5 " + (m_programDir / "mirvel").string() + " " + args + " <"
                                    + file("stdin").string() + " >" + file("stdout").string() + " 2>"
                                    + file("stderr").string();
        const int status = std::system(command.c_str());
        out = read(file("stdout"));
        err = read(file("stderr"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path shippedData() const { return m_programDir / "data" / "CV_data.dat"; }

    // Runs the addresses (one a line) through the shipped data over `range`
    // and gives the last new line 1 of each address that changed: the rules
    // alone, without today's postal list's choice of form or its judging of
    // the addresses no rule changed (tested with the engine and the tools).
    std::map<int, std::string> rewrite(const std::vector<std::string> &addresses,
                                       const std::string &range = "--from 2003/01/01 --to 2019/12/31")
    {
        std::string input;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            input += 'C';
            input += std::to_string(i);
            input += "\tname\t";
            input += addresses[i];
            input += '\n';
        }
        EXPECT_EQ(run("rewrite --format jsonl --no-postal --conversion-data " + shippedData().string() + " " + range, input),
                  0)
            << err;
        std::map<int, std::string> last;
        std::istringstream rows(out);
        for (std::string row; std::getline(rows, row);) {
            const auto id = row.find("\"row\":\"");
            const auto fresh = row.find("\"new\":[\"");
            if (id == std::string::npos || fresh == std::string::npos)
                continue;
            const int n = std::stoi(row.substr(id + 7));
            const auto begin = fresh + 8;
            last[n] = row.substr(begin, row.find('"', begin) - begin);
        }
        return last;
    }

    fs::path m_dir;
    fs::path m_programDir;
    std::string out;
    std::string err;
};

TEST(ListDate, ReadsTheFormsOfTheListAndNothingElse)
{
    const struct
    {
        const char *text;
        const char *date; // empty: not read
    } cases[] = {
        {"平成17年4月1日", "2005/04/01"},
        {"平成15年10月1", "2003/10/01"}, // 日 missing in the list, still a whole date
        {"2019年5月1日", "2019/05/01"},
        {"令和元年5月1日", "2019/05/01"},
        {"令和2年1月1日", "2020/01/01"},
        {"平成17年2月30日", ""},
        {"平成17年4月", ""},
        {"平成17年4月1日頃", ""},
        {"昭和60年4月1日", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        const auto date = ReadListDate(c.text);
        EXPECT_EQ(date ? date->toString() : "", c.date) << c.text;
    }
}

TEST_F(CvdataBuildTest, RowsItCannotReadAreListedNotGuessed)
{
    fs::create_directories(file("list"));
    write("list/a.csv", "\"都道府県\",\"変更前\",\"変更後\",\"変更日\",\"典拠\"\n"
                        "\"甲県\",\"乙郡丙町\",\"丁市\",\"平成17年4月\",\"x\"\n"
                        "\"甲県\",\"乙郡戊町（一部）\",\"丁市\",\"平成17年4月1日\",\"x\"\n"
                        "\"甲県\",\"乙郡己町\",\"丁市\",\"平成17年4月1日\",\"x\"\n"
                        "\"甲県\",\"乙郡己町\",\"丁市\",\"平成17年4月1日\",\"x\"\n"
                        "\"甲県\",\"乙郡庚村\",\"乙郡庚村\",\"平成17年4月1日\",\"x\"\n"
                        "\"甲県\",\"乙郡𠮷村\",\"丁市\",\"平成17年4月1日\",\"x\"\n");
    write("towns.tsv", "# a postal list\n甲県\t丁市\t己町一\n");
    CvdataBuildOptions options;
    options.mergers = file("list");
    options.postal = file("towns.tsv");
    const auto built = BuildConversionData(options);
    ASSERT_EQ(built.skipped.size(), 5u);
    EXPECT_NE(built.skipped[0].find("a.csv:2: the date \"平成17年4月\""), std::string::npos) << built.skipped[0];
    EXPECT_NE(built.skipped[1].find("a.csv:3: the note \"一部\""), std::string::npos) << built.skipped[1];
    EXPECT_NE(built.skipped[2].find("the same merger again"), std::string::npos) << built.skipped[2];
    EXPECT_NE(built.skipped[3].find("the new name is the old name"), std::string::npos) << built.skipped[3];
    EXPECT_NE(built.skipped[4].find("a.csv:7: \"乙郡𠮷村\" holds a character that code page 932 cannot write"),
              std::string::npos)
        << built.skipped[4];
    EXPECT_EQ(built.rules, 1u);
    EXPECT_NE(mirvel::Cp932ToUtf8(built.text).find("\r\n甲県,乙郡,己町,丁市,己町,2005/04/01\r\n"), std::string::npos)
        << mirvel::Cp932ToUtf8(built.text);
    EXPECT_EQ(built.version, "2005.04 市町村合併");
}

// A rule whose old town's name stands inside a municipality of today
// (球磨郡上村 in 球磨郡水上村, 上村 also an area of 湯前町) gets the name of that
// municipality as an exclusion word; an address of its own still converts.
TEST_F(CvdataBuildTest, TodaysAddressesStayAsTheyAre)
{
    fs::create_directories(file("list"));
    write("list/kumamoto.csv", "\"都道府県\",\"変更前\",\"変更後\",\"変更日\",\"典拠\"\n"
                               "\"熊本県\",\"球磨郡上村\",\"球磨郡あさぎり町\",\"平成15年4月1日\",\"x\"\n");
    write("towns.tsv", "# a postal list\n"
                       "熊本県\t球磨郡あさぎり町\t上北\n"
                       "熊本県\t球磨郡あさぎり町\t上南\n"
                       "熊本県\t球磨郡水上村\t岩野\n"
                       "熊本県\t球磨郡湯前町\t上村\n");
    CvdataBuildOptions options;
    options.mergers = file("list");
    options.postal = file("towns.tsv");
    const auto built = BuildConversionData(options);
    EXPECT_EQ(built.changedCurrentAddresses, std::vector<std::string>{});
    EXPECT_EQ(built.currentAddresses, 8u);
    EXPECT_NE(mirvel::Cp932ToUtf8(built.text).find("熊本県,球磨郡,上村,球磨郡,あさぎり町上,2003/04/01,,,水上村,湯前町\r\n"),
              std::string::npos)
        << mirvel::Cp932ToUtf8(built.text);
    for (const auto &m : built.mergers)
        EXPECT_EQ(m.problem, "") << m.address;
}

// What the builder refuses before it writes anything: lists in another
// encoding or without their column names, an output that is one of its
// inputs, a list far larger than a real one; and the cause of a failed write.
TEST_F(CvdataBuildTest, InputsAreCheckedBeforeAnythingIsWritten)
{
    const std::string header = "\"都道府県\",\"変更前\",\"変更後\",\"変更日\",\"典拠\"\n";
    const std::string row = "\"愛知県\",\"幡豆郡一色町\",\"西尾市\",\"平成23年4月1日\",\"x\"\n";
    const std::string towns = "# a postal list\n愛知県\t西尾市\t一色町松木島\n";
    std::string manyRows = header;
    for (int i = 0; i < 10001; ++i)
        manyRows += row;
    const struct
    {
        const char *what;
        std::string csv;
        std::string postal;
        const char *out;  // relative to the test folder
        const char *error; // in the output
    } cases[] = {
        {"a merger list in Shift-JIS", mirvel::Utf8ToCp932(header + row), towns, "out.dat",
         "a.csv:1: the list is in Shift-JIS (CP932), not UTF-8"},
        {"a postal list in Shift-JIS", header + row, mirvel::Utf8ToCp932(towns), "out.dat",
         "towns.tsv:2: the list is in Shift-JIS (CP932), not UTF-8"},
        {"a merger list without its column names", row + row, towns, "out.dat",
         "a.csv:1: the first row must name the columns 都道府県,変更前,変更後,変更日"},
        {"a broken gzip file", header + row, "\x1f\x8b\x08\x00garbage", "out.dat", "is not a readable gzip file"},
        {"more rows than any real list", manyRows, towns, "out.dat", "more than 10000 merger rows"},
        {"the output is the postal list", header + row, towns, "towns.tsv", "names an input of the build"},
        {"the output is a merger list", header + row, towns, "list/a.csv", "names an input of the build"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file("list"));
        fs::create_directories(file("list"));
        write("list/a.csv", c.csv);
        write("towns.tsv", c.postal);
        fs::remove(file("out.dat"));
        EXPECT_EQ(run("cvdata build --mergers " + file("list").string() + " --postal " + file("towns.tsv").string()
                      + " --out " + file(c.out).string()),
                  1);
        EXPECT_NE((out + err).find(c.error), std::string::npos) << out << err;
        EXPECT_FALSE(fs::exists(file("out.dat")));
        EXPECT_EQ(read(file("list/a.csv")), c.csv);
        EXPECT_EQ(read(file("towns.tsv")), c.postal);
    }

    // The same lists in UTF-8 build.
    write("list/a.csv", header + row);
    write("towns.tsv", towns);
    EXPECT_EQ(run("cvdata build --mergers " + file("list").string() + " --postal " + file("towns.tsv").string()
                  + " --out " + file("out.dat").string()),
              0)
        << out << err;

    // A write that fails says why.
    fs::create_directories(file("folder"));
    EXPECT_EQ(run("cvdata unpack " + file("out.dat").string() + " " + file("folder").string()), 1);
    EXPECT_NE(err.find("it is a directory"), std::string::npos) << err;
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(run("cvdata unpack " + file("out.dat").string() + " /dev/full"), 1);
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    }
}

// A small city whose wards were reorganised: the postal list of 2022 and
// today's, joined on the code, give the rules, dated by the table; 北区 is
// inside 浜北区 and its towns went to two new wards.
class LaterChangesTest : public CvdataBuildTest
{
protected:
    void SetUp() override
    {
        CvdataBuildTest::SetUp();
        fs::create_directories(file("list"));
        fs::create_directories(file("codes"));
        write("list/shizuoka.csv", "\"都道府県\",\"変更前\",\"変更後\",\"変更日\",\"典拠\"\n"
                                   "\"静岡県\",\"浜北市\",\"浜松市\",\"平成17年7月1日\",\"x\"\n");
        // code, ward in 2022, ward today, town
        const char *rows[][4] = {
            {"4300001", "南区", "中央区", "三和町"},   {"4300002", "中区", "中央区", "上島"},
            {"4330001", "北区", "中央区", "三幸町"},   {"4310001", "北区", "浜名区", "細江町小野"},
            {"4310002", "北区", "浜名区", "新三幸町"}, {"4340001", "浜北区", "浜名区", "堀谷"},
            {"4340002", "浜北区", "浜名区", "上島"},   {"4310003", "天竜区", "天竜区", "二俣町"},
        };
        std::string before = "# 2022\n", today = "# today\n", towns = "# today\n";
        for (const auto &r : rows) {
            before += std::string(r[0]) + "\t静岡県\t浜松市" + r[1] + "\t" + r[3] + "\n";
            today += std::string(r[0]) + "\t静岡県\t浜松市" + r[2] + "\t" + r[3] + "\n";
            towns += std::string("静岡県\t浜松市") + r[2] + "\t" + r[3] + "\n";
        }
        write("codes/codes-2022-05.tsv", before);
        write("codes/codes-2025-09.tsv", today);
        write("towns.tsv", towns);
        writeChanges(true);
    }
    void writeChanges(bool withChange)
    {
        write("changes.tsv", std::string("# kind\tprefecture\tmunicipality\tdate\twhat\n"
                                         "wards\t静岡県\t浜松市\t2007/04/01\t7 区\n")
                                 + (withChange ? "change\t静岡県\t浜松市\t2024/01/01\t再編\n" : ""));
    }
    CvdataBuildOptions options() const
    {
        CvdataBuildOptions o;
        o.mergers = file("list");
        o.postal = file("towns.tsv");
        o.codes = file("codes");
        o.changes = file("changes.tsv");
        return o;
    }
};

TEST_F(LaterChangesTest, WardsOfTheJoinBecomeDatedRules)
{
    const auto built = BuildConversionData(options());
    const std::string text = mirvel::Cp932ToUtf8(built.text);
    // 浜北区 before 北区, which keeps out of it and of the town that went to
    // 中央区 (三幸町, written with its ward as 新三幸町 holds it).
    const std::vector<std::string> lines = {
        "静岡県,浜松市,浜北区,浜松市,浜名区,2024/01/01\r\n",
        "静岡県,浜松市,北区,浜松市,浜名区,2024/01/01,,,北区三幸町,浜北区\r\n",
        "静岡県,浜松市,北区,浜松市,中央区,2024/01/01,,,浜北区\r\n",
        "静岡県,,浜松市,,浜松市,2007/04/01,,,中区,中央区,北区,南区,天竜区,浜北区,浜名区\r\n",
        "#,細江町小野,浜名区細江町小野,,大字\r\n",
        "#,上島,上島,,大字\r\n#,上島,中央区上島,,大字\r\n#,上島,浜名区上島,,大字\r\n",
    };
    std::size_t at = 0;
    for (const auto &line : lines) {
        const auto found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << text;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(built.version, "2024.01 市町村合併");

    ASSERT_EQ(built.codeChecks.size(), 1u);
    const auto &codes = built.codeChecks.front();
    EXPECT_EQ(codes.changed, 7u);
    EXPECT_EQ(codes.addresses, 14u); // as written and without the prefecture: no county here
    EXPECT_EQ(codes.converted, 14u);
    EXPECT_EQ(codes.wrong, std::vector<std::string>{});
    ASSERT_EQ(built.wardChecks.size(), 1u);
    EXPECT_EQ(built.wardChecks[0].oneWard, 6u);
    EXPECT_EQ(built.wardChecks[0].oneWardRight, 6u);
    EXPECT_EQ(built.wardChecks[0].severalWards, 1u);
    EXPECT_EQ(built.wardChecks[0].severalOffered, 1u);
    EXPECT_EQ(built.changedCurrentAddresses, std::vector<std::string>{});
    EXPECT_EQ(built.laterProblems, std::vector<std::string>{});
}

// A change that the join shows and the table does not date is no rule: the
// build names it and fails, and its addresses are named as not converting.
TEST_F(LaterChangesTest, AnUndatedChangeFailsTheBuild)
{
    writeChanges(false);
    const auto built = BuildConversionData(options());
    ASSERT_EQ(built.laterProblems.size(), 4u); // 中区, 北区, 南区, 浜北区
    EXPECT_NE(built.laterProblems[0].find("静岡県浜松市中区 became 浜松市中央区 after codes-2022-05.tsv"),
              std::string::npos)
        << built.laterProblems[0];
    ASSERT_EQ(built.codeChecks.size(), 1u);
    EXPECT_EQ(built.codeChecks[0].wrong.size(), 14u);
    EXPECT_EQ(run("cvdata build --mergers " + file("list").string() + " --postal " + file("towns.tsv").string()
                  + " --codes " + file("codes").string() + " --changes " + file("changes.tsv").string() + " --out "
                  + file("out.dat").string()),
              1);
    EXPECT_NE(out.find("later change not derived: 静岡県浜松市中区"), std::string::npos) << out;
    EXPECT_NE(out.find("code does not convert codes-2022-05.tsv: 4300002 静岡県浜松市中区上島1 -> "
                       "静岡県浜松市中区上島1, not 静岡県浜松市中央区上島1"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(file("out.dat")));
}

// The lists with codes and the table of dates are checked as the other lists.
TEST_F(LaterChangesTest, CodeListsAndDatesAreChecked)
{
    const struct
    {
        const char *what;
        const char *name;  // in the test folder
        std::string bytes;
        const char *error;
    } cases[] = {
        {"a code of six digits", "codes/codes-2025-09.tsv", "# today\n430001\t静岡県\t浜松市中央区\t三和町\n",
         "codes-2025-09.tsv:2: not code TAB prefecture TAB municipality TAB town"},
        {"a list of codes in Shift-JIS", "codes/codes-2025-09.tsv",
         mirvel::Utf8ToCp932("# today\n4300001\t静岡県\t浜松市中央区\t三和町\n"), "not UTF-8"},
        {"a date that is none", "changes.tsv", "change\t静岡県\t浜松市\t2024/02/30\t再編\n",
         "changes.tsv:1: the date is not YYYY/MM/DD"},
        {"a kind it does not know", "changes.tsv", "merger\t静岡県\t浜松市\t2024/01/01\t再編\n",
         "changes.tsv:1: the kind is \"wards\", \"change\" or \"areas\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write(c.name, c.bytes);
        EXPECT_THROW(
            {
                try {
                    BuildConversionData(options());
                } catch (const std::runtime_error &e) {
                    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                    throw;
                }
            },
            std::runtime_error);
    }
    // One list with codes is no join; either option alone is a usage error.
    SetUp();
    fs::remove(file("codes/codes-2022-05.tsv"));
    EXPECT_THROW(BuildConversionData(options()), std::runtime_error);
    EXPECT_EQ(run("cvdata build --mergers " + file("list").string() + " --postal " + file("towns.tsv").string()
                  + " --codes " + file("codes").string() + " --out " + file("out.dat").string()),
              2);
    EXPECT_NE(err.find("--codes DIR and --changes FILE go together"), std::string::npos) << err;
}

// Areas renamed inside a municipality that kept its name, one class each,
// in three tiny lists joined on the code: each becomes an area line dated by
// the first list that shows the new form (or the table), and the old address
// converts; a building's floor is a named exception; a merger rule that keeps
// the old town's name in front of an area today's list writes without it
// (盛岡市玉山渋民) gets a line that drops it.
class AreaRenamesTest : public CvdataBuildTest
{
protected:
    void SetUp() override
    {
        CvdataBuildTest::SetUp();
        fs::create_directories(file("list"));
        fs::create_directories(file("codes"));
        write("list/iwate.csv", "\"都道府県\",\"変更前\",\"変更後\",\"変更日\",\"典拠\"\n"
                                "\"岩手県\",\"岩手郡玉山村\",\"盛岡市\",\"平成18年1月10日\",\"x\"\n");
        writeLists({});
        write("changes.tsv", "# kind\tprefecture\tmunicipality\tdate\twhat\n"
                             "areas\t北海道\t標津郡中標津町\t2019/04/01\t条を算用数字で\n");
    }
    // code, prefecture, municipality, the town in 2018, 2022 and today
    using Row = std::array<const char *, 6>;
    void writeLists(const std::vector<Row> &more)
    {
        std::vector<Row> rows = {
            {"0230001", "岩手県", "奥州市", "水沢区卸町", "水沢卸町", "水沢卸町"},
            {"0230003", "岩手県", "奥州市", "水沢区佐倉河", "水沢佐倉河", "水沢佐倉河"},
            {"0861023", "北海道", "標津郡中標津町", "東二十三条北", "東２３条北", "東２３条北"},
            {"9995312", "山形県", "最上郡真室川町", "釜淵", "釜淵", "釜渕"},
            {"5970001", "大阪府", "貝塚市", "中", "中町", "中町"},
            {"5970002", "大阪府", "貝塚市", "中央", "中央", "中央"},
            {"5970003", "大阪府", "貝塚市", "田中", "田中", "田中"},
            {"1636001", "東京都", "新宿区", "西新宿小田急第一生命ビル１階", "西新宿新宿第一生命ビルディング１階",
             "西新宿新宿第一生命ビルディング１階"},
            {"0200001", "岩手県", "盛岡市", "上米内", "上米内", "上米内"},
            {"0200202", "岩手県", "盛岡市", "玉山", "玉山", "玉山"},
            {"0284121", "岩手県", "盛岡市", "玉山永井", "玉山永井", "玉山永井"},
            {"0284132", "岩手県", "盛岡市", "渋民", "渋民", "渋民"},
        };
        rows.insert(rows.end(), more.begin(), more.end());
        const char *names[] = {"codes/codes-2018-02.tsv", "codes/codes-2022-05.tsv", "codes/codes-2025-09.tsv"};
        std::string towns = "# today\n";
        for (int list = 0; list < 3; ++list) {
            std::string text = "# a list\n";
            for (const Row &r : rows)
                text += std::string(r[0]) + "\t" + r[1] + "\t" + r[2] + "\t" + r[3 + list] + "\n";
            write(names[list], text);
        }
        for (const Row &r : rows)
            towns += std::string(r[1]) + "\t" + r[2] + "\t" + r[5] + "\n";
        write("towns.tsv", towns);
    }
    CvdataBuildOptions options() const
    {
        CvdataBuildOptions o;
        o.mergers = file("list");
        o.postal = file("towns.tsv");
        o.codes = file("codes");
        o.changes = file("changes.tsv");
        return o;
    }
    std::string buildArgs() const
    {
        return "cvdata build --mergers " + file("list").string() + " --postal " + file("towns.tsv").string()
               + " --codes " + file("codes").string() + " --changes " + file("changes.tsv").string() + " --out "
               + file("out.dat").string();
    }
};

TEST_F(AreaRenamesTest, EachClassBecomesADatedAreaLine)
{
    const auto built = BuildConversionData(options());
    const std::string text = mirvel::Cp932ToUtf8(built.text);
    for (const char *block : {
             // the old town's 区 dropped: one line for both areas, dated by 2022
             "岩手県,,奥州市,,奥州市,2022/05/01\r\n#,水沢区,水沢\r\n",
             // numerals, dated by the table
             "北海道,,中標津町,,中標津町,2019/04/01\r\n#,東二十三条北,東２３条北\r\n",
             // a character form that 2022 still wrote the old way
             "山形県,,真室川町,,真室川町,2025/09/01\r\n#,釜淵,釜渕\r\n",
             // 町 added; today's areas that hold 中 keep out of it
             "大阪府,,貝塚市,,貝塚市,2022/05/01\r\n#,中,中町,,中央,中町,田中\r\n",
             // the old town written as a 区 of the new city, then the merger's
             // kept name dropped where today's list writes the area without it
             "岩手県,,盛岡市,,盛岡市,2006/01/10\r\n#,玉山区,玉山\r\n"
             "岩手県,,盛岡市,,盛岡市,2006/01/10\r\n#,玉山渋民,渋民\r\n",
         })
        EXPECT_NE(text.find(block), std::string::npos) << block << text;
    // After the merger rule, so that an address before the merger ends at today's form.
    EXPECT_LT(text.find("岩手県,岩手郡,玉山村,盛岡市,玉山,"), text.find("岩手県,,盛岡市,,盛岡市,"));
    EXPECT_EQ(text.find("新宿区"), std::string::npos);

    ASSERT_EQ(built.codeChecks.size(), 2u);
    const auto &older = built.codeChecks[0];
    EXPECT_EQ(older.renamedAreas, 6u);
    EXPECT_EQ(older.renamedExceptions, 1u);
    EXPECT_EQ(older.renamedConverted, older.renamedAddresses);
    // as written, without the county where there is one, without the prefecture
    EXPECT_EQ(older.renamedAddresses, 2u * 2 + 3 + 3 + 2);
    EXPECT_EQ(older.wrong, std::vector<std::string>{});
    EXPECT_EQ(older.renamedKinds.at("an old town's 区 dropped"), (std::pair<std::size_t, std::size_t>{2, 2}));
    EXPECT_EQ(older.renamedKinds.at("numerals written with digits"), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_EQ(older.renamedKinds.at("character forms"), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_EQ(older.renamedKinds.at("町/村 added or dropped"), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_EQ(older.renamedKinds.at("a building's rows"), (std::pair<std::size_t, std::size_t>{1, 0}));
    ASSERT_EQ(older.exceptions.size(), 1u);
    EXPECT_NE(older.exceptions[0].find("1636001 東京都新宿区西新宿小田急第一生命ビル１階 -> "
                                       "西新宿新宿第一生命ビルディング１階: a building's floors"),
              std::string::npos)
        << older.exceptions[0];
    EXPECT_EQ(built.codeChecks[1].renamedAreas, 1u); // 釜淵, still old in 2022
    EXPECT_EQ(built.changedCurrentAddresses, std::vector<std::string>{});

    // The addresses, through the data as a run takes them.
    ASSERT_EQ(run(buildArgs()), 0) << out;
    EXPECT_NE(out.find("renamed areas codes-2018-02.tsv, an old town's 区 dropped: 2 codes, 2 converting"),
              std::string::npos)
        << out;
    const std::vector<std::string> addresses = {"岩手県奥州市水沢区卸町１",  "北海道標津郡中標津町東二十三条北１",
                                                "山形県真室川町釜淵１",        "大阪府貝塚市中１",
                                                "大阪府貝塚市中央１",          "大阪府貝塚市中町１",
                                                "岩手県岩手郡玉山村渋民１２３", "岩手県岩手郡玉山村永井１",
                                                "岩手県盛岡市玉山区渋民１"};
    std::string input;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        input += "C" + std::to_string(i) + "\tname\t" + addresses[i] + "\n";
    // The rules alone: today's postal list beside the program is left out.
    ASSERT_EQ(run("rewrite --format jsonl --no-postal --conversion-data " + file("out.dat").string()
                      + " --from 2003/01/01 --to 2025/12/31",
                  input),
              0)
        << err;
    for (const char *converted : {"\"岩手県奥州市水沢卸町１\"", "\"北海道標津郡中標津町東２３条北１\"",
                                  "\"山形県真室川町釜渕１\"", "\"大阪府貝塚市中町１\"", "\"岩手県盛岡市渋民１２３\"",
                                  "\"岩手県盛岡市玉山永井１\""})
        EXPECT_NE(out.find(converted), std::string::npos) << converted << out;
    EXPECT_NE(out.find("{\"row\":\"8\",\"name\":\"name\",\"old\":[\"岩手県盛岡市玉山渋民１\",\"\",\"\"],"
                       "\"new\":[\"岩手県盛岡市渋民１\""),
              std::string::npos)
        << out; // 玉山区 gave way to 玉山, which then went
    EXPECT_EQ(out.find("\"row\":\"4\""), std::string::npos) << out; // 貝塚市中央 stays
    EXPECT_EQ(out.find("\"row\":\"5\""), std::string::npos) << out; // and 中町 is not written twice
}

// A renamed code that the data cannot convert and that is no named exception
// fails the build: here the town's name without its county stands for two
// places (泊村 of two counties), so an address without the county stays.
TEST_F(AreaRenamesTest, AnUnconvertedRenameFailsTheBuild)
{
    writeLists({{"0450201", "北海道", "古宇郡泊村", "興志内村", "興志内", "興志内"},
                {"0450202", "北海道", "国後郡泊村", "泊", "泊", "泊"}});
    const auto built = BuildConversionData(options());
    ASSERT_EQ(built.codeChecks.size(), 2u);
    ASSERT_EQ(built.codeChecks[0].wrong.size(), 1u);
    EXPECT_NE(built.codeChecks[0].wrong[0].find("0450201 北海道泊村興志内村1 -> 北海道泊村興志内村1, not "
                                                "北海道古宇郡泊村興志内1"),
              std::string::npos)
        << built.codeChecks[0].wrong[0];
    EXPECT_EQ(run(buildArgs()), 1);
    EXPECT_NE(out.find("code does not convert codes-2018-02.tsv: 0450201"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(file("out.dat")));
}

// The real lists: every code of the older lists whose municipality or ward
// changed converts to today's form in every written form; the wards of the
// eight cities go where today's list puts each area; nothing of the mergers'
// checks falls.
TEST_F(CvdataBuildTest, OlderListsConvertByPostalCode)
{
    CvdataBuildOptions options;
    options.mergers = Source / "data" / "merged-town-names";
    options.postal = Source / "data" / "postal-towns" / "towns.tsv.gz";
    options.codes = Source / "data" / "postal-towns";
    options.changes = Source / "data" / "postal-towns" / "changes.tsv";
    const auto built = BuildConversionData(options);
    EXPECT_EQ(built.laterProblems, std::vector<std::string>{});
    ASSERT_EQ(built.codeChecks.size(), 2u);
    for (const auto &f : built.codeChecks) {
        EXPECT_EQ(f.wrong, std::vector<std::string>{}) << f.list;
        EXPECT_EQ(f.converted, f.addresses) << f.list;
        EXPECT_GT(f.changed, 350u) << f.list; // 浜松市's wards alone are 391 codes
        // Every area renamed within its municipality converts, but the named exceptions.
        EXPECT_EQ(f.renamedConverted, f.renamedAddresses) << f.list;
        std::size_t renamed = 0;
        for (const auto &[kind, counts] : f.renamedKinds) {
            renamed += counts.first;
            if (!mirvel::cvdata::AreaRenameKindIsException(kind)) {
                EXPECT_EQ(counts.second, counts.first) << f.list << ": " << kind;
            }
        }
        EXPECT_EQ(renamed, f.renamedAreas) << f.list;
    }
    // The old towns' addresses of the areas whose kept name a line drops.
    EXPECT_EQ(built.keptNameWrong, std::vector<std::string>{});
    EXPECT_EQ(built.keptNameConverted, built.keptNameAddresses);
    EXPECT_GT(built.keptNameAddresses, 10000u);
    EXPECT_EQ(built.codeChecks[0].renamedAreas, 596u);
    EXPECT_EQ(built.codeChecks[1].renamedAreas, 91u);
    EXPECT_EQ(built.codeChecks[0].renamedKinds.at("an old town's 区 dropped").second, 301u); // 奥州市
    EXPECT_EQ(built.codeChecks[0].renamedKinds.at("numerals written with digits").second, 104u); // 中標津町
    ASSERT_EQ(built.wardChecks.size(), 8u);
    std::size_t one = 0;
    for (const auto &f : built.wardChecks) {
        EXPECT_EQ(f.oneWardRight, f.oneWard) << f.city;
        EXPECT_EQ(f.severalOffered, f.severalWards) << f.city;
        one += f.oneWard;
    }
    EXPECT_EQ(one, 3638u);
    EXPECT_EQ(built.changedCurrentAddresses, std::vector<std::string>{});
    for (const auto &m : built.mergers)
        EXPECT_EQ(m.problem, "") << m.source << ": " << m.address;
    for (const auto &form : built.forms)
        EXPECT_GE(form.percent(), 99.5) << form.form;
    EXPECT_EQ(built.version, "2024.01 市町村合併");
}

// The whole list: every merger converts to what today's postal list shows,
// and a second run over the results changes nothing.
TEST_F(CvdataBuildTest, WholeListConvertsAsThePostalListShows)
{
    CvdataBuildOptions options;
    options.mergers = Source / "data" / "merged-town-names";
    options.postal = Source / "data" / "postal-towns" / "towns.tsv.gz";
    const auto built = BuildConversionData(options);
    for (const auto &m : built.mergers)
        EXPECT_EQ(m.problem, "") << m.source << ": " << m.address;
    EXPECT_EQ(built.secondRunRows.size(), 0u) << built.secondRunRows.front();
    std::cout << built.converting() << " of " << built.mergers.size()
              << " mergers convert to what today's postal list shows" << std::endl;

    // Today's addresses come out as they are, with the prefecture and without.
    EXPECT_GT(built.currentAddresses, 240000u);
    EXPECT_EQ(built.changedCurrentAddresses, std::vector<std::string>{});
    // The areas that carry an old name, in every form people write them.
    ASSERT_EQ(built.forms.size(), 5u);
    for (const auto &form : built.forms) {
        EXPECT_GE(form.percent(), 99.5) << form.form;
        EXPECT_GT(form.total, 16000u) << form.form;
    }
    EXPECT_EQ(built.version, "2019.05 市町村合併");

    // The split village's note and the remark on a new name are read.
    std::string notes;
    for (const auto &n : built.notes)
        notes += n + "\n";
    EXPECT_NE(notes.find("分村：梯・古関"), std::string::npos) << notes;
    EXPECT_NE(notes.find("旧富沢町域のみ掲載"), std::string::npos) << notes;

    // Rule lines of the list; area lines only where the postal list writes an
    // area of a split village with 町; no designator.
    const std::string text = mirvel::Cp932ToUtf8(built.text);
    std::string areaLines;
    for (auto at = text.find("\r\n#"); at != std::string::npos; at = text.find("\r\n#", at + 2))
        areaLines += text.substr(at + 2, text.find('\r', at + 2) - at - 2) + "\n";
    EXPECT_EQ(areaLines, "#,梯,梯町\n#,古関,古関町\n");
    EXPECT_EQ(text.find(",#"), std::string::npos);
}

TEST_F(CvdataBuildTest, ShippedDataPassesItsCheck)
{
    ASSERT_EQ(run("cvdata check " + shippedData().string()), 0) << out;
    EXPECT_NE(out.find(" 0 findings"), std::string::npos) << out;
    ASSERT_EQ(run("cvdata unpack " + shippedData().string() + " " + file("plain").string()), 0) << err;
    const std::string header = mirvel::Cp932ToUtf8(read(file("plain")).substr(0, 200));
    EXPECT_TRUE(header.starts_with("CV_data,\"2024.01 市町村合併\"")) << header;

    // Against today's postal list: every rule keeps the town name the list shows.
    const std::string postal = (Source / "data" / "postal-towns" / "towns.tsv.gz").string();
    ASSERT_EQ(run("cvdata check " + shippedData().string() + " --postal " + postal), 0) << out;
    // A rule that drops it (as data made from a list read wrongly does) is named.
    std::string text = mirvel::Cp932ToUtf8(read(file("plain")));
    const std::string rule = "愛知県,幡豆郡,一色町,西尾市,一色町,";
    ASSERT_NE(text.find(rule), std::string::npos);
    text.replace(text.find(rule), rule.size(), "愛知県,幡豆郡,一色町,西尾市,,");
    write("dropped", mirvel::Utf8ToCp932(text));
    ASSERT_EQ(run("cvdata pack " + file("dropped").string() + " " + file("dropped.dat").string()), 0) << err;
    EXPECT_EQ(run("cvdata check " + file("dropped.dat").string() + " --postal " + postal), 1) << out;
    EXPECT_NE(out.find("幡豆郡一色町 becomes 西尾市 with no town name behind it"), std::string::npos) << out;
    EXPECT_NE(out.find("1 findings"), std::string::npos) << out;
}

TEST_F(CvdataBuildTest, BuildKeepsARangeAndNamesItsVersion)
{
    const std::string lists = "--mergers " + (Source / "data" / "merged-town-names").string() + " --postal "
                              + (Source / "data" / "postal-towns" / "towns.tsv.gz").string();
    ASSERT_EQ(run("cvdata build " + lists + " --plain --from 2011/01/01 --to 2012/12/31 --version \"2012 試験\" --out "
                  + file("range.txt").string()),
              0)
        << out << err;
    EXPECT_NE(out.find("wrote "), std::string::npos) << out;
    const std::string text = mirvel::Cp932ToUtf8(read(file("range.txt")));
    EXPECT_TRUE(text.starts_with("CV_data,\"2012 試験\",")) << text.substr(0, 100);
    EXPECT_NE(text.find("愛知県,幡豆郡,一色町,西尾市,一色町,2011/04/01\r\n"), std::string::npos);
    EXPECT_NE(text.find("愛知県,愛知郡,長久手町,長久手市,,2012/01/04\r\n"), std::string::npos);
    EXPECT_EQ(text.find(",2010/"), std::string::npos);
    EXPECT_EQ(text.find(",2013/"), std::string::npos);

    // Both lists are needed; a list that is not there writes nothing.
    EXPECT_EQ(run("cvdata build --mergers " + (Source / "data" / "merged-town-names").string() + " --out "
                  + file("none").string()),
              2);
    EXPECT_EQ(run("cvdata build --mergers " + file("missing").string() + " --postal "
                  + (Source / "data" / "postal-towns" / "towns.tsv.gz").string() + " --out " + file("none").string()),
              1);
    EXPECT_FALSE(fs::exists(file("none")));
}

// Each kind of merger on real rows of the list, through the shipped data.
TEST_F(CvdataBuildTest, RealRowsConvertAsThePostalListShows)
{
    const struct
    {
        const char *kind;
        const char *oldAddress;
        const char *newAddress;
    } cases[] = {
        {"town into a city, old name kept", "愛知県幡豆郡一色町松木島１２", "愛知県西尾市一色町松木島１２"},
        {"town into a city, stem kept", "新潟県中蒲原郡村松町甲１", "新潟県五泉市村松甲１"},
        // Of the two towns behind 足助, exactly half go on with 足助町: enough.
        {"town into a city, old name kept by half the towns", "愛知県東加茂郡足助町宮ノ後１",
         "愛知県豊田市足助町宮ノ後１"},
        {"town into a city, nothing kept", "愛知県愛知郡長久手町岩作１", "愛知県長久手市岩作１"},
        {"village into a town, stem kept", "愛知県北設楽郡富山村１", "愛知県北設楽郡豊根村富山１"},
        {"city into a city", "愛知県尾西市東五城１", "愛知県一宮市東五城１"},
        {"towns into a new town", "北海道虻田郡虻田町高砂町１", "北海道虻田郡洞爺湖町高砂町１"},
        {"chain: county renamed, then into a city", "石川県鳳至郡門前町走出１", "石川県輪島市門前町走出１"},
        {"chain: county changed, then into a city", "愛知県北設楽郡稲武町黒田１", "愛知県豊田市稲武町黒田１"},
        {"old name without its county", "青森県倉石村中市１", "青森県五戸町倉石中市１"},
        {"old name without its county, written with it", "青森県三戸郡倉石村中市１", "青森県三戸郡五戸町倉石中市１"},
        {"old name without its county, into a city", "熊本県泗水町豊水１", "熊本県菊池市泗水町豊水１"},
        {"old name without its county, into a city, written with it", "熊本県菊池郡泗水町豊水１",
         "熊本県菊池市泗水町豊水１"},
        {"split village, one part", "山梨県西八代郡上九一色村梯１", "山梨県甲府市梯町１"},
        {"split village, the other part", "山梨県西八代郡上九一色村本栖１", "山梨県南都留郡富士河口湖町本栖１"},
        {"由利町 inside 東由利町", "秋田県由利郡東由利町老方１", "秋田県由利本荘市東由利老方１"},
        {"由利町 itself", "秋田県由利郡由利町前郷１", "秋田県由利本荘市前郷１"},
        {"東村 of 吾妻郡", "群馬県吾妻郡東村箱島１", "群馬県吾妻郡東吾妻町箱島１"},
        {"東村 of 勢多郡", "群馬県勢多郡東村花輪１", "群馬県みどり市東町花輪１"},
        {"東村 of 佐波郡", "群馬県佐波郡東村国定１", "群馬県伊勢崎市国定１"},
        {"into another prefecture", "長野県木曽郡山口村１", "岐阜県中津川市山口１"},
        {"the postal spelling of the new name", "佐賀県神埼郡三田川町吉田１", "佐賀県神埼郡吉野ヶ里町吉田１"},
        {"the county left out", "愛知県一色町松木島１２", "愛知県西尾市一色町松木島１２"},
        {"the county left out, a chain", "愛知県稲武町黒田１", "愛知県豊田市稲武町黒田１"},
        {"the county left out, a town of several places", "群馬県東村箱島１", "(unchanged)"},
        {"another city's town of the old name", "三重県四日市市大宮町１", "(unchanged)"},
        {"a current address holding an old town's name", "熊本県球磨郡水上村岩野１", "(unchanged)"},
        {"the list's county cell repeating the prefecture", "栃木県下都賀郡岩舟町静１", "栃木県栃木市岩舟町静１"},
        {"a town that became the city of its name", "埼玉県南埼玉郡白岡町千駄野１", "埼玉県白岡市千駄野１"},
        {"a town that became the city of its name, its area of that name", "埼玉県南埼玉郡白岡町白岡１",
         "埼玉県白岡市白岡１"},
        {"a city with wards written without the ward", "静岡県浜松市三和町１", "静岡県浜松市中央区三和町１"},
        {"a city with wards written without the ward, another city", "熊本県熊本市水前寺公園１",
         "熊本県熊本市中央区水前寺公園１"},
        {"a city with wards written with today's ward", "静岡県浜松市中央区三和町１", "(unchanged)"},
        {"a city with wards, 大字 before an area the list writes without it", "静岡県浜松市大字三和町１",
         "(unchanged)"},
        {"into a city that got its wards later", "新潟県中蒲原郡横越町中央１", "新潟県新潟市江南区横越中央１"},
    };
    std::vector<std::string> addresses;
    for (const auto &c : cases)
        addresses.push_back(c.oldAddress);
    const auto converted = rewrite(addresses);
    std::vector<std::string> again;
    std::string ambiguous;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto it = converted.find(static_cast<int>(i));
        EXPECT_EQ(it == converted.end() ? "(unchanged)" : it->second, cases[i].newAddress) << cases[i].kind;
        again.push_back(cases[i].newAddress);
        if (std::string(cases[i].kind).ends_with("a town of several places"))
            ambiguous = "mirvel rewrite: county missing, town name ambiguous: " + std::to_string(i) + "\n";
    }
    // The one address left for its ambiguous town name is named on standard error.
    EXPECT_NE(err.find("▲郡名がなく同じ名前の町村が複数あるため変換しなかった住所: 1 件\n" + ambiguous), std::string::npos)
        << err;
    // Idempotent: what the data made is left alone by a second run.
    EXPECT_EQ(rewrite(again), (std::map<int, std::string>{}));

    // An area of several wards: left as written, each ward offered, the row marked.
    rewrite({"静岡県浜松市上島１"});
    EXPECT_NE(out.find("\"image\":0,\"alternatives\":[\"静岡県浜松市上島１,,\",\"静岡県浜松市中央区上島１,,\","
                       "\"静岡県浜松市浜名区上島１,,\"]"),
              std::string::npos)
        << out;

    // 浜松市's wards of 2024, on an address of an older ward (the split 北区
    // both ways, 浜北区 holding 北区), and only from that date on.
    const std::vector<std::string> oldWards = {"静岡県浜松市中区富吉町１", "静岡県浜松市北区三幸町１",
                                               "静岡県浜松市北区細江町小野１", "静岡県浜松市浜北区堀谷１",
                                               "静岡県浜松市天竜区二俣町二俣１"};
    EXPECT_EQ(rewrite(oldWards, "--from 2003/01/01 --to 2025/12/31"),
              (std::map<int, std::string>{{0, "静岡県浜松市中央区富吉町１"},
                                          {1, "静岡県浜松市中央区三幸町１"},
                                          {2, "静岡県浜松市浜名区細江町小野１"},
                                          {3, "静岡県浜松市浜名区堀谷１"}}));
    EXPECT_EQ(rewrite(oldWards, "--from 2003/01/01 --to 2023/12/31"), (std::map<int, std::string>{}));

    // Areas renamed within their municipality, also behind a merger rule: the
    // old town's 区 dropped, numerals, a character form, and the name that
    // the merger rule keeps dropped where today's list writes the area
    // without it (盛岡市渋民, not 盛岡市玉山渋民).
    EXPECT_EQ(rewrite({"岩手県岩手郡玉山村渋民１２３", "岩手県岩手郡玉山村玉山１", "岩手県胆沢郡衣川村衣原１",
                       "岩手県奥州市衣川区衣原１", "岩手県奥州市水沢区卸町１", "北海道標津郡中標津町東二十三条北１",
                       "山形県最上郡真室川町釜淵１", "岩手県盛岡市渋民１", "新潟県中蒲原郡横越町小杉１",
                       "宮崎県東臼杵郡美郷町南郷区神門１", "三重県北牟婁郡紀北町紀伊長島区長島１",
                       "三重県北牟婁郡紀伊長島町長島１"},
                      "--from 2003/01/01 --to 2025/12/31"),
              (std::map<int, std::string>{{0, "岩手県盛岡市渋民１２３"},
                                          {1, "岩手県盛岡市玉山１"},
                                          {2, "岩手県奥州市衣川衣原１"},
                                          {3, "岩手県奥州市衣川衣原１"},
                                          {4, "岩手県奥州市水沢卸町１"},
                                          {5, "北海道標津郡中標津町東２３条北１"},
                                          {6, "山形県最上郡真室川町釜渕１"},
                                          // the kept name dropped, the ward written (新潟市's wards came later)
                                          {8, "新潟県新潟市江南区小杉１"},
                                          // the old town written as a 区 of the new town
                                          {9, "宮崎県東臼杵郡美郷町南郷神門１"},
                                          {10, "三重県北牟婁郡紀北町長島１"},
                                          {11, "三重県北牟婁郡紀北町長島１"}}));

    // Within 2005 the first step of the 門前町 chain only.
    const auto first = rewrite({"石川県鳳至郡門前町走出１"}, "--from 2005/01/01 --to 2005/12/31");
    EXPECT_EQ(first, (std::map<int, std::string>{{0, "石川県鳳珠郡門前町走出１"}}));
}

TEST_F(CvdataBuildTest, DataToolsRefuseWhatIsNoDataFile)
{
    write("keep", "precious");
    fs::create_directories(file("folder"));
    // A directory as input: refused, and the existing output stays.
    for (const char *action : {"pack", "unpack"}) {
        EXPECT_EQ(run(std::string("cvdata ") + action + " " + file("folder").string() + " " + file("keep").string()), 1)
            << action;
        EXPECT_NE(err.find("is a directory"), std::string::npos) << err;
        EXPECT_EQ(read(file("keep")), "precious") << action;
    }
    // A link as output (as /dev/stdout is) is written through, not replaced.
    write("plain", "CV_data,1\r\n");
    write("target", "old");
    fs::create_symlink(file("target"), file("link"));
    EXPECT_EQ(run("cvdata pack " + file("plain").string() + " " + file("link").string()), 0) << err;
    EXPECT_TRUE(fs::is_symlink(file("link")));
    EXPECT_EQ(read(file("target")).size(), 11u);

    // A device is refused by its kind, in the tools and in a run.
    EXPECT_EQ(run("cvdata unpack /dev/zero " + file("keep").string()), 1);
    EXPECT_NE(err.find("/dev/zero は通常のファイルではなく装置です"), std::string::npos) << err;
    EXPECT_EQ(read(file("keep")), "precious");
    EXPECT_EQ(run("rewrite --conversion-data /dev/zero", ""), 1);
    EXPECT_NE(err.find("/dev/zero は通常のファイルではなく装置です"), std::string::npos) << err;

    // Empty, or without a rule block: a finding, and an error in a run.
    write("empty.dat", "");
    EXPECT_EQ(run("cvdata check " + file("empty.dat").string()), 1);
    EXPECT_NE(out.find("empty"), std::string::npos) << out;
    std::string headerOnly = "CV_data,1\r\n// no rules\r\n";
    for (char &c : headerOnly)
        c = static_cast<char>(c ^ 0xA5);
    write("header-only.dat", headerOnly);
    EXPECT_EQ(run("cvdata check " + file("header-only.dat").string()), 1);
    EXPECT_NE(out.find("no rule block"), std::string::npos) << out;
    for (const char *data : {"empty.dat", "header-only.dat"}) {
        SCOPED_TRACE(data);
        const std::string said = std::string("変換データファイル「") + file(data).string() + "」"
                                 + (data == std::string("empty.dat") ? "は空です" : "には適用する規則がありません");
        EXPECT_EQ(run("rewrite --conversion-data " + file(data).string(), "C1\tx\ty\n"), 1);
        EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_EQ(run("convert --conversion-data " + file(data).string() + " --registry " + file("none.reg").string()
                      + " --work-database " + file("none.fdb").string()),
                  1);
        EXPECT_NE(err.find(said), std::string::npos) << err;
    }

    // Scrambled with another key.
    std::string other = mirvel::Utf8ToCp932("CV_data,2019.05 市町村合併\r\n愛知県,甲郡,乙町,丙市,乙町,2005/04/01\r\nEND,END,END\r\n");
    for (char &c : other)
        c = static_cast<char>(c ^ 0x5A);
    write("other-key.dat", other);
    EXPECT_EQ(run("cvdata check " + file("other-key.dat").string()), 1);
    EXPECT_NE(out.find("another key"), std::string::npos) << out;
}

} // namespace
