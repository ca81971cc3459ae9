// The record tools as a user runs them: `mirvel records` and `mirvel registry`.
// The place names come from Japan Post's lists of municipal mergers
// (data/merged-town-names, MIT licence).

#include "common/sjis.h"
#include "common/tests/test_directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

struct ToolRun
{
    int exitCode;
    std::string out;
    std::string err;
};

class RecordsToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = mirvel::test::FreshTestDirectory("mirvel-tool");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const fs::path &p, const std::string &bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Runs mirvel with `arguments` (already quoted for the shell) and `input`.
    ToolRun mirvel(const std::string &arguments, const std::string &input = "")
    {
        write(m_dir / "stdin", input);
        const std::string program = std::string(std::getenv("MIRVEL_PROGRAM_DIR")) + "/mirvel";
        const std::string command = "cd '" + m_dir.string() + "' && '" + program + "' " + arguments
                                    + " <stdin >stdout 2>stderr";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(m_dir / "stdout"), read(m_dir / "stderr")};
    }

    fs::path m_dir;
};

// 31 values per line; names and addresses with the trail byte 0x5C (ソ, 表, 能).
std::string customerMaster()
{
    auto line = [](std::vector<std::string> values) {
        values.resize(31);
        std::string out;
        for (std::size_t i = 0; i < values.size(); ++i)
            out += (i ? "\t" : "") + values[i];
        return out + "\n";
    };
    return line({"00000001", "ｱｷﾀ", "能代ソフト工業", "05", "", "秋田県山本郡二ツ井町", "字表町", "１－２", "0185",
                 "", "", "", "1", "", "", "", "", "10"})
           + line({"00000002", "ﾌｸｼﾏ", "表郷表具店", "07", "", "福島県西白河郡表郷村", "大字金山", "３番地"})
           + line({"00000010", "ｲｼｶﾜ", "能都ソーダ", "17", "", "石川県鳳至郡能都町", "字宇出津", "", "", "",
                   "", "", "", "", "", "", "", "17", "", "", "", "", "", "", "", "", "", "", "", "", "末尾"})
           + line({"00000005", "ﾋﾛｼﾏ", "能美モータース", "34", "", "広島県佐伯郡能美町", "", "", "", "", "", "", "",
                   "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
}

TEST_F(RecordsToolTest, ImportedMasterExportsBackIdentical)
{
    const std::string master = customerMaster();
    ASSERT_EQ(mirvel("records create --layout kokm Kokm.Btr").exitCode, 0);
    const ToolRun imported = mirvel("records import --layout kokm kokm.btr", master); // case ignored
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const ToolRun exported = mirvel("records export --layout kokm Kokm.Btr");
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // Key 0 order: 00000001, 00000002, 00000005, 00000010.
    std::istringstream lines(master);
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);)
        l.push_back(s + "\n");
    EXPECT_EQ(exported.out, l[0] + l[1] + l[3] + l[2]);

    // The same in CP932, into a new file that import makes itself.
    const ToolRun cp932 = mirvel("records import --layout kokm --encoding cp932 Other.Btr", ToCp932(master));
    ASSERT_EQ(cp932.exitCode, 0) << cp932.err;
    EXPECT_EQ(mirvel("records export --layout kokm Other.Btr --encoding cp932").out,
              ToCp932(l[0] + l[1] + l[3] + l[2]));
}

