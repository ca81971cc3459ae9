// The updater's decisions, with plain inputs: names, the update description,
// the target comparison, destinations, digests and installation.

#include "common/sjis.h"
#include "common/tests/test_directory.h"
#include "updater/description_signature.h"
#include "updater/file_digest.h"
#include "updater/install.h"
#include "updater/kelpo_settings.h"
#include "updater/installed_sequence.h"
#include "updater/numbered_files.h"
#include "updater/regular_file.h"
#include "updater/update_info.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <fstream>

namespace mirvel::updater {
namespace {

namespace fs = std::filesystem;

// Fixes the name handed to the shared test directory, so that a test needs only a plain
// declaration and can hold two directories at once, as the check of destinations does.
class TempDir : public test::TestDirectory
{
public:
    TempDir()
        : TestDirectory("kelpo-core")
    {
    }
};

void writeFile(const fs::path &path, std::string_view content)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // code under test finds the whole content. A file that exists is cut to nothing first.
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path &path)
{
    // A file that cannot be opened reads as an empty string, so the comparisons with real text
    // below fail on it.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The old extension is cut from its dot on and the new text is put there as it stands, without a
// dot of its own. That is how "tmp" turns kelpo into kelpotmp, while ".ini" turns a.b.c into
// a.b.ini: only the last dot counts.
TEST(NamesTest, ExtensionIsReplacedAfterTheLastSeparatorOnly)
{
    const struct
    {
        const char *path, *extension, *expected;
    } cases[] = {
        {"C:\\app\\kelpo.exe", ".ini", "C:\\app\\kelpo.ini"},
        {"C:\\app\\kelpo.exe", "tmp", "C:\\app\\kelpotmp"},
        {"/opt/app/kelpo", ".ini", "/opt/app/kelpo.ini"},
        {"/opt/app/kelpo", "tmp", "/opt/app/kelpotmp"},
        {"/opt/app.d/kelpo", "tmp", "/opt/app.d/kelpotmp"}, // a dot in a directory is no extension
        {"C:kelpo", ".ini", "C:kelpo.ini"},
        {"a.b.c", ".ini", "a.b.ini"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(changeExtension(c.path, c.extension), c.expected) << c.path;
}

TEST(NamesTest, FileNamePartSkipsTrailBytes)
{
    // A backslash, a slash and a drive's colon all end the folder part; a name without any of them
    // comes back whole.
    EXPECT_EQ(fileNamePart("mirvel_btr"), "mirvel_btr");
    EXPECT_EQ(fileNamePart("bin\\mirvel_btr.exe"), "mirvel_btr.exe");
    EXPECT_EQ(fileNamePart("C:prog.exe"), "prog.exe");
    EXPECT_EQ(fileNamePart("sub/prog"), "prog");
    // "ソ" is 83 5C: its trail byte is no backslash.
    const std::string so = ToCp932("ソフト.exe");
    EXPECT_EQ(fileNamePart(so), so);
    // Here both kinds of 5C stand in one string: the first is a real separator and has to be
    // taken, the second is the trail byte of "ソ" and has to be passed over. A search for the last
    // 5C byte alone would cut the character in two.
    EXPECT_EQ(fileNamePart("dir\\" + so), so);
}

// Only A to Z and a to z count as the same letter, and only where they are characters of their
// own. The half-width "ｶ" is the byte B6 and "6" is 36, so these two would become equal if the
// high bit were lost.
TEST(UpdateTargetTest, FoldsSingleByteLettersOnly)
{
    const struct
    {
        std::string a, b;
        bool same;
    } cases[] = {
        {"mirvel_btr.exe", "MIRVEL_BTR.EXE", true},
        {"Mirvel_Btr", "mirvel_btr", true},
        {"", "", true},
        {"mirvel_btr", "mirvel_btr.exe", false},
        {"mirvel_btr ", "mirvel_btr", false},          // nothing is trimmed
        {ToCp932("Ａ.exe"), ToCp932("ａ.exe"), false},         // full-width letters do not fold
        {ToCp932("ｶ"), "6", false},
        {"\x83\x41", "\x83\x61", false},               // "ア" is not "Ca": trail bytes do not fold
        {ToCp932("ピルカーナ.exe"), ToCp932("ピルカーナ.EXE"), true},
        {"mirvel_btr", "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sameUpdateTarget(c.a, c.b), c.same) << c.a << " | " << c.b;
        // Asked the other way round as well, because the answer must not depend on which of the
        // two names comes first.
        EXPECT_EQ(sameUpdateTarget(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

TEST(UpdateDescriptionTest, LinesStopAtNul)
{
    // The length is given because a string built from the bare literal would end at the first NUL:
    // 12 bytes are written and the literal's closing NUL makes 13. CR LF, LF and a lone CR each
    // end one line, "d" is ended by the NUL, and "e" and "f" are dropped.
    EXPECT_EQ(readLines(std::string("a\r\nb\nc\rd\0e\nf", 13)), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A NUL at the very start gives no line at all, not one empty line.
    EXPECT_TRUE(readLines(std::string("\0a\nb", 4)).empty());
}

TEST(UpdateDescriptionTest, HeaderNeedsTwoFields)
{
    EXPECT_EQ(updateTargetOf("mirvel_btr,1.2"), "mirvel_btr");
    EXPECT_EQ(updateTargetOf("mirvel_btr 1.2 extra"), "mirvel_btr");
    // A quoted empty field is still a field: the target is present and empty, which differs from
    // the missing result of a header with too few fields.
    EXPECT_EQ(updateTargetOf("\"\",x"), "");
    EXPECT_FALSE(updateTargetOf("mirvel_btr"));
    EXPECT_FALSE(updateTargetOf("mirvel_btr,"));
    EXPECT_FALSE(updateTargetOf(""));
}

TEST(UpdateDescriptionTest, FileLinesNeedThreeFields)
{
    // Blanks around a comma belong to no field, and a fourth field is passed over.
    const auto full = fileEntryOf("http://h/a.dat, data\\a.dat ,0123,ignored");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Url, "http://h/a.dat");
    EXPECT_EQ(full->Destination, "data\\a.dat");
    EXPECT_EQ(full->Digest, "0123");

    const auto quoted = fileEntryOf("\"http://h/a b.dat\",\"a b.dat\",\"\"");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->Url, "http://h/a b.dat");
    EXPECT_EQ(quoted->Destination, "a b.dat");
    // An empty digest has to be written as a pair of quotes; leaving the field out makes the line
    // too short, as the two refusals further down show.
    EXPECT_EQ(quoted->Digest, "");

    // An unquoted space ends a field, so this line has a third field "a.dat".
    const auto spaced = fileEntryOf("http://h/a b.dat,a.dat");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->Url, "http://h/a");
    // This function only splits the line. Refusing a blank in a URL or a destination is the work
    // of CheckUpdateDescription, tested further down.
    EXPECT_EQ(spaced->Destination, "b.dat");

    EXPECT_FALSE(fileEntryOf("http://h/a.dat,a.dat"));
    EXPECT_FALSE(fileEntryOf("http://h/a.dat,a.dat,")); // a trailing comma adds no field
    // A quote without its closing quote runs to the end of the line.
    const auto open = fileEntryOf("http://h/a,a.dat,\"abc, def");
    ASSERT_TRUE(open);
    // The open quote is accepted here as well; CheckUpdateDescription is the one that reports it
    // as a cut line.
    EXPECT_EQ(open->Digest, "abc, def");
}

// Destinations arrive in CP932 with either separator and leave in UTF-8 with "/". Each part loses
// its trailing dots and blanks before it is judged, so "data." becomes "data", while "..." and " "
// have nothing left and are refused. An empty part, as after the last backslash of "data\", is
// refused too, and so is any colon, which covers drives and streams.
TEST(DestinationTest, StaysInsideTheProgramDirectory)
{
    const struct
    {
        std::string destination;
        // Nothing stands for a destination that is refused.
        std::optional<std::string> path;
    } cases[] = {
        {"mirvel_btr", "mirvel_btr"},
        {"data\\CV_data.dat", "data/CV_data.dat"},
        {"data/CV_data.dat", "data/CV_data.dat"},
        {"./a.dat", "./a.dat"},
        {"a..b", "a..b"},
        // Windows drops dots and blanks at the end of each part: these name
        // the existing file, not a second one beside it.
        {"data.\\CV_data.dat.", "data/CV_data.dat"},
        {"data\\CV_data.dat. . ", "data/CV_data.dat"},
        {"data \\a.dat", "data/a.dat"},
        {"1.", "1"},
        {" \\a.dat", std::nullopt},    // a part of a blank alone names nothing
        {"data\\.. .\\a.dat", std::nullopt},
        {ToCp932("ソフト\\表.dat"), "ソフト/表.dat"}, // trail bytes 5C are no separators
        {"..\\a.dat", std::nullopt},
        {"data\\..\\..\\a.dat", std::nullopt},
        {"data/../a.dat", std::nullopt},
        {"..", std::nullopt},
        {"...\\a.dat", std::nullopt},   // Windows reads "..." and ".. " as ".."
        {".. \\a.dat", std::nullopt},
        {"C:\\Windows\\a.dll", std::nullopt},
        {"C:a.dll", std::nullopt},
        {"a.dat:stream", std::nullopt},
        {"\\a.dat", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\\\server\\share\\a", std::nullopt},
        {"", std::nullopt},
        {"data\\", std::nullopt},
        {"\x81", std::nullopt},         // not CP932 text
    };
    for (const auto &c : cases)
        EXPECT_EQ(destinationPath(c.destination), c.path) << c.destination;
}

TEST(DestinationTest, WorkingFilesOfTheRunAreNoDestination)
{
    const struct
    {
        const char *path;
        bool working;
    } cases[] = {
        {"1", true}, {"3", true}, {"./2", true}, {"kelpotmp", true}, {"./kelpotmp", true}, {"kelponum", true},
        {"4", false}, {"0", false}, {"01", false}, {"data/1", false}, {"1.dat", false}, {"kelpo", false},
        {"data/kelpotmp", false},
    };
    // With 3 download files the names 1 to 3 are taken, so 4 and 0 are free. "01" is free as well,
    // since the comparison is by name and not by value. Only names directly in the program
    // directory count: "./2" is the same file as "2", but "data/1" is another one.
    for (const auto &c : cases)
        EXPECT_EQ(namesWorkingFile(c.path, 3, {"kelpotmp", "kelponum"}), c.working) << c.path;
}

TEST(UpdateDescriptionTest, Limits)
{
    // Builds a header and `count` lines of `length` bytes each. The header is not among the
    // counted lines, so the first call below stands exactly on both limits.
    const auto lines = [](int count, std::size_t length) {
        std::vector<std::string> out{"mirvel_btr,1"};
        for (int i = 0; i < count; ++i)
            out.push_back(std::string(length, 'x'));
        return out;
    };
    // Both limits are inclusive; one line more is refused.
    EXPECT_EQ(updateInfoOverLimit(lines(kMaxUpdateFiles, kMaxUpdateLineLength)), std::nullopt);
    EXPECT_EQ(updateInfoOverLimit(lines(kMaxUpdateFiles + 1, 1)), ToCp932("アップデート情報の行が多すぎます (ファイルは 10000 行まで)"));
    auto longLine = lines(3, 10);
    longLine[2] += std::string(kMaxUpdateLineLength, 'y');
    EXPECT_EQ(updateInfoOverLimit(longLine), ToCp932("アップデート情報の 3 行目が長すぎます (4096 バイトまで)"));
}

TEST(DestinationTest, CheckedBeforeTheFirstFileIsReplaced)
{
    TempDir outside;
    TempDir dir;
    fs::create_directory(dir / "data");
    writeFile(dir / "data" / "b.dat", "old");
    writeFile(dir / "prog", "old");
    // Folder links are judged by where they lead. "out" leaves the program directory, so
    // everything below it is refused; "here" and "data-link" lead back inside, so data-link/c.dat
    // is accepted, while here/1 is recognized as the working file 1.
    fs::create_directory_symlink(outside.path(), dir / "out");
    fs::create_directory_symlink(dir.path(), dir / "here");
    fs::create_directory_symlink(dir / "data", dir / "data-link");
    // Plays the part of namesWorkingFile with a fixed answer. It is true for the bare name "1", so
    // the row data/1 passes only if the check keeps the folder in the name it asks about.
    const auto working = [](std::string_view name) { return name == "kelpotmp" || name == "1"; };
    const struct
    {
        std::vector<std::string> destinations;
        // Where one destination is a file and another needs it as a folder, the file is the one
        // refused, whatever the order: index 0 for newdir before newdir/x, index 1 for a/b after
        // a/b/c. Where two lines name the same file, the later one is refused.
        std::optional<std::size_t> refused; // index of the destination refused
        std::string reason;
    } cases[] = {
        {{"prog", "data/b.dat", "data/new.dat", "newdir/sub/x", "data-link/c.dat"}, std::nullopt, ""},
        {{"prog", "."}, 1, "フォルダを指しています"},
        {{"data/."}, 0, "フォルダを指しています"},
        {{"./data/"}, 0, "フォルダを指しています"},
        {{"prog", "data"}, 1, "フォルダです"},
        {{"data-link"}, 0, "フォルダです"},
        {{"prog/x"}, 0, "途中の prog がフォルダではありません"},
        {{"data/b.dat/x"}, 0, "途中の data/b.dat がフォルダではありません"},
        {{"out/x"}, 0, "フォルダ out がプログラムのフォルダの外にあります"},
        {{"out/new/x"}, 0, "フォルダ out がプログラムのフォルダの外にあります"},
        {{"here/kelpotmp"}, 0, "作業用のファイルと同じ名前です"},
        {{"here/1"}, 0, "作業用のファイルと同じ名前です"},
        {{"data/1"}, std::nullopt, ""},
        {{"newdir", "newdir/x"}, 0, "ほかのファイルのフォルダと同じ名前です"},
        {{"a/b/c", "a/b"}, 1, "ほかのファイルのフォルダと同じ名前です"},
        // Windows takes letter case as the same file.
        {{"new.dat", "NEW.dat"}, 1, "ほかの行の更新先 new.dat と同じファイルです"},
        {{"prog", "./prog"}, 1, "ほかの行の更新先 prog と同じファイルです"},
        {{"NewDir", "newdir/x"}, 0, "ほかのファイルのフォルダと同じ名前です"},
    };
    for (const auto &c : cases) {
        const auto problem = checkDestinations(dir.path(), c.destinations, working);
        SCOPED_TRACE(c.destinations.back());
        // This has to be an ASSERT, because the lines after it read through both optionals. The
        // problem's own text is printed when a row is refused unexpectedly.
        ASSERT_EQ(problem.has_value(), c.refused.has_value()) << (problem ? Cp932ToUtf8Lossy(problem->reason) : "");
        if (problem) {
            EXPECT_EQ(problem->index, *c.refused);
            EXPECT_EQ(problem->reason, ToCp932(c.reason));
        }
    }
    // Nothing was made by the check.
    EXPECT_FALSE(fs::exists(dir / "newdir"));
    // False means that no error came back. Only the folders on the way are asked for, so
    // "newdir/sub" exists afterwards and "x" stays the name of a file still to be installed.
    EXPECT_FALSE(createFoldersFor(dir.path(), "newdir/sub/x"));
    EXPECT_TRUE(fs::is_directory(dir / "newdir" / "sub"));
    // A destination directly in the program directory needs no folder, and that is no error.
    EXPECT_FALSE(createFoldersFor(dir.path(), "top.dat"));

    if (::geteuid() != 0) {
        // A folder that cannot be written (root ignores it).
        fs::permissions(dir / "data", fs::perms(0555));
        // The folder of data/b.dat exists and only lacks write permission, whereas data/new/x
        // first needs a folder inside it; the two cases have different reasons.
        EXPECT_EQ(checkDestinations(dir.path(), {"data/b.dat"}, working)->reason, ToCp932("フォルダに書き込めません"));
        EXPECT_EQ(checkDestinations(dir.path(), {"data/new/x"}, working)->reason, ToCp932("フォルダを作れません"));
        // Given back because the entries of a folder without write permission could not be removed
        // when the test directory is cleared.
        fs::permissions(dir / "data", fs::perms(0755));
    }
}

// Each part takes the spelling found on disk as long as there is one, and the rest stays as it was
// asked for. DATA/cv_data.DAT is corrected twice, Data/New.dat only in its folder, and
// NewDir/Sub/x.dat not at all. A leading "./" is kept.
TEST(DestinationTest, LetterCaseResolvesAsOnWindows)
{
    TempDir dir;
    fs::create_directory(dir / "data");
    writeFile(dir / "data" / "CV_data.dat", "old");
    writeFile(dir / "mirvel_btr", "old");
    const struct
    {
        std::string asked;
        std::string found;
    } cases[] = {
        {"DATA/cv_data.DAT", "data/CV_data.dat"},
        {"data/CV_data.dat", "data/CV_data.dat"},
        {"MIRVEL_BTR", "mirvel_btr"},
        {"Data/New.dat", "data/New.dat"},       // a new file in an existing folder
        {"NewDir/Sub/x.dat", "NewDir/Sub/x.dat"}, // nothing on the way exists
        {"./DATA/cv_data.dat", "./data/CV_data.dat"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResolveDestinationCase(dir.path(), c.asked), c.found) << c.asked;
}

TEST(UpdateDescriptionTest, CompleteOrInvalid)
{
    const std::string url = "http://example.com/a";
    // A digest of the full 32 digits; the row that cuts it to 31 has to be refused.
    const std::string sum(32, 'a');
    const std::string line = url + ",data\\b.dat," + sum;
    const struct
    {
        const char *name;
        std::vector<std::string> fileLines; // after the header
        // Counts the lines between the header and the end mark, blank ones included, while the
        // mark itself counts file lines only. Two file lines with two blank lines between them
        // therefore give 4 here, though their mark reads END,2. Blank lines after the mark add
        // nothing.
        int fileLinesCounted;               // N
        std::string problem;                // empty: complete
    } cases[] = {
        {"whole", {line, line, "END,2"}, 2, ""},
        {"blank lines are passed over", {line, "", " \t", line, "END,2"}, 4, ""},
        {"empty digest", {url + ",b.dat,\"\"", "END,1"}, 1, ""},
        // Cut between two lines, by a server that sent no length: whole lines
        // that look like a description of fewer files.
        {"no end mark", {line, line}, 2,
         "アップデート情報に終わりの印 (END,ファイルの行数) がありません。途中で途切れています"},
        {"cut before its end mark", {line, ""}, 2,
         "アップデート情報に終わりの印 (END,ファイルの行数) がありません。途中で途切れています"},
        {"no file line and no end mark", {""}, 1,
         "アップデート情報に終わりの印 (END,ファイルの行数) がありません。途中で途切れています"},
        {"end mark", {line, "", line, "END,2"}, 3, ""},
        {"end mark and blank lines after it", {line, "END,1", "", ""}, 1, ""},
        {"end mark of no files", {"END,0"}, 0, ""},
        {"end mark counting too many", {line, "END,2"}, 1,
         "アップデート情報の 3 行目の終わりの印はファイルの行を 2 行としていますが、1 行あります。途中で途切れています"},
        {"end mark not a number", {line, "END,x"}, 1, "アップデート情報の 3 行目の終わりの印の行数が数字ではありません"},
        {"file line after the end mark", {"END,0", line}, 2, "アップデート情報の 2 行目の終わりの印のあとにファイルの行があります"},
        {"one field", {line, url}, 2, "アップデート情報の 3 行目の項目が足りません (URL、更新先、ハッシュ値の3つが要ります)"},
        {"two fields", {url + ",b.dat", line}, 2, "アップデート情報の 2 行目の項目が足りません (URL、更新先、ハッシュ値の3つが要ります)"},
        {"digest cut short", {url + ",b.dat," + sum.substr(0, 31)}, 1, "アップデート情報の 2 行目のハッシュ値が32桁ではありません"},
        {"quote left open", {url + ",b.dat,\""}, 1, "アップデート情報の 2 行目の引用符 (\") が閉じていません。途中で途切れています"},
        // An unquoted blank ends a field: the reason is the blank, not the digest.
        {"blank in the destination", {url + ",data\\my file.dat," + sum}, 1,
         "アップデート情報の 2 行目の更新先 data\\my file.dat に空白があります"
         " (空白のある更新先は \"data\\my file.dat\" のように引用符で囲みます)"},
        {"blank in the destination, empty digest", {url + ", my file.dat ,\"\""}, 1,
         "アップデート情報の 2 行目の更新先 my file.dat に空白があります"
         " (空白のある更新先は \"data\\my file.dat\" のように引用符で囲みます)"},
        {"blank in the URL", {"http://example.com/a b.dat,b.dat," + sum}, 1,
         "アップデート情報の 2 行目のURLに空白があります (URLの空白は %20 と書きます)"},
        {"quoted destination with a blank", {url + ",\"data\\my file.dat\"," + sum, "END,1"}, 1, ""},
        {"fields separated by blanks alone", {url + " b.dat " + sum, "END,1"}, 1, ""},
        {"control byte in the destination", {url + ",\"b\x01.dat\"," + sum}, 1,
         "アップデート情報の 2 行目のURLか更新先に制御文字があります"},
        {"control byte in the URL", {"\"" + url + "\x7f\",b.dat," + sum}, 1,
         "アップデート情報の 2 行目のURLか更新先に制御文字があります"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines{"mirvel_btr,1"};
        lines.insert(lines.end(), c.fileLines.begin(), c.fileLines.end());
        const DescriptionCheck check = CheckUpdateDescription(lines);
        EXPECT_EQ(check.problem.value_or(""), ToCp932(c.problem));
        // The count is compared for complete descriptions only; in a row with a problem the number
        // in the table has no effect.
        if (c.problem.empty())
            EXPECT_EQ(check.fileLines, c.fileLinesCounted);
    }

    // A NUL byte ends the text only when nothing but NUL bytes follows.
    EXPECT_EQ(MisplacedNul("a\r\nb\r\nc" + std::string(3, '\0')), std::nullopt);
    // The result is the number of the line that holds the NUL, counted from 1. The NUL is added as
    // a string of its own, because text built from a literal would end there.
    EXPECT_EQ(MisplacedNul("a\r\nb" + std::string(1, '\0') + "x\r\n"), 2u);
    EXPECT_EQ(MisplacedNul("a\rb\nc\r\n" + std::string(1, '\0') + "x"), 4u);
}

TEST(KelpoSettingsTest, TitleProgramAndTransferLimits)
{
    const TransferLimits defaults;
    EXPECT_EQ(defaults.connectTimeout, 30);
    EXPECT_EQ(defaults.lowSpeedLimit, 1);
    EXPECT_EQ(defaults.lowSpeedTime, 60);
    // The bound is the connect timeout, the low-speed time and the size divided by the least
    // average speed. 1048576 bytes adding 256 seconds means a default of 4096 bytes a second.
    EXPECT_EQ(defaults.totalBound(1048576), 30 + 60 + 256);

    const KelpoSettings shipped = ParseKelpoSettings(
        {"title", "mirvel_btr", "ConnectTimeout=5", "LowSpeedTime=7", "MinimumAverageSpeed=100", "UpdatePublicKey="});
    EXPECT_EQ(shipped.programTitle, "title");
    EXPECT_EQ(shipped.programFile, "mirvel_btr");
    EXPECT_EQ(shipped.limits.connectTimeout, 5);
    EXPECT_EQ(shipped.limits.lowSpeedLimit, 1);
    EXPECT_EQ(shipped.limits.lowSpeedTime, 7);
    // MinimumAverageSpeed=100 makes 1000 bytes add 10 seconds.
    EXPECT_EQ(shipped.limits.totalBound(1000), 5 + 7 + 10);
    EXPECT_TRUE(shipped.problems.empty());
    EXPECT_TRUE(shipped.updatePublicKey.empty());

    // Values a limit cannot take keep the default and are reported.
    const char *const bad[] = {"ConnectTimeout=0", "ConnectTimeout=-1", "ConnectTimeout=3601", "ConnectTimeout=",
                               "ConnectTimeout=30s", "ConnectTimeout=3 0", "ConnectTimeout=99999999999999999999"};
    // The allowed range is 1 to 3600, so 0 and 3601 lie just outside it. The last value does not
    // fit in 64 bits and must be refused like the others, not wrap round to a number that happens
    // to be in range.
    for (const char *line : bad) {
        const KelpoSettings settings = ParseKelpoSettings({"t", "p", line});
        EXPECT_EQ(settings.limits.connectTimeout, 30) << line;
        // An ASSERT, since the next check reads the first entry of the list.
        ASSERT_EQ(settings.problems.size(), 1u) << line;
        EXPECT_EQ(settings.problems[0],
                  ToCp932("kelpo.ini の 3 行目の ConnectTimeout は 1 から 3600 までの整数にしてください (既定の 30 を使います)"));
    }
    // Fewer than two lines: nothing at all.
    EXPECT_TRUE(ParseKelpoSettings({"ConnectTimeout=5"}).programFile.empty());
    EXPECT_EQ(ParseKelpoSettings({"ConnectTimeout=5"}).limits.connectTimeout, 30);
}

// Setting lines as people write them: blanks around name and value, names in
// any letter case (as the Windows profile functions read them). A line that is
// not used is named, never passed over without a word.
TEST(KelpoSettingsTest, LinesAsPeopleWriteThemOrNamedWhenIgnored)
{
    const std::string key = "RWSoHY7CRMDP2yu/DpDrQ79XesAy6c7cqMiBKUFr9z/nq0FUFk5/qoY0";
    const struct
    {
        std::string line;
        int connectTimeout;
        // The value as it is kept: without the blanks at its ends, but with those inside it. In
        // the last row both words are kept, although the second one is no key.
        std::string publicKey;
        std::string problem; // empty: none
    } cases[] = {
        {"ConnectTimeout=5", 5, "", ""},
        {" ConnectTimeout = 5 ", 5, "", ""},
        {"\tconnecttimeout=5\t", 5, "", ""},
        {"CONNECTTIMEOUT =5", 5, "", ""},
        {"UpdatePublicKey=" + key, 30, key, ""},
        {" updatepublickey = " + key + "  ", 30, key, ""},
        {"UpdatePublicKey = ", 30, "", ""},
        {"", 30, "", ""},
        {"   ", 30, "", ""},
        {"; ConnectTimeout=5", 30, "", ""},
        {"Connect Timeout=5", 30, "", "kelpo.ini の 3 行目の Connect Timeout は知らない設定のため、使いません"},
        {"Other=1", 30, "", "kelpo.ini の 3 行目の Other は知らない設定のため、使いません"},
        {"ConnectTimeout 5", 30, "", "kelpo.ini の 3 行目「ConnectTimeout 5」は 名前=値 の形ではないため、使いません"},
        {"UpdatePublicKey=" + key + " RWQbroken", 30, key + " RWQbroken",
         "kelpo.ini の 3 行目の UpdatePublicKey の RWQbroken は公開鍵ではありません (minisign の公開鍵ファイルの2行目、RW "
         "で始まる56文字を書きます)。署名を確かめられないため、更新できません"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const KelpoSettings settings = ParseKelpoSettings({"t", "p", c.line});
        EXPECT_EQ(settings.limits.connectTimeout, c.connectTimeout);
        EXPECT_EQ(settings.updatePublicKey, c.publicKey);
        // A key setting that cannot be used refuses every update; the others keep their default.
        const bool refuses = c.line.find("RWQbroken") != std::string::npos;
        // The flag picks the list in which the complaint belongs, and the check after this one
        // wants the other list empty. A complaint that lands in the wrong list therefore fails the
        // row twice.
        EXPECT_EQ(refuses ? settings.errors : settings.problems,
                  c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{ToCp932(c.problem)});
        EXPECT_TRUE((refuses ? settings.problems : settings.errors).empty());
    }
}

// A setting written twice cannot be read one way only (Windows takes the
// first line, a reader of the file the last): every update is refused and
// both lines are named, whichever setting it is and however it is spelt.
// Unsigned updates are taken only when allowed and no key is set.
TEST(KelpoSettingsTest, SettingTwiceIsAnErrorAndUnsignedUpdatesOnlyWhenAllowed)
{
    const std::string key = "RWSoHY7CRMDP2yu/DpDrQ79XesAy6c7cqMiBKUFr9z/nq0FUFk5/qoY0";
    const struct
    {
        const char *name;
        std::vector<std::string> lines; // from line 3 on
        std::string error;              // empty: none
        // The setting as it was read, not leave to update: in the row "allowed twice" it is true
        // while the error stands. Code that uses it has to look at the errors as well.
        bool allowUnsigned;
        std::string problem;            // empty: none
    } cases[] = {
        {"key, then the shipped empty line", {"UpdatePublicKey=" + key, "; comment", "UpdatePublicKey="},
         "kelpo.ini の 3 行目と 5 行目の両方に UpdatePublicKey があります。どちらを使うか決められないため、片方を消すまで更新できません",
         false, ""},
        {"empty, then a key", {"UpdatePublicKey=", "updatepublickey = " + key},
         "kelpo.ini の 3 行目と 4 行目の両方に UpdatePublicKey があります。どちらを使うか決められないため、片方を消すまで更新できません",
         false, ""},
        {"a limit twice", {"ConnectTimeout=5", "AllowUnsignedUpdates=0", " CONNECTTIMEOUT=5"},
         "kelpo.ini の 3 行目と 5 行目の両方に ConnectTimeout があります。どちらを使うか決められないため、片方を消すまで更新できません",
         false, ""},
        {"allowed twice", {"AllowUnsignedUpdates=1", "AllowUnsignedUpdates=1"},
         "kelpo.ini の 3 行目と 4 行目の両方に AllowUnsignedUpdates があります。どちらを使うか決められないため、片方を消すまで更新できません",
         true, ""},
        {"unsigned allowed", {"UpdatePublicKey=", "allowunsignedupdates = 1"}, "", true, ""},
        {"unsigned allowed, no key line", {"AllowUnsignedUpdates=1"}, "", true, ""},
        {"unsigned not allowed", {"AllowUnsignedUpdates=0"}, "", false, ""},
        {"nothing said", {}, "", false, ""},
        {"allowed in other words", {"AllowUnsignedUpdates=yes"}, "", false,
         "kelpo.ini の 3 行目の AllowUnsignedUpdates は 0 か 1 にしてください (0 として、署名のないアップデートは受け付けません)"},
        {"a key wins", {"AllowUnsignedUpdates=1", "UpdatePublicKey=" + key}, "", false,
         "kelpo.ini の 3 行目の AllowUnsignedUpdates=1 は、UpdatePublicKey に鍵があるため使いません (署名を確かめます)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines{"t", "p"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        const KelpoSettings settings = ParseKelpoSettings(lines);
        // The whole list is compared, so a setting written twice has to give one error naming both
        // lines and not one error for each line.
        EXPECT_EQ(settings.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{ToCp932(c.error)});
        EXPECT_EQ(settings.allowUnsigned, c.allowUnsigned);
        EXPECT_EQ(settings.problems, c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{ToCp932(c.problem)});
    }
}

// A key pair and a signature made once by the minisign tool: the key file's
// second line, and the signature of "hello\n" (prehashed, the tool's default).
const std::string kToolKey = "RWSoHY7CRMDP2yu/DpDrQ79XesAy6c7cqMiBKUFr9z/nq0FUFk5/qoY0";
const std::string kToolKeyId = "DBCFC044C28E1DA8"; // as the key file's first line prints it
// Four lines: a free comment, the signature of the description, the trusted comment, and the
// signature that covers the trusted comment. The rows of the tests below spoil one of them at a
// time.
const std::string kToolSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSoHY7CRMDP2yXRE47i8RQSnEOTJymsrjJcD0z+LRYV/PbYaEwf9FOtFG/7hjhP6zKahpaRbOjepzUEkJ6k9CeKCzxdZki/swU=\n"
    "trusted comment: seq=3 expires=2030-01-01\n"
    "yFWevzJ7rJP2xFR4+kkcP81MqSWKBXoUmF29qByfSRh9ScV3QMV23ycbnubpwCxVGkTRmuqSMPtZd6uUp3IVBg==\n";

TEST(SignatureTest, PublicKeysOfTheSetting)
{
    const PublicKeyList one = ParsePublicKeys(kToolKey);
    ASSERT_EQ(one.keys.size(), 1u);
    EXPECT_FALSE(one.problem);
    EXPECT_EQ(KeyIdText(one.keys[0].id), kToolKeyId);
    // Blanks and tabs separate the keys and may stand at either end. The same key twice counts
    // twice; nothing is merged.
    EXPECT_EQ(ParsePublicKeys(" \t" + kToolKey + "   " + kToolKey + " ").keys.size(), 2u);
    EXPECT_TRUE(ParsePublicKeys("").keys.empty());
    // An empty setting means that no key is set, which is not a problem in itself.
    EXPECT_FALSE(ParsePublicKeys("").problem);

    std::string otherAlgorithm = kToolKey;
    otherAlgorithm[1] = 'X'; // "RX…" decodes to a first pair other than "Ed"
    const std::string notKeys[] = {
        kToolKey.substr(0, 55),      // a character short
        kToolKey + "A",              // one too many
        kToolKey.substr(0, 54) + "!0", // not base64
        otherAlgorithm,
        "minisign public key " + kToolKeyId,
    };
    for (const std::string &word : notKeys) {
        SCOPED_TRACE(word);
        EXPECT_FALSE(ParsePublicKey(word));
        // One unusable word makes the whole setting a problem, even with a good key before it, so
        // that a mistyped second key does not go unnoticed.
        EXPECT_TRUE(ParsePublicKeys(kToolKey + " " + word).problem);
    }
}

TEST(SignatureTest, SignatureFileAsTheToolWritesItAndAsItMayArrive)
{
    const std::vector<PublicKey> keys = ParsePublicKeys(kToolKey).keys;
    auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        // Works on a copy and changes the first match only. Text that does not occur makes replace
        // throw, so a mistyped row cannot pass as an unchanged signature. The row for the trusted
        // comment searches as far as "seq" because "trusted comment: " alone would already match
        // inside "untrusted comment: " on the first line.
        return text.replace(text.find(from), from.size(), to);
    };
    const struct
    {
        const char *name;
        std::string description;
        std::string signature;
        // Malformed is about the shape of the file. Mismatch means that the signature does not fit
        // the description. CommentChanged means that it does fit, but the last line does not vouch
        // for the trusted comment, so neither seq nor the expiry date may be believed.
        SignatureFailure failure;
    } cases[] = {
        {"as written", "hello\n", kToolSignature, SignatureFailure::None},
        {"CR LF line ends", "hello\n", replaced(replaced(replaced(replaced(kToolSignature, "key\n", "key\r\n"), "U=\n", "U=\r\n"),
                                                            "01\n", "01\r\n"), "==\n", "==\r\n"), SignatureFailure::None},
        {"no last line end, blank lines after", "hello\n", kToolSignature.substr(0, kToolSignature.size() - 1),
         SignatureFailure::None},
        {"empty lines after", "hello\n", kToolSignature + "\n\n", SignatureFailure::None},
        {"the description with CR LF", "hello\r\n", kToolSignature, SignatureFailure::Mismatch},
        {"prehashed taken for plain", "hello\n", replaced(kToolSignature, "RUSo", "RWSo"), SignatureFailure::Mismatch},
        {"a fifth line", "hello\n", kToolSignature + "x\n", SignatureFailure::Malformed},
        {"no untrusted comment", "hello\n", replaced(kToolSignature, "untrusted comment: ", "comment: "),
         SignatureFailure::Malformed},
        {"no trusted comment prefix", "hello\n", replaced(kToolSignature, "trusted comment: seq", "trusted: seq"),
         SignatureFailure::Malformed},
        {"signature line cut", "hello\n", replaced(kToolSignature, "swU=", "s"), SignatureFailure::Malformed},
        {"other algorithm", "hello\n", replaced(kToolSignature, "RUSo", "RXSo"), SignatureFailure::Malformed},
        {"comment changed", "hello\n", replaced(kToolSignature, "seq=3", "seq=4"), SignatureFailure::CommentChanged},
        {"comment blank added", "hello\n", replaced(kToolSignature, "seq=3 ", "seq=3  "), SignatureFailure::CommentChanged},
        {"global signature of another", "hello\n", replaced(kToolSignature, "yFWe", "yFWf"), SignatureFailure::CommentChanged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureCheck check = VerifyDescription(c.description, c.signature, keys);
        EXPECT_EQ(check.failure, c.failure) << check.problem;
        // The comment and the values taken from it are compared only after a successful check.
        if (c.failure == SignatureFailure::None) {
            EXPECT_EQ(check.trustedComment, "seq=3 expires=2030-01-01");
            EXPECT_EQ(check.seq, 3);
            EXPECT_EQ(check.expires, "2030-01-01");
        }
    }
    // Without any key the signature cannot be matched to one, which is a failure of its own and
    // not a pass.
    EXPECT_EQ(VerifyDescription("hello\n", kToolSignature, {}).failure, SignatureFailure::UnknownKey);
    EXPECT_EQ(VerifyDescription("hello\n", std::string(kMaxSignatureFileSize + 1, '\n'), keys).failure,
              SignatureFailure::Malformed);

    EXPECT_EQ(SignatureUrlOf("http://h/u/update.txt"), "http://h/u/update.txt.minisig");
    // The suffix belongs to the path, so it goes before the "?"; put at the very end, it would
    // become part of the fragment and the request would still name the description.
    EXPECT_EQ(SignatureUrlOf("http://h/u/update.txt?shop=12#top"), "http://h/u/update.txt.minisig?shop=12#top");
    // Ten characters, as in 2030-01-01. Only the length can be compared, because the date itself
    // changes.
    EXPECT_EQ(TodayUtc().size(), 10u);
}

// What the log shows of a trusted comment (UTF-8 as the tool writes it):
// readable Japanese, full-width digits included, and every other byte as
// \xNN instead of garbled text.
TEST(SignatureTest, CommentTextsAreShownReadably)
{
    const struct
    {
        std::string comment;
        // Each byte that cannot be shown is escaped by itself: in the bytes 83 52 only the first
        // one is, as 52 is a plain "R". After 64 characters the text is cut and "…" is added, so
        // 70 letters become 64 and the mark.
        std::string shown; // UTF-8
    } cases[] = {
        {"seq=7 expires=2030-01-01", "seq=7 expires=2030-01-01"},
        {"seq=\xEF\xBC\x93", "seq=３"},                       // a full-width 3
        {"\xE5\x87\xBA\xE8\xB7\xAF seq=1", "出路 seq=1"},
        {"seq=\x83\x52", "seq=\\x83R"},                       // CP932 bytes, not UTF-8
        {"a\tb\x01", "a\\x09b\\x01"},                        // control bytes are not shown raw
        {"\xF0\x9F\x98\x80x", "\\xF0\\x9F\\x98\\x80x"},     // no such character in CP932
        {std::string(70, 'x'), std::string(64, 'x') + "…"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // The shown text is CP932 like the rest of the log; it is turned back into UTF-8 to be
        // compared with the table.
        EXPECT_EQ(Cp932ToUtf8(ShownCommentText(c.comment)), c.shown);
    }
}

// kelpo reads only regular files: a pipe, a device or a folder in the place
// of kelpo.ini, kelpo.seq or the record of the numbered files is refused with
// its name at once, never waited on.
TEST(RegularFileTest, PipesDevicesAndFoldersAreRefusedWithTheirName)
{
    TempDir dir;
    writeFile(dir / "plain", "12\n");
    // Nobody opens this pipe for writing, so a plain open for reading would wait here without end.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "link");
    using Reason = FileReadError::Reason;
    const struct
    {
        std::string path;
        // The link is expected to be read like the file it points to, since the question whether a
        // file is regular follows links.
        std::optional<Reason> reason; // nothing: read
        std::string text;             // UTF-8, without the path
    } cases[] = {
        {(dir / "plain").string(), std::nullopt, ""},
        {(dir / "link").string(), std::nullopt, ""},
        {(dir / "pipe").string(), Reason::Unreadable, " は普通のファイルではないため、読みません (パイプや装置は読みません)"},
        {"/dev/zero", Reason::Unreadable, " は普通のファイルではないため、読みません (パイプや装置は読みません)"},
        {(dir / "folder").string(), Reason::Directory, " はファイルではなくフォルダです"},
        {(dir / "none").string(), Reason::Missing, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // On its own thread: a read that waits fails the test instead of stalling it.
        // (Left behind when it waits: the test ends all the same.)
        std::packaged_task<std::optional<FileReadError>()> task([path = c.path]() -> std::optional<FileReadError> {
            try {
                // The thread makes no expectation itself. Wrong content is handed back as an
                // error, which then fails the comparison with the row.
                if (ReadRegularFile(path, 64) != "12\n")
                    return FileReadError(FileReadError::Reason::ReadError, "wrong content");
                return std::nullopt;
            } catch (const FileReadError &e) {
                return e;
            }
        });
        // The future has to be taken before the task is moved into the thread. One that comes from
        // a packaged_task does not wait when it is destroyed, so a read that hangs cannot hold the
        // test up at this point.
        auto read = task.get_future();
        // The thread may outlive this loop, which is why the task holds its own copy of the path
        // and not a reference into the table.
        std::thread(std::move(task)).detach();
        // It has to stop the test here: calling get on a read that is still waiting would wait
        // with it.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "waited on " << c.path;
        const std::optional<FileReadError> error = read.get();
        ASSERT_EQ(error.has_value(), c.reason.has_value());
        if (!error)
            continue;
        EXPECT_EQ(error->reason(), *c.reason);
        // The path and the reason are searched for as one piece, so the message must name the file
        // directly before the reason. For the missing file the text is empty and only the path is
        // looked for.
        EXPECT_NE(Cp932ToUtf8(error->what()).find(c.path + c.text), std::string::npos) << Cp932ToUtf8(error->what());
    }
    // The file holds 3 bytes: a limit of 3 lets it through and a limit of 2 does not.
    EXPECT_EQ(ReadRegularFile((dir / "plain").string(), 3), "12\n");
    EXPECT_THROW(ReadRegularFile((dir / "plain").string(), 2), FileReadError);

    // The files kelpo reads say which file it is.
    std::string why;
    EXPECT_FALSE(LoadKelpoSettings((dir / "pipe").string(), &why));
    EXPECT_NE(Cp932ToUtf8(why).find((dir / "pipe").string() + " は普通のファイルではない"), std::string::npos);
    // Unlike ReadRegularFile, this reports the failure in its result: there is no sequence number,
    // and the reason stands beside it.
    const InstalledSequence sequence = ReadInstalledSequence((dir / "pipe").string());
    EXPECT_FALSE(sequence.seq);
    ASSERT_TRUE(sequence.problem);
    EXPECT_NE(Cp932ToUtf8(*sequence.problem).find((dir / "pipe").string() + " は普通のファイルではない"), std::string::npos);
}

TEST(NumberedFilesTest, RemovesOnlyWhatTheRunsMade)
{
    TempDir dir;
    // The slash is needed because the class puts the number straight behind this text.
    const std::string programDir = dir.path().string() + "/";
    const std::string record = (dir / "kelponum").string();
    // A plain number like those of the downloads and within their range, so only the record can
    // tell that this file is not ours.
    writeFile(dir / "42", "the user's");

    // A run that was killed: its record names 1 and 2, only 1 was made.
    {
        // Leaving the block without removeRecorded has the effect of a kill: the destructor cleans
        // nothing up, so the file and the record both stay.
        NumberedFiles killed(programDir, record);
        ASSERT_FALSE(killed.willMake(1));
        writeFile(dir / "1", "part");
        // Recorded but not made, as when the run ends between the two steps. Removing a file that
        // is missing is no error, so this number does not keep the record alive.
        ASSERT_FALSE(killed.willMake(2));
    }
    EXPECT_EQ(readFile(dir / "kelponum"), "1\n2\n");

    NumberedFiles run(programDir, record);
    // Reads 1 and 2 from the record, removes what exists of them, and then removes the record
    // because no number is left over.
    run.removeLeftovers();
    EXPECT_FALSE(fs::exists(dir / "1"));
    EXPECT_FALSE(fs::exists(dir / "kelponum"));
    EXPECT_EQ(run.firstTaken({1, 2, 3}), std::nullopt);
    // The numbers are tried in the order given, and 1 is free again after the clean-up, so the
    // first one found is the user's 42.
    EXPECT_EQ(run.firstTaken({1, 42, 43}), 42);

    ASSERT_FALSE(run.willMake(3));
    writeFile(dir / "3", "downloaded");
    run.removeRecorded();
    EXPECT_FALSE(fs::exists(dir / "3"));
    EXPECT_FALSE(fs::exists(dir / "kelponum"));
    EXPECT_EQ(readFile(dir / "42"), "the user's");

    // A record that is not what this program writes names nothing.
    writeFile(dir / "kelponum", "42x\n042\n-1\n99999\n\n");
    // Each line fails for its own reason: "42x" and "-1" hold something other than digits, "042"
    // starts with a zero, 99999 has a permitted length but is above the highest file number, and
    // the last line is empty. With no number accepted, nothing but the record itself is removed.
    run.removeLeftovers();
    EXPECT_EQ(readFile(dir / "42"), "the user's");
    EXPECT_FALSE(fs::exists(dir / "kelponum"));
}

TEST(DigestTest, KnownDigestsInLowerCaseHex)
{
    TempDir dir;
    const struct
    {
        std::string content, digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto &c : cases) {
        writeFile(dir / "f", c.content);
        EXPECT_EQ(fileDigestText((dir / "f").string()), c.digest) << c.content;
    }
    // A file that cannot be read gives the digest of empty content, the same as in the first row.
    // The result alone therefore does not tell a missing file from an empty one.
    EXPECT_EQ(fileDigestText((dir / "missing").string()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(fileDigestText(dir.path().string()), "d41d8cd98f00b204e9800998ecf8427e"); // a directory
}

TEST(DigestTest, FileLargerThanOneMappingWindow)
{
    // 40 MiB of a repeating pattern spans three 16 MiB windows.
    TempDir dir;
    std::string block(1 << 20, '\0');
    // The shifted part adds one after every 512 bytes, so that neighbouring stretches differ: byte
    // 0 is 0, while byte 512 is 3584 + 1, which leaves 1 in a byte.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + (i >> 9));
    {
        // The inner block closes the stream, so that all 40 MiB are in the file before md5sum
        // reads it.
        std::ofstream out(dir / "big", std::ios::binary);
        for (int i = 0; i < 40; ++i)
            out << block;
    }
    // Cross-check against coreutils.
    const std::string command = "md5sum " + (dir / "big").string() + " > " + (dir / "sum").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // md5sum prints the 32 digits first and the file name after them; only the digits are
    // compared.
    EXPECT_EQ(fileDigestText((dir / "big").string()), readFile(dir / "sum").substr(0, 32));
}

TEST(InstallTest, ReplacesTheTargetAndKeepsItsPermissions)
{
    TempDir dir;
    writeFile(dir / "1", "new program");
    // Longer than its replacement on purpose: writing over it without cutting it would leave the
    // end of the old text behind.
    writeFile(dir / "prog", "old program, longer than the new one");
    fs::permissions(dir / "prog", fs::perms(0755));

    // False means that no error text came back.
    EXPECT_FALSE(installFile(dir / "1", dir / "prog"));
    EXPECT_EQ(readFile(dir / "prog"), "new program");
    // The mode is that of the file being replaced. The download was written without execute
    // permission, so taking its mode would leave a program that cannot be started.
    EXPECT_EQ(fs::status(dir / "prog").permissions(), fs::perms(0755));
    // The download is copied, not moved; it is still there to be installed a second time below.
    EXPECT_EQ(readFile(dir / "1"), "new program");

    // A new file in an existing subdirectory.
    fs::create_directory(dir / "data");
    EXPECT_FALSE(installFile(dir / "1", dir / "data" / "new.dat"));
    EXPECT_EQ(readFile(dir / "data" / "new.dat"), "new program");

    // Nothing is left beside the targets.
    int files = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir.path()))
        files += e.is_regular_file();
    // These are 1, prog and data/new.dat. A temporary file left behind by either installation
    // would make it more.
    EXPECT_EQ(files, 3);
}

TEST(InstallTest, FailuresLeaveTheOldFileWhole)
{
    TempDir dir;
    writeFile(dir / "1", "new");
    // No directory is created.
    EXPECT_TRUE(installFile(dir / "1", dir / "missing" / "a.dat"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A directory is not replaced, and the reason is the system's.
    fs::create_directory(dir / "d");
    EXPECT_EQ(installFile(dir / "1", dir / "d"), std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    // A source that is gone.
    writeFile(dir / "keep", "old");
    // "2" was not written in this test, so the source cannot be opened, and the target must still
    // hold its old content.
    EXPECT_TRUE(installFile(dir / "2", dir / "keep"));
    EXPECT_EQ(readFile(dir / "keep"), "old");
    if (::geteuid() != 0) {
        // A directory without write permission (root ignores it).
        fs::create_directory(dir / "ro");
        writeFile(dir / "ro" / "a", "old");
        fs::permissions(dir / "ro", fs::perms(0555));
        // The file "a" itself could be written by its owner; only its folder cannot. An error is
        // expected all the same, so an installation must not fall back to writing into the old
        // file, where a failure halfway would leave it spoilt.
        EXPECT_TRUE(installFile(dir / "1", dir / "ro" / "a"));
        EXPECT_EQ(readFile(dir / "ro" / "a"), "old");
        fs::permissions(dir / "ro", fs::perms(0755));
    }
}

// A failed file operation in CP932: a full disk (or quota) in words, the
// system's own words after them; other errors in the system's words alone.
TEST(InstallTest, FileErrorsInWords)
{
    const struct
    {
        std::errc error;
        bool fullDisk;
    } cases[] = {
        {std::errc::no_space_on_device, true},
        {std::errc::permission_denied, false},
        {std::errc::file_too_large, false},
    };
    for (const auto &c : cases) {
        const std::error_code ec = std::make_error_code(c.error);
        SCOPED_TRACE(ec.message());
        const std::string text = FileErrorText(ec);
        // The system's words are taken from the error code itself, so the test does not depend on
        // how the platform phrases them.
        EXPECT_EQ(Cp932ToUtf8(text), c.fullDisk ? "ディスクがいっぱいです (" + ec.message() + ")" : ec.message());
    }
    // std::errc has no name for an exceeded quota, so the code is built from the errno value.
    // Searching backwards from position 0 finds the prefix only at the very start, which makes
    // this a test of how the text begins.
    EXPECT_EQ(Cp932ToUtf8(FileErrorText(std::error_code(EDQUOT, std::generic_category()))).rfind("ディスクがいっぱいです (", 0),
              0u);
}

} // namespace
} // namespace mirvel::updater
