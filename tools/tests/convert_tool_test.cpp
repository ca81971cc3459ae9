// `mirvel convert` on real record files and a copy of the built work
// database: its rows are those that `mirvel rewrite` lists for the same
// addresses, and --save writes them back after a backup.

#include "common/sjis.h"
#include "converter/pipeline/tests/product_files.h"
#include "converter/productdata/Kokm.h"
#include "converter/workdb/tests/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mirvel::test::ProductRecord;

std::string readAll(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConvertToolTest : public testing::Test
{
protected:
    // Runs mirvel with `args` (shell words), standard input from `input`, standard output into `output`.
    int mirvel(const std::string &args, const std::string &input = "", const std::string &output = "stdout")
    {
        const fs::path dir = m_files.root();
        std::ofstream(dir / "stdin", std::ios::binary) << input;
        // The user's settings (a chosen data folder) are the test's own.
        const std::string command = "cd " + dir.string() + " && MIRVEL_DATA_KEY=0xA5 XDG_CONFIG_HOME=" + dir.string()
                                    + "/config " + tool() + " " + args + " <stdin >" + output + " 2>stderr";
        const int status = std::system(command.c_str());
        out = readAll(dir / "stdout");
        err = readAll(dir / "stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string tool() { return (fs::path(std::getenv("MIRVEL_PROGRAM_DIR")) / "mirvel").string(); }
    std::string common() const
    {
        return "--registry " + (m_files.root() / "registry.reg").string() + " --work-database "
               + m_copy.file().string() + " --conversion-data " + m_data.string() + " --from 2003/04/01 --to 2020/12/31";
    }

    mirvel::test::ProductFiles m_files;
    mirvel::test::DatabaseCopy m_copy;
    fs::path m_data = m_files.conversionData("h,1\n"
                                             "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n"
                                             "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01,#B\n"
                                             "#D,黒田,黒田東\n#D,黒田,黒田西\n"
                                             "愛知県,西加茂郡,藤岡町,豊田市,藤岡町,2005/04/01\n"
                                             "END,END,END\n");
    std::string out, err;
};

TEST_F(ConvertToolTest, ListsWhatRewriteListsAndSaves)
{
    const std::vector<ProductRecord> records{
        {"K001", "山田", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
        {"K002", "佐藤", {"北設楽郡稲武町大字小田木", "２番地", ""}},
        {"K003", "鈴木", {"愛知県西加茂郡藤岡町飯野", "", "コーポ髙橋"}},
        {"K004", "田中", {"岐阜県恵那市", "", ""}},
    };
    m_files.writeCustomers(records);
    ASSERT_EQ(mirvel("convert --format jsonl --default-prefecture 愛知県 " + common()), 0) << err;
    const std::string converted = out;
    EXPECT_NE(err.find("■データ解析完了"), std::string::npos) << err;
    // Standard error is a file: the step lines only, no counter, no search progress.
    std::istringstream errLines(err);
    for (std::string line; std::getline(errLines, line);)
        EXPECT_TRUE(line.starts_with("□") || line.starts_with("■") || line.starts_with("▲")) << line;

    std::string tsv;
    for (const auto &r : records)
        tsv += r.code + "\t" + r.name + "\t" + r.lines[0] + "\t" + r.lines[1] + "\t" + r.lines[2] + "\n";
    ASSERT_EQ(mirvel("rewrite --format jsonl --default-prefecture 愛知県 --from 2003/04/01 --to 2020/12/31 "
                     "--conversion-data "
                         + m_data.string(),
                     tsv),
              0);
    EXPECT_EQ(converted, out);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);

    // The same list as a spreadsheet file.
    ASSERT_EQ(mirvel("convert --format csv --default-prefecture 愛知県 " + common()), 0) << err;
    const std::string convertedCsv = out;
    ASSERT_EQ(mirvel("rewrite --format csv --default-prefecture 愛知県 --from 2003/04/01 --to 2020/12/31 "
                     "--conversion-data "
                         + m_data.string(),
                     tsv),
              0);
    EXPECT_EQ(convertedCsv, out);
    EXPECT_EQ(convertedCsv.rfind(mirvel::ToCp932("行,名称,"), 0), 0u);
    EXPECT_NE(convertedCsv.find(mirvel::ToCp932("\r\n2,鈴木,愛知県西加茂郡藤岡町飯野,,コーポ髙橋,愛知県豊田市藤岡町飯野,,")),
              std::string::npos)
        << mirvel::Cp932ToUtf8Lossy(convertedCsv);

    const std::string before = m_files.bytes("Kokm.Btr");
    ASSERT_EQ(mirvel("convert --save --yes --format jsonl --default-prefecture 愛知県 " + common()), 0) << err;
    EXPECT_EQ(m_files.bytes("Kokm.old"), before);
    const auto saved = m_files.readCustomers();
    EXPECT_EQ(saved[0].lines[0], "愛知県豊田市稲武町黒田東１");
    EXPECT_EQ(saved[1].lines[0], "豊田市稲武町小田木");
    EXPECT_EQ(saved[2].lines[0], "愛知県豊田市藤岡町飯野");
    EXPECT_EQ(saved[3].lines[0], "岐阜県恵那市");
    EXPECT_NE(err.find("にオリジナルファイルをバックアップしました"), std::string::npos) << err;
}

// --only prints the rows of one kind; the summary on standard error counts
// the whole list whatever is printed, the rows wrapped to fit included.
TEST_F(ConvertToolTest, OnlyOneKindAndTheSummary)
{
    m_files.writeCustomers({
        {"K001", "山田", {"愛知県北設楽郡稲武町大字黒田１", "", ""}}, // alternatives
        {"K002", "佐藤", {"稲武町大字小田木", "２番地", ""}},         // without its county: to check
        {"K003", "鈴木", {"愛知県北設楽郡津具村大字小松１", "", ""}}, // 34 bytes when converted
        {"K004", "田中", {"岐阜県恵那市", "", ""}},
        {"K005", "高橋", {"豊田市あいう町１", "", ""}}, // no rule: today's postal list does not know it
    });
    m_files.conversionData("h,1\n"
                           "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n"
                           "愛知県,東加茂郡,稲武町,豊田市,稲武町,2005/04/01,#B\n"
                           "#D,黒田,黒田東\n#D,黒田,黒田西\n"
                           "愛知県,北設楽郡,津具村,北設楽郡,設楽町津具,2005/10/01\n"
                           "END,END,END\n"); // in place of the fixture's
    const auto summaryOf = [](const std::string &err) {
        const auto at = err.rfind("■結果: ");
        return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    };
    const auto lines = [](const std::string &text) { return std::count(text.begin(), text.end(), '\n'); };
    ASSERT_EQ(mirvel("convert --format jsonl --default-prefecture 愛知県 " + common()), 0) << err;
    const std::string summary = summaryOf(err);
    EXPECT_EQ(summary, "■結果: " + std::to_string(lines(out)) + " 件 (候補あり 1 件・要確認 2 件・"
                                                                          "郵便番号データにない住所 1 件・変更 0 件・"
                                                                          "除外 0 件・折り返し 1 件・欄に収まらない 0 件)");
    struct Case
    {
        const char *only;
        const char *mark; // what every printed row holds
        long rows;
    } cases[] = {
        {"alternatives", "\"image\":0", 1},
        {"check", "\"image\":1", 2},
        // Broken between two names that today's postal list knows.
        {"fit", "\"new\":[\"愛知県北設楽郡設楽町津具\",\"大字小松１\",\"\"]", 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(mirvel(std::string("convert --format jsonl --default-prefecture 愛知県 --only ") + c.only + " " + common()), 0)
            << err;
        EXPECT_EQ(lines(out), c.rows) << c.only;
        std::istringstream printed(out);
        for (std::string row; std::getline(printed, row);)
            EXPECT_NE(row.find(c.mark), std::string::npos) << c.only << ": " << row;
        EXPECT_EQ(summaryOf(err), summary) << c.only;
    }
    EXPECT_EQ(mirvel("convert --only changed " + common()), 2);

    // Each row says why it is to check: JSON, the table and the spreadsheet file.
    ASSERT_EQ(mirvel("convert --format jsonl --default-prefecture 愛知県 --only check " + common()), 0) << err;
    EXPECT_NE(out.find("\"check\":[{\"reason\":\"town-name-alone\",\"text\":\"旧住所に旧市郡名がないため、町村名だけで変換しました\"}]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"check\":[{\"reason\":\"not-in-postal-list\",\"text\":\"この住所は今の郵便番号データにありません\"}]"),
              std::string::npos)
        << out;
    ASSERT_EQ(mirvel("convert --format table --default-prefecture 愛知県 --only check " + common()), 0) << err;
    EXPECT_NE(out.find("▲  高橋"), std::string::npos) << out;
    EXPECT_NE(out.find("要確認: この住所は今の郵便番号データにありません\n"), std::string::npos) << out;
    ASSERT_EQ(mirvel("convert --format csv --encoding utf-8 --default-prefecture 愛知県 --only check " + common()), 0)
        << err;
    EXPECT_NE(out.find(",,この住所は今の郵便番号データにありません,K005\r\n"), std::string::npos) << out;
}

// An address without its county whose town name several places share is left
// alone; the log's last line counts them and each row is named.
TEST_F(ConvertToolTest, AmbiguousTownsWithoutTheCountyAreNamed)
{
    m_files.writeCustomers({{"K001", "山田", {"群馬県吾妻郡東村箱島１", "", ""}}, {"K002", "佐藤", {"群馬県東村箱島２", "", ""}}});
    const fs::path data = m_files.conversionData("h,1\n"
                                                 "群馬県,勢多郡,東村,みどり市,東町,2006/03/27\n"
                                                 "群馬県,吾妻郡,東村,吾妻郡,東吾妻町,2006/03/27\n"
                                                 "END,END,END\n");
    ASSERT_EQ(mirvel("convert --format jsonl --registry " + (m_files.root() / "registry.reg").string()
                     + " --work-database " + m_copy.file().string() + " --conversion-data " + data.string()),
              0)
        << err;
    // The address left alone is one that today's postal list does not know: listed to check.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find("\"row\":\"1\",\"name\":\"佐藤\",\"old\":[\"群馬県東村箱島２\",\"\",\"\"],"
                       "\"new\":[\"群馬県東村箱島２\",\"\",\"\"],\"date\":\"\",\"image\":1,\"alternatives\":[],"
                       "\"check\":[{\"reason\":\"not-in-postal-list\""),
              std::string::npos)
        << out;
    EXPECT_NE(err.find("▲郡名がなく同じ名前の町村が複数あるため変換しなかった住所: 1 件\n"
                       "mirvel convert: county missing, town name ambiguous: 1\n"),
              std::string::npos)
        << err;
}

TEST_F(ConvertToolTest, ExitStatuses)
{
    // No product file: 2.
    EXPECT_EQ(mirvel("convert " + common()), 2);
    EXPECT_NE(err.find("対象データファイルが見つかりません。"), std::string::npos) << err;

    // An error in the run: 1, and the one row listed before it is not
    // printed as if it were the result; the error says how far it got.
    m_files.writeCustomers({{"K001", "山田", {"愛知県北設楽郡稲武町", "", ""}}});
    m_files.conversionData("h\n愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n愛知県,a,b,c,d,2003/13/01\nEND,END,END\n");
    EXPECT_EQ(mirvel("convert --format jsonl " + common()), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("'2003/13/01' は日付ではありません"), std::string::npos) << err;
    EXPECT_NE(err.find("1 行を一覧に載せたところで止まりました"), std::string::npos) << err;

    // Save declined on the terminal: nothing written.
    m_files.conversionData("h\n愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\nEND,END,END\n");
    const std::string before = m_files.bytes("Kokm.Btr");
    EXPECT_EQ(mirvel("convert --save " + common(), "n\n"), 0) << err;
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), before);
    EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));

    // No answer at all (standard input at its end, no --yes): not saved, and not 0.
    EXPECT_EQ(mirvel("convert --save " + common(), ""), 1) << err;
    EXPECT_NE(err.find("no answer on standard input (--yes answers it): not saved"), std::string::npos) << err;
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), before);
    EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
}