// A folder where a record file or a backup belongs is named as a folder,
// not with the record manager's or SQLite's words for it, and nothing happens:
// prune removes only the generations Save makes, never a user's look-alike.
TEST_F(RecordsToolTest, AFolderOrAUsersFileIsNeverTakenForARecordFile)
{
    ASSERT_EQ(mirvel("records create --layout kokm Kokm.Btr").exitCode, 0);
    fs::create_directory(m_dir / "masters");
    write(m_dir / "masters.old.1", "x");
    write(m_dir / "Kokm.old", "last");
    write(m_dir / "Kokm.old.01", "the user's");
    write(m_dir / "Kokm.old.3", "a generation");
    const struct
    {
        const char *arguments;
        const char *error;
    } cases[] = {
        {"records export --layout kokm masters", "masters is a folder, not a record file"},
        {"records import --layout kokm masters", "masters is a folder, not a record file"},
        {"records restore --layout kokm --from . Kokm.Btr", "is a folder, not a backup of a record file"},
        {"records prune masters", "masters is a folder, not a record file"},
        // A device or a pipe: said what it is, never read or waited on.
        {"records export --layout kokm /dev/zero", "/dev/zero は通常のファイルではなく装置です"},
        {"records import --layout kokm /dev/null", "/dev/null は通常のファイルではなく装置です"},
        {"records export --layout kokm pipe", "pipe は通常のファイルではなく名前付きパイプです"},
    };
    ASSERT_EQ(::mkfifo((m_dir / "pipe").c_str(), 0600), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = mirvel(c.arguments, "00000001\tA\n");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("status"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("disk I/O error"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::exists(m_dir / "masters.old.1"));

    const ToolRun pruned = mirvel("records prune Kokm.Btr --keep 0");
    EXPECT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_FALSE(fs::exists(m_dir / "Kokm.old.3"));
    EXPECT_EQ(read(m_dir / "Kokm.old.01"), "the user's");
    EXPECT_EQ(read(m_dir / "Kokm.old"), "last");
}

TEST_F(RecordsToolTest, ImportIsAllOrNothing)
{
    ASSERT_EQ(mirvel("records import --layout adrm Adrm.Btr", "01\tA\n02\tB\n").exitCode, 0);
    struct Case
    {
        std::string input;
        std::string error;
        std::string options = "";
    };
    const std::vector<Case> cases = {
        {"03\tC\n\n01\tD\n", "line 3: 同じキーのレコードがすでにあります (status 5)"},
        {"03\tC\n04\ta\tb\tc\td\n", "line 2: 5 values; the layout has 4 fields"},
        {"03\tC\n04\t\xff\n", "line 2: not UTF-8 text"},
        // CP932 text is checked as strictly: a lead byte without its trail byte.
        {"03\tC\n04\tA\x82\n", "line 2: not Shift-JIS text", "--encoding cp932"},
        {"03\tC\n04\t\x81\x20\n", "line 2: not Shift-JIS text", "--encoding cp932"},
    };
    for (const auto &c : cases) {
        const ToolRun run = mirvel("records import --layout adrm Adrm.Btr " + c.options, c.input);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(mirvel("records export --layout adrm Adrm.Btr").out, "01\tA\t\t\n02\tB\t\t\n");
    }
    // A new file is not left behind by a failed import, nor anything it built.
    EXPECT_EQ(mirvel("records import --layout adrm New.Btr", "01\n01\n").exitCode, 1);
    EXPECT_FALSE(fs::exists(m_dir / "New.Btr"));
    // Record-manager statuses reach the user as words with their number.
    const ToolRun notRecords = (write(m_dir / "Text.Btr", "customer list\n"), mirvel("records export --layout adrm Text.Btr"));
    EXPECT_EQ(notRecords.exitCode, 1);
    EXPECT_NE(notRecords.err.find("レコードファイルではないか"), std::string::npos) << notRecords.err;
    EXPECT_NE(notRecords.err.find("(status 30)"), std::string::npos) << notRecords.err;
    // A file of the other layout is refused.
    const ToolRun wrong = mirvel("records export --layout kokm Adrm.Btr");
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("records of 70 bytes"), std::string::npos) << wrong.err;
}

TEST_F(RecordsToolTest, ValuesThatDoNotFitAreNamedAndCutOnlyWhenAsked)
{
    using namespace std::string_literals;
    // Field 1 of the address master is 8 bytes: "x能代市本" would end after the
    // lead byte of "本"; a NUL byte ends a value for every reader.
    const std::string input = "1\tx能代市本\n2\tabcdefghij\n3\tab\0cd\n4\tfits\n"s;
    const ToolRun refused = mirvel("records import --layout adrm A.Btr", input);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE(fs::exists(m_dir / "A.Btr"));
    const ToolRun cut = mirvel("records import --cut --layout adrm A.Btr", input);
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    for (const ToolRun &run : {refused, cut}) {
        for (const char *named : {"line 1: field 1 (8 bytes): 9 bytes, stored as \"x能代市\"",
                                  "line 2: field 1 (8 bytes): 10 bytes, stored as \"abcdefgh\"",
                                  "line 3: field 1 (8 bytes): a NUL byte ends it, stored as \"ab\""})
            EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("line 4"), std::string::npos) << run.err;
    }
    EXPECT_NE(refused.err.find("nothing was imported (--cut imports them cut)"), std::string::npos) << refused.err;
    EXPECT_EQ(mirvel("records export --layout adrm A.Btr").out,
              "1\tx能代市\t\t\n2\tabcdefgh\t\t\n3\tab\t\t\n4\tfits\t\t\n");
    // An existing file is refused the same way and keeps its records.
    EXPECT_EQ(mirvel("records import --layout adrm A.Btr", "5\tabcdefghi\n").exitCode, 1);
    EXPECT_EQ(mirvel("records export --layout adrm A.Btr").out.find("5\t"), std::string::npos);
}

