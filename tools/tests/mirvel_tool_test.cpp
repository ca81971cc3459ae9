// The `mirvel` program as its users call it: files in, text and exit status out.

#include "common/sjis.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MirvelToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = mirvel::test::FreshTestDirectory("mirvel-tool");
        m_tool = fs::path(std::getenv("MIRVEL_PROGRAM_DIR")) / "mirvel";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path file(const std::string &name) const { return m_dir / name; }
    void write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs mirvel with `args` (shell words), standard input from `input`;
    // keeps standard output and error; returns the exit status.
    int run(const std::string &args, const std::string &input = "")
    {
        write("stdin", input);
        const std::string command = "MIRVEL_DATA_KEY=0xA5 " + m_tool.string() + " " + args + " <" + file("stdin").string()
                                    + " >" + file("stdout").string() + " 2>" + file("stderr").string();
        const int status = std::system(command.c_str());
        out = read("stdout");
        err = read("stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A scrambled data file from UTF-8 text.
    void dataFile(const std::string &name, const std::string &utf8)
    {
        write(name + ".plain", mirvel::Utf8ToCp932(utf8));
        ASSERT_EQ(run("cvdata pack " + file(name + ".plain").string() + " " + file(name).string()), 0) << err;
    }

    fs::path m_dir;
    fs::path m_tool;
    std::string out;
    std::string err;
};

// A named pipe in place of a file that the tool reads is refused by its
// name at once, never opened and waited on (nobody writes it).
TEST_F(MirvelToolTest, APipeInPlaceOfAFileIsRefusedNotWaitedOn)
{
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    const std::string pipe = file("pipe").string();
    const std::string said = pipe + " は通常のファイルではなく名前付きパイプです";
    const struct
    {
        const char *name;
        std::string arguments;
    } cases[] = {
        {"cvdata check", "cvdata check " + pipe},
        {"cvdata unpack", "cvdata unpack " + pipe + " " + file("out").string()},
        {"rewrite's data", "rewrite --conversion-data " + pipe},
        {"convert's data", "convert --conversion-data " + pipe + " --registry " + file("none.reg").string()},
        {"the registry file", "registry show --registry " + pipe},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A tool that waits on the pipe is ended after 20 seconds (status 137).
        const std::string command = "timeout -s KILL 20 " + m_tool.string() + " " + c.arguments + " </dev/null >"
                                    + file("stdout").string() + " 2>" + file("stderr").string();
        const int status = std::system(command.c_str());
        err = read("stderr");
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << err;
        EXPECT_NE(err.find(said), std::string::npos) << err;
    }
}

TEST_F(MirvelToolTest, PackAndUnpackAreInverse)
{
    write("plain", std::string("a,b\r\n\x83\x5C\0tail", 10));
    ASSERT_EQ(run("cvdata pack " + file("plain").string() + " " + file("packed").string()), 0);
    EXPECT_NE(read("packed"), read("plain"));
    EXPECT_EQ(static_cast<unsigned char>(read("packed")[0]), 'a' ^ 0xA5);
    ASSERT_EQ(run("cvdata unpack " + file("packed").string() + " " + file("back").string()), 0);
    EXPECT_EQ(read("back"), read("plain"));
}

TEST_F(MirvelToolTest, CheckListsWhatWouldStopARun)
{
    dataFile("good.dat", "h,1\n愛知県,甲郡,乙町,丙市,乙町,2005/04/01\n#B,戊,己\nEND,END,END\n");
    EXPECT_EQ(run("cvdata check " + file("good.dat").string()), 0) << out;

    dataFile("bad.dat", "h,1\n"
                        "愛知県,甲郡,乙町,丙市\n"              // line 2: four values
                        "愛知県,甲郡,乙町,丙市,乙町,2005/02/30\n" // line 3: not a date
                        "#B,戊\n"                               // line 4: too short to rename
                        "県,甲\n"                               // line 5: stops the run at once
                        "愛知県,甲郡,乙町,丙市,乙町,2005/04/01\n" // line 6: never applied
                        "#B,戊,己\n");
    EXPECT_EQ(run("cvdata check " + file("bad.dat").string()), 1);
    const std::string path = file("bad.dat").string();
    for (const std::string &expected :
         {path + ":2: error: rule line has 4 values", path + ":3: error: \"2005/02/30\" is not a date",
          path + ":4: error: area line has 2 values", path + ":5: error: rule line has 2 values",
          path + ":6: warning: the last rule block is never applied"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;

    EXPECT_EQ(run("cvdata check " + file("missing.dat").string()), 1);
    EXPECT_NE(err.find("は開けません"), std::string::npos) << err;
}

// A marked data file cut short (at the end of a line, or inside one) is
// refused by `cvdata check` and by `rewrite` before any rule runs, naming
// the file; `rewrite` lists nothing. A file without the mark is read as it
// is, and the check says that its end cannot be checked.
TEST_F(MirvelToolTest, ACutDataFileRunsNoRule)
{
    const std::string whole = "h,1\n//!ends-with END,END,END\n"
                              "愛知県,甲郡,乙町,丙市,乙町,2005/04/01\n"
                              "愛知県,丁郡,辰村,丙市,辰町,2005/04/01\n"
                              "END,END,END\n";
    const std::string input = "C1\t山田\t愛知県甲郡乙町１\n";
    const struct
    {
        const char *name;
        std::string text;
        int status;
        const char *finding; // empty: none
    } cases[] = {
        {"whole", whole, 0, ""},
        {"cut at the end of a line", whole.substr(0, whole.rfind("END,END,END")), 1, ":4: error: the file was cut short"},
        {"cut inside a line", whole.substr(0, whole.find("辰町")), 1, ":4: error: the file was cut short"},
        {"an end line that only looks like one", whole.substr(0, whole.rfind("END,END,END")) + "END,1,x\n", 1,
         ":5: error: the file was cut short"},
        {"no mark", "h,1\n愛知県,甲郡,乙町,丙市,乙町,2005/04/01\nEND,END,END\n", 0,
         ":1: warning: the file has no end mark"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dataFile("cv.dat", c.text);
        const std::string path = file("cv.dat").string();
        EXPECT_EQ(run("cvdata check " + path), c.status) << out;
        if (*c.finding)
            EXPECT_NE(out.find(path + c.finding), std::string::npos) << out;
        else
            EXPECT_EQ(out.find(": warning: the file has no end mark"), std::string::npos) << out;

        EXPECT_EQ(run("rewrite --format jsonl --conversion-data " + path + " --default-prefecture 愛知県", input),
                  c.status)
            << err;
        if (c.status == 0) {
            EXPECT_NE(out.find("丙市乙町１"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
            EXPECT_NE(err.find("変換データファイル「" + path + "」は途中で切れています"), std::string::npos) << err;
        }
    }
}

// Every message is printed one way, whatever raised it: a path in Japanese
// reaches the terminal intact from the tool's own checks, from the engine and
// from the conversion-data builder (whose words are UTF-8).
TEST_F(MirvelToolTest, MessagesNamePathsAsTheyWereGiven)
{
    std::filesystem::create_directory(file("一覧"));
    write("壊れ.tsv.gz", "not gzip\n");
    const struct
    {
        std::string args;
        std::string message;
    } cases[] = {
        {"cvdata unpack " + file("無い.dat").string() + " " + file("out").string(),
         "mirvel: ファイル " + file("無い.dat").string() + " "},
        {"cvdata check " + file("無い.dat").string(), "mirvel: ファイル " + file("無い.dat").string() + " "},
        {"cvdata pack " + file("一覧").string() + " " + file("out").string(),
         "mirvel: " + file("一覧").string() + " is a directory, not a conversion data file\n"},
        {"cvdata build --mergers " + file("一覧").string() + " --postal " + file("壊れ.tsv.gz").string(),
         "mirvel: " + file("壊れ.tsv.gz").string() + " holds no postal towns"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.args;
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.args << "\n" << err;
    }
}

// The shipped data and today's postal list beside the program: the form the
// list writes is written, the rule's kept among the alternatives; an address
// no rule changes is judged too.
TEST_F(MirvelToolTest, RewriteWritesTheFormOfTodaysPostalList)
{
    const std::string data = (m_tool.parent_path() / "data" / "CV_data.dat").string();
    struct Case
    {
        const char *address; // lines 1 and 2, TAB between
        const char *written; // the new lines as JSON
        const char *rules;   // the rule's form, an alternative (comma text)
    };
    const Case cases[] = {
        {"岩手県岩手郡玉山村渋民１２３", "[\"岩手県盛岡市渋民１２３\",\"\",\"\"]", "岩手県盛岡市玉山渋民１２３,,"},
        {"宮崎県宮崎郡清武町大字木原５２００", "[\"宮崎県宮崎市清武町木原５２００\",\"\",\"\"]",
         "宮崎県宮崎市清武町大字木原５２００,,"},
        {"埼玉県南埼玉郡白岡町大字下大崎１", "[\"埼玉県白岡市下大崎１\",\"\",\"\"]", "埼玉県白岡市大字下大崎１,,"},
        {"愛知県東加茂郡旭町大字小渡\t１２３", "[\"愛知県豊田市小渡町\",\"１２３\",\"\"]", "愛知県豊田市大字小渡,１２３,"},
        // No rule: the municipality as the list writes it.
        {"埼玉県鶴ケ島市三ツ木１", "[\"埼玉県鶴ヶ島市三ツ木１\",\"\",\"\"]", "埼玉県鶴ケ島市三ツ木１,,"},
        {"石川県羽咋郡宝逹志水町今浜１", "[\"石川県羽咋郡宝達志水町今浜１\",\"\",\"\"]", "石川県羽咋郡宝逹志水町今浜１,,"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(run("rewrite --format jsonl --conversion-data " + data, std::string("C\tN\t") + c.address + "\n"), 0)
            << err;
        EXPECT_NE(out.find(std::string("\"new\":") + c.written), std::string::npos) << c.address << ": " << out;
        EXPECT_NE(out.find(std::string("\"") + c.rules + "\""), std::string::npos) << c.address << ": " << out;
        EXPECT_NE(out.find("\"check\":[]"), std::string::npos) << c.address << ": " << out;
    }
    // Today's own address: nothing listed.
    ASSERT_EQ(run("rewrite --format jsonl --conversion-data " + data, "C\tN\t埼玉県鶴ヶ島市大字三ツ木１\n"), 0) << err;
    EXPECT_EQ(out, "");
}

TEST_F(MirvelToolTest, RewritePrintsRowsAsJsonLines)
{
    dataFile("cv.dat", "h,1\n"
                       "愛知県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n"
                       "#D,戊,己\n"
                       "#D,戊,庚\n"
                       "愛知県,丁郡,辰村,丙市,,2006/01/01\n"
                       "END,END,END\n");
    const std::string input = "C1\t山田\t愛知県甲郡乙町大字戊１２３\n"
                              "C2\t\"佐藤\"\t丁郡辰村\t字巳\n"
                              "C3\t鈴木\n";
    ASSERT_EQ(run("rewrite --format jsonl --conversion-data " + file("cv.dat").string()
                      + " --default-prefecture 愛知県 --from 2005/04/01 --to 2006/01/01",
                  input),
              0)
        << err;
    EXPECT_EQ(out, "{\"row\":\"0\",\"name\":\"山田\",\"old\":[\"愛知県甲郡乙町大字戊１２３\",\"\",\"\"],"
                   "\"new\":[\"愛知県丙市乙町己１２３\",\"\",\"\"],\"date\":\"2005/04/01\",\"image\":0,"
                   "\"alternatives\":[\"愛知県丙市乙町己１２３,,\",\"愛知県丙市乙町庚１２３,,\"],\"check\":[],\"code\":\"C1\"}\n"
                   "{\"row\":\"1\",\"name\":\"\\\"佐藤\\\"\",\"old\":[\"丁郡辰村\",\"字巳\",\"\"],"
                   "\"new\":[\"丙市\",\"字巳\",\"\"],\"date\":\"2006/01/01\",\"image\":-1,\"alternatives\":[],"
                   "\"check\":[],\"code\":\"C2\"}\n");
    // Standard error is a file: the search progress is not written line by line.
    EXPECT_EQ(err.find("検索中"), std::string::npos) << err;
    EXPECT_NE(err.find("■結果: 2 件 (候補あり 1 件・要確認 0 件)\n"), std::string::npos) << err;

    // One kind only: the summary still counts every row.
    ASSERT_EQ(run("rewrite --format jsonl --only alternatives --conversion-data " + file("cv.dat").string()
                      + " --default-prefecture 愛知県 --from 2005/04/01 --to 2006/01/01",
                  input),
              0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "{\"row\":\"0\",\"name\":\"山田\",\"old\":[\"愛知県甲郡乙町大字戊１２３\",\"\",\"\"],"
                   "\"new\":[\"愛知県丙市乙町己１２３\",\"\",\"\"],\"date\":\"2005/04/01\",\"image\":0,"
                   "\"alternatives\":[\"愛知県丙市乙町己１２３,,\",\"愛知県丙市乙町庚１２３,,\"],\"check\":[],\"code\":\"C1\"}");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_NE(err.find("■結果: 2 件 (候補あり 1 件・要確認 0 件)\n"), std::string::npos) << err;
    EXPECT_EQ(run("rewrite --only fit --conversion-data " + file("cv.dat").string(), input), 2); // no fields here

    // A day before the second rule's date leaves it out: today's postal list
    // (beside the program) then lists the address as one it does not know,
    // to check, without a date and writing nothing.
    ASSERT_EQ(run("rewrite --format jsonl --conversion-data " + file("cv.dat").string()
                      + " --default-prefecture 愛知県 --to 2005/12/31",
                  input),
              0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    EXPECT_NE(out.find("{\"row\":\"1\",\"name\":\"\\\"佐藤\\\"\",\"old\":[\"丁郡辰村\",\"字巳\",\"\"],"
                       "\"new\":[\"丁郡辰村\",\"字巳\",\"\"],\"date\":\"\",\"image\":1,\"alternatives\":[],"
                       "\"check\":[{\"reason\":\"not-in-postal-list\",\"text\":\"この住所は今の郵便番号データにありません\"}],"
                       "\"code\":\"C2\"}\n"),
              std::string::npos)
        << out;
    EXPECT_NE(err.find("■結果: 2 件 (候補あり 1 件・要確認 1 件・郵便番号データにない住所 1 件)\n"), std::string::npos) << err;
    // Without the list, as before.
    ASSERT_EQ(run("rewrite --format jsonl --no-postal --conversion-data " + file("cv.dat").string()
                      + " --default-prefecture 愛知県 --to 2005/12/31",
                  input),
              0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

    // Code page 932 on standard input.
    ASSERT_EQ(run("rewrite --format jsonl --input-encoding cp932 --conversion-data " + file("cv.dat").string(),
                  mirvel::Utf8ToCp932("C1\t山田\t愛知県甲郡乙町大字戊１２３\n")),
              0);
    EXPECT_NE(out.find("愛知県丙市乙町己１２３"), std::string::npos);

    // A text argument is decoded as the system passes arguments (UTF-8 here),
    // never in the encoding of standard input.
    ASSERT_EQ(run("rewrite --format jsonl --input-encoding cp932 --default-prefecture 愛知県 --conversion-data "
                      + file("cv.dat").string(),
                  mirvel::Utf8ToCp932("C2\t佐藤\t丁郡辰村\t字巳\n")),
              0)
        << err;
    EXPECT_NE(out.find("\"new\":[\"丙市\",\"字巳\",\"\"]"), std::string::npos) << out;
    EXPECT_EQ(run("rewrite --conversion-data " + file("cv.dat").string() + " --default-prefecture '\x88'", ""), 2);
    EXPECT_NE(err.find("not UTF-8 text"), std::string::npos) << err;
}

TEST_F(MirvelToolTest, RewriteCsvReadsBackAsTheJsonRows)
{
    dataFile("cv.dat", "h,1\n"
                       "愛知県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n"
                       "#D,戊,己\n"
                       "#D,戊,庚\n"
                       "愛知県,丁郡,辰村,丙市,,2006/01/01\n"
                       "END,END,END\n");
    const std::string input = "C1\t山田,太郎\t愛知県甲郡乙町大字戊１２３\n"
                              "C2\t\"佐藤\" 表ソ\t丁郡辰村\t字巳\t\"3\"号\n"
                              "C3\t鈴木\n";
    const std::string common = " --conversion-data " + file("cv.dat").string() + " --default-prefecture 愛知県";
    ASSERT_EQ(run("rewrite --format jsonl" + common, input), 0) << err;
    write("rows.jsonl", out);
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

    // Python's csv module is the spreadsheet program here.
    const std::string checker = std::string("python3 ") + MIRVEL_TOOL_TESTS_DIR + "/csv_matches_jsonl.py ";
    for (const std::string encoding : {"", "cp932", "utf-8"}) {
        ASSERT_EQ(run("rewrite --format csv" + (encoding.empty() ? "" : " --encoding " + encoding) + common, input), 0)
            << err;
        write("rows.csv", out);
        const std::string command = checker + file("rows.csv").string() + " " + (encoding.empty() ? "cp932" : encoding)
                                    + " " + file("rows.jsonl").string() + " 2>" + file("checker").string();
        EXPECT_EQ(std::system(command.c_str()), 0) << encoding << ": " << read("checker");
    }

    // No rows: the header alone.
    ASSERT_EQ(run("rewrite --format csv --encoding utf-8" + common, "C3\t鈴木\n"), 0) << err;
    EXPECT_EQ(out, "\xEF\xBB\xBF行,名称,旧 住所１,旧 住所２,旧 住所３,新 住所１,新 住所２,新 住所３,日付,候補,要確認,顧客コード\r\n");

    EXPECT_EQ(run("rewrite --format jsonl --encoding utf-8" + common), 2);
    EXPECT_EQ(run("rewrite --format csv --encoding latin1" + common), 2);
}

TEST_F(MirvelToolTest, RewriteErrorKeepsTheRowsListedBefore)
{
    dataFile("cv.dat", "h,1\n"
                       "愛知県,甲郡,乙町,丙市,乙町,2005/04/01\n"
                       "愛知県,丁郡,辰村,丙市,,2005/02/30\n"
                       "END,END,END\n");
    EXPECT_EQ(run("rewrite --format jsonl --conversion-data " + file("cv.dat").string(), "C\tN\t愛知県甲郡乙町\n"), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(err.find("'2005/02/30' は日付ではありません"), std::string::npos) << err;

    EXPECT_EQ(run("rewrite --conversion-data " + file("cv.dat").string() + " --from 2005/13/01"), 1);
    EXPECT_EQ(run("rewrite --format xml --conversion-data " + file("cv.dat").string()), 2);
    EXPECT_EQ(run("rewrite --conversion-data"), 2); // the option without its file
}

} // namespace

// An installed `mirvel` (a link on the PATH to the program in its folder)
// reads the data shipped in data/ beside the program's real file when no
// option names another: `rewrite` and `cvdata check` as `convert` does, and
// --help names those files.
TEST_F(MirvelToolTest, TheShippedDataIsFoundBesideTheProgram)
{
    const fs::path programDir = file("opt");
    fs::create_directories(programDir / "data");
    fs::create_directories(file("bin"));
    fs::copy_file(m_tool, programDir / "mirvel");
    fs::create_symlink(programDir / "mirvel", file("bin") / "mirvel");
    dataFile("shipped.dat", "h,1\n愛知県,甲郡,乙町,丙市,乙町,2005/04/01\nEND,END,END\n");
    fs::copy_file(file("shipped.dat"), programDir / "data" / "CV_data.dat");
    m_tool = file("bin") / "mirvel";

    ASSERT_EQ(run("rewrite --format jsonl --from 2005/04/01", "C1\t山田\t愛知県甲郡乙町１\n"), 0) << err;
    EXPECT_NE(out.find("\"new\":[\"愛知県丙市乙町１\",\"\",\"\"]"), std::string::npos) << out;

    ASSERT_EQ(run("cvdata check"), 0) << err << out;
    EXPECT_NE(out.find("3 lines, "), std::string::npos) << out;

    for (const std::string &help : {"--help", "rewrite --help"}) {
        ASSERT_EQ(run(help), 0) << help << err;
        EXPECT_NE(out.find("conversion data  " + (programDir / "data" / "CV_data.dat").string() + "\n"), std::string::npos)
            << help << "\n" << out;
        EXPECT_NE(out.find("postal towns     " + (programDir / "data" / "postal_towns.dat").string() + "\n"),
                  std::string::npos)
            << help << "\n" << out;
    }

    // Without the shipped file: the error names where it was looked for.
    fs::remove(programDir / "data" / "CV_data.dat");
    EXPECT_EQ(run("rewrite", "C1\t山田\t愛知県甲郡乙町１\n"), 1);
    EXPECT_NE(err.find((programDir / "data" / "CV_data.dat").string()), std::string::npos) << err;
    EXPECT_EQ(run("cvdata check"), 1);
    EXPECT_NE(err.find((programDir / "data" / "CV_data.dat").string()), std::string::npos) << err;
}