// Without a registry file: the error says where the data folder was looked
// for; --data-folder keeps the folder in the user's settings, as the window
// does, and the next run finds the master there without it.
TEST_F(ConvertToolTest, ADataFolderChosenOnTheTerminalIsKept)
{
    m_files.writeCustomers({{"K001", "山田", {"愛知県北設楽郡稲武町大字黒田１", "", ""}}});
    const std::string noRegistry = "--registry " + (m_files.root() / "none.reg").string() + " --work-database "
                                   + m_copy.file().string() + " --conversion-data " + m_data.string()
                                   + " --from 2003/04/01 --to 2020/12/31 --format jsonl";
    EXPECT_EQ(mirvel("convert " + noRegistry), 2);
    EXPECT_NE(err.find("対象データファイルが見つかりません。\nデータフォルダーが設定されていません ("), std::string::npos) << err;
    EXPECT_NE(err.find("none.reg"), std::string::npos) << err;
    EXPECT_NE(err.find("torvi\\CNTF\\DDF)"), std::string::npos) << err;

    EXPECT_EQ(mirvel("convert --data-folder " + (m_files.root() / "missing").string() + " " + noRegistry), 1);
    EXPECT_NE(err.find("is not a folder"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(m_files.root() / "config"));

    // A relative folder is kept whole.
    ASSERT_EQ(mirvel("convert --data-folder " + m_files.dataDirectory().filename().string() + " " + noRegistry), 0)
        << err;
    EXPECT_NE(out.find("黒田東"), std::string::npos) << out;
    const std::string kept = readAll(m_files.root() / "config" / "mirvel" / "settings.ini");
    EXPECT_NE(kept.find("DataFolder\\torvi\\CNTF=" + m_files.dataDirectory().string() + "\n"), std::string::npos)
        << kept;
    EXPECT_FALSE(fs::exists(m_files.root() / "none.reg"));

    ASSERT_EQ(mirvel("convert " + noRegistry), 0) << err;
    EXPECT_NE(out.find("黒田東"), std::string::npos) << out;

    // registry show says what the converter reads: the chosen folder for product A.
    ASSERT_EQ(mirvel("registry show --registry " + (m_files.root() / "none.reg").string()), 0) << err << out;
    EXPECT_NE(out.find("  torvi\\CNTF = \"" + m_files.dataDirectory().string() + "\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("product A (TargetSystem 0): data directory \"" + m_files.dataDirectory().string() + "\""),
              std::string::npos)
        << out;
}

// A marked data file cut short runs no rule: convert --save --yes refuses it
// naming the file, prints no list, saves nothing and does not exit 0.
TEST_F(ConvertToolTest, ACutDataFileConvertsAndSavesNothing)
{
    m_files.writeCustomers({{"K001", "山田", {"愛知県北設楽郡稲武町", "", ""}},
                            {"K002", "佐藤", {"愛知県西加茂郡藤岡町飯野", "", ""}}});
    const std::string original = m_files.bytes("Kokm.Btr");
    const std::string whole = "h,1\n//!ends-with END,END,END\n"
                              "愛知県,北設楽郡,稲武町,東加茂郡,稲武町,2003/10/01\n"
                              "愛知県,西加茂郡,藤岡町,豊田市,藤岡町,2005/04/01\n"
                              "END,END,END\n";
    m_files.conversionData(whole.substr(0, whole.rfind("END,END,END")));
    EXPECT_EQ(mirvel("convert --save --yes --format jsonl " + common()), 1) << err;
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("変換データファイル「" + m_data.string() + "」は途中で切れています"), std::string::npos) << err;
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), original);
    EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));

    m_files.conversionData(whole);
    EXPECT_EQ(mirvel("convert --save --yes --format jsonl " + common()), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// An answer to the Save question that is neither yes nor no, from a pipe
// (nobody to ask again): not saved, status 1, and said so.
TEST_F(ConvertToolTest, AnAnswerThatIsNeitherYesNorNo)
{
    m_files.writeCustomers({{"K001", "山田", {"愛知県北設楽郡稲武町", "", ""}}});
    const std::string original = m_files.bytes("Kokm.Btr");
    for (const char *answer : {"x\n", "y \n", " y\n", "\n"}) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(mirvel("convert --save " + common(), answer), 1) << err;
        EXPECT_NE(err.find("on standard input is neither y nor n: not saved"), std::string::npos) << err;
        EXPECT_EQ(m_files.bytes("Kokm.Btr"), original);
        EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
    }
    // Yes in any case of its letters.
    for (const char *answer : {"YES\n", "Yes\n", "y\n"}) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(mirvel("convert --save " + common(), answer), 0) << err;
        EXPECT_NE(m_files.bytes("Kokm.Btr"), original);
    }
}