// Two imports into one new file at once: the one that fails removes only what
// it built itself, never the records that the other one stored. The second
// starts once the first has put a file down.
TEST_F(RecordsToolTest, FailedImportKeepsTheRecordsOfAnotherImport)
{
    std::string failing;
    for (int i = 0; i < 20000; ++i)
        failing += std::to_string(10000000 + i) + "\n";
    failing += "10000000\n"; // a duplicate key at the very end
    write(m_dir / "failing.tsv", failing);
    write(m_dir / "good.tsv", "B0000001\nB0000002\n");
    const std::string program = std::string(std::getenv("MIRVEL_PROGRAM_DIR")) + "/mirvel";
    const std::string command = "cd '" + m_dir.string() + "' && { '" + program
                                + "' records import --layout kokm New.Btr <failing.tsv 2>failing.err; echo $? >failing.rc; } & "
                                  "cd '" + m_dir.string() + "' && until ls New.Btr* >/dev/null 2>&1; do sleep 0.005; done; '"
                                + program + "' records import --layout kokm New.Btr <good.tsv 2>good.err; echo $? >good.rc; wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read(m_dir / "failing.rc"), "1\n") << read(m_dir / "failing.err");
    ASSERT_EQ(read(m_dir / "good.rc"), "0\n") << read(m_dir / "good.err");
    const std::string empty30(30, '\t');
    EXPECT_EQ(mirvel("records export --layout kokm New.Btr").out, "B0000001" + empty30 + "\nB0000002" + empty30 + "\n");
    for (const auto &entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".importing-"), std::string::npos) << entry.path();
}

TEST_F(RecordsToolTest, RegistryShowNamesTheDataFiles)
{
    fs::create_directories(m_dir / "表data");
    write(m_dir / "表data" / "KOKM.BTR", "x");
    write(m_dir / "r.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\torvi\\CNTF]\n\"DDF\"=\""
                               + (m_dir / "表data").string()
                               + "\"\n\n[HKEY_CURRENT_USER\\nerikamaru\\CNTF]\n\"Rendo\"=\"1\"\n");
    const ToolRun run = mirvel("registry show --registry r.reg");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string dir = (m_dir / "表data").string();
    EXPECT_NE(run.out.find("torvi\\CNTF\\DDF = \"" + dir + "\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("nerikamaru\\CNTF\\DDF = (missing)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(dir + "/KOKM.BTR (exists)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(dir + "/Adrm.btr (missing)"), std::string::npos) << run.out;
    // Product B shares product A's data ("Rendo" 1): both list the same files.
    EXPECT_EQ(run.out.find("no data directory"), std::string::npos) << run.out;
}

} // namespace
} // namespace mirvel