// On a terminal the question is asked again until the answer is y or n.
TEST_F(ConvertToolTest, OnATerminalAnUnknownAnswerIsAskedAgain)
{
    m_files.writeCustomers({{"K001", "山田", {"愛知県北設楽郡稲武町", "", ""}}});
    const std::string original = m_files.bytes("Kokm.Btr");
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string command = "cd " + m_files.root().string() + " && MIRVEL_DATA_KEY=0xA5 exec " + tool()
                                    + " convert --save " + common() + " >stdout";
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    // Reads the terminal until `text` has been seen `times` times in all, for at most 30 s.
    auto waitFor = [&](const std::string &text, std::size_t times) {
        for (int i = 0; i < 300; ++i) {
            std::size_t count = 0;
            for (std::size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1))
                ++count;
            if (count >= times)
                return true;
            pollfd p{terminal, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                char buffer[4096];
                const ssize_t n = ::read(terminal, buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return false;
    };
    ASSERT_TRUE(waitFor("(y/n)", 1)) << seen;
    (void)!::write(terminal, "x\n", 2);
    ASSERT_TRUE(waitFor("(y/n)", 2)) << seen;
    EXPECT_NE(seen.find("y (はい) か n (いいえ) で答えてください。"), std::string::npos) << seen;
    (void)!::write(terminal, "y\n", 2);
    // The rest of its output, until it closes the terminal (read fails with EIO).
    for (int i = 0; i < 600; ++i) {
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(m_files.bytes("Kokm.Btr"), original);
    // The counts start a line of their own, after the log's last line.
    EXPECT_NE(seen.find("\n■結果: "), std::string::npos) << seen;
}

// In another process: holds the lock of one customer record until destroyed.
class RecordHolder
{
public:
    RecordHolder(const mirvel::Registry &registry, const std::string &code)
    {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            throw std::runtime_error("pipe");
        m_child = ::fork();
        if (m_child == 0) {
            mirvel::test::KeptMessages messages;
            mirvel::ConversionSettings settings = mirvel::ConversionSettings::withDefaults(mirvel::Today());
            mirvel::TKokm kokm(settings, registry, messages);
            kokm.SetCode(code);
            kokm.PrepareKey(0);
            kokm.SetLockMode(1);
            const char locked = kokm.GetRecord(mirvel::TBtrieve::GetEqual) == 0 ? 'L' : 'E';
            (void)!::write(fromChild[1], &locked, 1);
            char go;
            (void)!::read(toChild[0], &go, 1);
            ::_exit(0);
        }
        char locked = 0;
        m_locked = ::read(fromChild[0], &locked, 1) == 1 && locked == 'L';
        m_go = toChild[1];
    }
    ~RecordHolder()
    {
        (void)!::write(m_go, "g", 1);
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_child = 0;
    int m_go = -1;
    bool m_locked = false;
};

TEST_F(ConvertToolTest, ExitStatusesOfSave)
{
    const std::vector<ProductRecord> records{{"K001", "山田", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
                                             {"K002", "佐藤", {"愛知県西加茂郡藤岡町飯野", "", ""}}};
    m_files.writeCustomers(records);

    // A row left unwritten (its record locked by another program): 3.
    {
        RecordHolder holder(m_files.registry(), "K002");
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(mirvel("convert --save --yes --default-prefecture 愛知県 " + common()), 3) << err;
    }
    EXPECT_NE(err.find("▲書き込めなかった行: 1 件"), std::string::npos) << err;
    EXPECT_EQ(m_files.readCustomers()[1].lines[0], "愛知県西加茂郡藤岡町飯野");

    // A product file that is not a record file: nothing read, 4, and no backup of it.
    fs::remove(m_files.dataDirectory() / "Kokm.old");
    std::ofstream(m_files.dataDirectory() / "Kokm.Btr", std::ios::binary | std::ios::trunc) << "not records";
    EXPECT_EQ(mirvel("convert --save --yes " + common()), 4) << err;
    EXPECT_NE(err.find("対象データファイルを読み込めませんでした"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), "not records");
}

TEST_F(ConvertToolTest, RestoreTheBackup)
{
    const std::vector<ProductRecord> records{{"K001", "山田", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
                                             {"K002", "佐藤", {"愛知県西加茂郡藤岡町飯野", "", ""}}};
    m_files.writeCustomers(records);
    const std::string master = (m_files.dataDirectory() / "Kokm.Btr").string();
    const std::string original = m_files.bytes("Kokm.Btr");
    ASSERT_EQ(mirvel("convert --save --yes --default-prefecture 愛知県 " + common()), 0) << err;
    const std::string converted = m_files.bytes("Kokm.Btr");
    ASSERT_NE(converted, original);

    // Refused while another program holds a record lock.
    {
        RecordHolder holder(m_files.registry(), "K001");
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(mirvel("records restore --layout kokm " + master), 1);
        EXPECT_NE(err.find("in use by another program"), std::string::npos) << err;
        EXPECT_EQ(m_files.bytes("Kokm.Btr"), converted);
    }
    // A backup that is not a record file, or of the other layout: refused.
    std::ofstream(m_files.dataDirectory() / "Kokm.old.7", std::ios::binary) << "torn";
    EXPECT_EQ(mirvel("records restore --layout kokm --from 7 " + master), 1);
    EXPECT_NE(err.find("Kokm.old.7 is not a record file"), std::string::npos) << err;
    EXPECT_EQ(mirvel("records restore --layout adrm " + master), 1);
    EXPECT_NE(err.find("holds records of 512 bytes"), std::string::npos) << err;
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), converted);

    // Restored, the file as it was kept beside it.
    ASSERT_EQ(mirvel("records restore --layout kokm " + master), 0) << err;
    EXPECT_NE(out.find("restored 2 records from"), std::string::npos) << out;
    EXPECT_EQ(m_files.readCustomers()[0].lines[0], "愛知県北設楽郡稲武町大字黒田１");
    EXPECT_EQ(m_files.bytes("Kokm.new"), converted);
    EXPECT_EQ(m_files.bytes("Kokm.old"), original);

    // Once more: the kept copy is not overwritten without --force.
    EXPECT_EQ(mirvel("records restore --layout kokm " + master), 1);
    EXPECT_NE(err.find("Kokm.new exists already"), std::string::npos) << err;
    EXPECT_EQ(m_files.bytes("Kokm.new"), converted);
    EXPECT_EQ(mirvel("records restore --force --layout kokm " + master), 0) << err;
}

// Output that cannot be written (a full disk) fails the command, whichever it
// is, with the cause; nothing is saved after a list nobody saw.
TEST_F(ConvertToolTest, OutputThatCannotBeWrittenFailsTheCommand)
{
    std::vector<ProductRecord> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back({"K" + std::to_string(1000 + i), "客", {"愛知県北設楽郡稲武町大字黒田" + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    const std::string master = (m_files.dataDirectory() / "Kokm.Btr").string();
    std::string addresses;
    for (int i = 0; i < 3000; ++i)
        addresses += "C" + std::to_string(i) + "\t客\t愛知県北設楽郡稲武町大字黒田" + std::to_string(i) + "\n";
    const std::string before = m_files.bytes("Kokm.Btr");

    const struct
    {
        std::string args;
        std::string input;
    } cases[] = {
        {"records export --layout kokm " + master, ""},
        {"convert --format csv " + common(), ""},
        {"convert --format jsonl --save --yes " + common(), ""},
        {"rewrite --format jsonl --conversion-data " + m_data.string(), addresses},
        {"rewrite --format csv --conversion-data " + m_data.string(), "C1\t客\t愛知県北設楽郡稲武町\n"},
        {"registry show --registry " + (m_files.root() / "registry.reg").string(), ""},
        {"cvdata check " + m_data.string(), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mirvel(c.args, c.input, "/dev/full"), 1) << c.args << "\n" << err;
        EXPECT_NE(err.find("cannot write standard output: No space left on device"), std::string::npos)
            << c.args << "\n" << err;
        // One failure, one message: not again at the program's last flush.
        const std::size_t first = err.find("cannot write standard output");
        EXPECT_EQ(err.find("cannot write standard output", first + 1), std::string::npos) << c.args << "\n" << err;
    }
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), before);
    EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
}

// Ctrl-C and SIGTERM press Abort in every stage, also with the work database
// attached (its client library installs handlers of its own): the step ends
// as aborted, never as done; nothing is saved before Save, and an aborted
// Save exits 3. MIRVEL_TEST_SIGNAL makes mirvel signal itself when the log
// line of the stage appears.
TEST_F(ConvertToolTest, SignalsPressAbortInEveryStage)
{
    std::vector<ProductRecord> records;
    for (int i = 0; i < 40; ++i)
        records.push_back({"K" + std::to_string(100 + i), "客", {"愛知県北設楽郡稲武町大字黒田" + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    const std::string original = m_files.bytes("Kokm.Btr");

    const struct
    {
        const char *stage; // the log line that starts it
        int status;
        const char *abortedLine;
        const char *doneLine; // never shown
    } stages[] = {
        {"□データベースに接続中", 5, "■データ解析を中止しました", "■データ解析完了"},
        {"□対象データの読み込み", 5, "■データ解析を中止しました", "■データ解析完了"},
        {"□検索中", 5, "■データ解析を中止しました", "■データ解析完了"},
        {"□データの更新処理中", 3, "■データの更新処理を中止しました", "■データの更新処理完了"},
    };
    for (const char *signal : {"INT", "TERM"}) {
        for (const auto &stage : stages) {
            fs::remove(m_files.dataDirectory() / "Kokm.old");
            m_files.writeCustomers(records);
            const std::string what = std::string(signal) + " at " + stage.stage;
            ::setenv("MIRVEL_TEST_SIGNAL", (std::string(signal) + ":" + stage.stage).c_str(), 1);
            EXPECT_EQ(mirvel("convert --save --yes --format jsonl " + common()), stage.status) << what << "\n" << err;
            ::unsetenv("MIRVEL_TEST_SIGNAL");
            EXPECT_NE(err.find(stage.abortedLine), std::string::npos) << what << "\n" << err;
            EXPECT_EQ(err.find(stage.doneLine), std::string::npos) << what << "\n" << err;
            if (stage.status == 5) {
                EXPECT_EQ(m_files.bytes("Kokm.Btr"), original) << what;
                EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old")) << what;
            } else {
                // Two rules change each of the 40 records: 80 rows.
                EXPECT_NE(err.find("▲保存を中止しました: 残り 80 件"), std::string::npos) << what << "\n" << err;
            }
        }
    }

    // At the Save question, from outside: No, nothing saved.
    fs::remove(m_files.dataDirectory() / "Kokm.old");
    const fs::path dir = m_files.root();
    const std::string command = "cd " + dir.string() + " && { sleep 30 | MIRVEL_DATA_KEY=0xA5 " + tool()
                                + " convert --save " + common()
                                + " >stdout 2>stderr & pid=$!; for i in $(seq 300); do grep -q 'y/n' stderr && break;"
                                  " sleep 0.1; done; kill -INT $pid; wait $pid; }";
    const int status = std::system(command.c_str());
    err = readAll(dir / "stderr");
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 5) << err;
    EXPECT_NE(err.find("中止しました: 保存していません"), std::string::npos) << err;
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), original);
    EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
}

// The work database's disk fails every write from some write on, wherever
// that falls (the storing of the changed rows, their commit, the clearing at
// close, the detach): the run ends with status 1 and a message naming the
// work database, never hangs (the embedded engine retries the pages a failing
// disk refuses for ever), and SIGTERM is answered within a second also while
// the engine is stuck. tools/tests/fail_writes.c makes the disk fail.
TEST_F(ConvertToolTest, AFailingWorkDatabaseEndsTheRunWithoutHanging)
{
    using Clock = std::chrono::steady_clock;
    std::vector<ProductRecord> records;
    // More changed rows than the engine's cache holds (256 pages): pages are
    // written while the rows are stored, before their commit.
    for (int i = 0; i < 15000; ++i)
        records.push_back({"K" + std::to_string(100000 + i), "客", {"愛知県西加茂郡藤岡町飯野" + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    const fs::path dir = m_files.root();
    const fs::path clean = dir / "clean.fdb";
    fs::copy_file(m_copy.file(), clean);
    // Starts mirvel convert with the failing disk; its process id.
    const auto start = [&](long failFrom) {
        fs::copy_file(clean, m_copy.file(), fs::copy_options::overwrite_existing);
        const std::string command = "cd " + dir.string() + " && exec env LD_PRELOAD=" + MIRVEL_FAIL_WRITES
                                    + " FAIL_FILE=" + m_copy.file().string() + " FAIL_FROM=" + std::to_string(failFrom)
                                    + " FAIL_COUNT_FILE=" + (dir / "writes").string() + " MIRVEL_DATA_KEY=0xA5 "
                                    + tool() + " convert --format jsonl " + common() + " </dev/null >stdout 2>stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return child;
    };
    // Its exit status once it ends, within `limit`; nothing when it runs on.
    const auto waitFor = [](pid_t child, Clock::duration limit) -> std::optional<int> {
        const auto until = Clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ::usleep(20000);
        } while (Clock::now() < until);
        return std::nullopt;
    };

    // The writes of a whole run on a sound disk.
    const pid_t counting = start(0);
    ASSERT_EQ(waitFor(counting, std::chrono::seconds(30)), 0) << readAll(dir / "stderr");
    const long writes = std::stol(readAll(dir / "writes"));
    ASSERT_GT(writes, 16);

    int stuck = 0;
    for (int eighth = 1; eighth < 8; ++eighth) {
        const long failFrom = writes * eighth / 8;
        SCOPED_TRACE("writes fail from " + std::to_string(failFrom) + " of " + std::to_string(writes));
        const pid_t child = start(failFrom);
        std::optional<int> status = waitFor(child, std::chrono::seconds(3));
        if (!status) {
            // Stuck in the engine: SIGTERM is Abort, answered within a second.
            ++stuck;
            ::kill(child, SIGTERM);
            status = waitFor(child, std::chrono::milliseconds(1500));
            if (!status) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                ADD_FAILURE() << "SIGTERM not answered:\n" << readAll(dir / "stderr");
                continue;
            }
        }
        const std::string said = readAll(dir / "stderr");
        EXPECT_EQ(*status, 1) << said;
        EXPECT_NE(said.find("作業データベース「" + m_copy.file().string() + "」: "), std::string::npos) << said;
    }
    // The engine did get stuck at least once: the signal was tried.
    EXPECT_GT(stuck, 0);
}

} // namespace
