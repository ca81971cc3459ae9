// The update run without any window: a recording port, the run's outcome for
// each way a run ends, and what the port was asked in order; signed
// descriptions with keys and signatures made by the minisign tool, their
// refusals, rollbacks and replays. Links no Qt Widgets.

#include "updater/description_signature.h"
#include "updater/file_digest.h"
#include "updater/terminal_update.h"
#include "updater/update_run.h"

#include "common/sjis.h"
#include "run_support.h"
#include "test_support.h"

#include "platform/run_lock.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace mirvel::updater {
namespace {

using namespace mirvel::updater::testing;

// Signals, timers and the event loop need an application object, so one QCoreApplication spans the
// whole test program. GoogleTest calls SetUp before the first test and TearDown after the last.
class CoreEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // both are static. The name is a char array because argv takes pointers to writable text.
        static int argc = 1;
        static char name[] = "update_run_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Destroys the application while main is still running, not later when GoogleTest deletes the
    // environment.
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
// Registration has to happen before the tests run, and initialising this constant does that during
// static initialisation. GoogleTest takes ownership of the environment, so nothing here deletes
// it.
const auto *const kCore = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Each case runs in a fresh program directory against one shared server. It checks the outcome,
// the last calls on the port, the destination file and what is left on disk.
TEST(UpdateRunTest, OutcomesAndWhatTheWindowIsAsked)
{
    const std::string data = "new data";
    // fileDigestText takes a path, so the served bytes are written to a scratch file to get the
    // digest that the descriptions quote.
    TempDir md5Dir;
    writeFile(md5Dir / "f", data);
    const std::string sum = fileDigestText((md5Dir / "f").string());

    HttpServer http;
    // The handler looks each path up when a request comes in, so descriptions can be added after
    // the server has started, which they must be because they contain its URL. Entries change only
    // between runs, since the handler reads the map without a lock.
    std::map<std::string, std::string> files{{"/a", data}};
    http.server.Get(".*", [&](const httplib::Request &req, httplib::Response &res) {
        const auto it = files.find(req.path);
        if (it == files.end())
            res.status = 404;
        else
            res.set_content(it->second, "text/plain");
    });
    http.start();
    files["/ok"] = ended("mirvel_btr,2\r\n" + http.url("/a") + ",data\\b.dat," + sum + "\r\n");
    // The first field must equal the second line of kelpo.ini, which is mirvel_btr in these cases.
    // Naming kelpo instead makes the run refuse before it replaces anything.
    files["/other"] = ended("kelpo,2\r\n" + http.url("/a") + ",data\\b.dat," + sum + "\r\n");
    files["/missing-file"] = ended("mirvel_btr,2\r\n" + http.url("/none") + ",data\\b.dat," + sum + "\r\n");
    // The file itself arrives, but 32 zeros differ from its digest. The outcome is therefore
    // Refused, unlike a file that never arrives, which gives Failed.
    files["/bad-digest"] = ended("mirvel_btr,2\r\n" + http.url("/a") + ",data\\b.dat," + std::string(32, '0') + "\r\n");

    const std::string url = http.url("");
    // "/missing-file" delivers a description whose file gives 404, while for "/none" the
    // description itself gives 404. Both must end with the same outcome and the same closing
    // calls.
    const struct
    {
        std::string path;
        UpdateOutcome outcome;
        std::vector<std::string> tail; // the last calls
    } cases[] = {
        {"/ok", UpdateOutcome::Installed,
         {"log ファイルdata\\b.datを更新中... ", "replace ファイルdata\\b.datを更新中... OK", "log 更新が終了しました",
          "installed"}},
        {"/other", UpdateOutcome::Refused,
         {"log アップデート情報の対象kelpoは、このプログラムmirvel_btrと異なります", "progress 操作を中断しました",
          "box 0 アップデート対象が異なります", "log 操作を中断しました"}},
        {"/missing-file", UpdateOutcome::Failed,
         {"log 受信できませんでした: サーバーがファイルを渡しませんでした (HTTP 404)", "progress 操作を中断しました",
          "box 1 ファイルの受信に失敗しました", "log 操作を中断しました"}},
        {"/bad-digest", UpdateOutcome::Refused,
         {"log ファイル" + http.url("/a") + "のハッシュ値は " + sum + " で、アップデート情報の "
              + std::string(32, '0') + " と異なります",
          "progress 操作を中断しました", "box 1 ファイルのハッシュ値が一致しません", "log 操作を中断しました"}},
        {"/none", UpdateOutcome::Failed,
         {"log 受信できませんでした: サーバーがファイルを渡しませんでした (HTTP 404)", "progress 操作を中断しました",
          "box 1 ファイルの受信に失敗しました", "log 操作を中断しました"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        // The first line is the title, the second the program's target name, and settings follow
        // from the third. These descriptions have no signature, so the settings must allow
        // unsigned updates.
        writeFile(dir / "kelpo.ini", "title\r\nmirvel_btr\r\n" + kAllowUnsigned);
        fs::create_directory(dir / "data");
        writeFile(dir / "data" / "b.dat", "old");
        RecordingPort port;
        // The download waits in a file named "1". The callback looks for it at the moment the port
        // is told of the installation, when it must still exist. After the run returns it must be
        // gone, whatever the outcome.
        bool numberedWhileInstalled = false;
        port.onInstalled = [&] { numberedWhileInstalled = fs::exists(dir / "1"); };
        // The run gets the path "kelpo" without an extension, and settingsFile() must lead to the
        // kelpo.ini written above. The settings have to be set before run() is called.
        UpdateRun run(port, (dir / "kelpo").string());
        run.setSettings(*LoadKelpoSettings(run.settingsFile()));
        EXPECT_EQ(run.run(QString::fromStdString(url + c.path)), c.outcome);
        // Guards the iterator arithmetic below: with fewer calls than expected, end() minus the
        // tail's size would point before the first call.
        ASSERT_GE(port.calls.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(port.calls.end() - c.tail.size(), port.calls.end()), c.tail);
        // A run that does not end in Installed must leave the old content byte for byte.
        EXPECT_EQ(readFile(dir / "data" / "b.dat"), c.outcome == UpdateOutcome::Installed ? data : "old");
        EXPECT_EQ(numberedWhileInstalled, c.outcome == UpdateOutcome::Installed);
        EXPECT_FALSE(fs::exists(dir / "1"));
        EXPECT_FALSE(run.running());
    }

    // Abort from the port while a file arrives: the run ends at once.
    files["/two"] = ended("mirvel_btr,2\r\n" + http.url("/a") + ",data\\b.dat," + sum + "\r\n" + http.url("/a")
                          + ",data\\c.dat," + sum + "\r\n");
    TempDir dir;
    writeFile(dir / "kelpo.ini", "title\r\nmirvel_btr\r\n" + kAllowUnsigned);
    RecordingPort port;
    UpdateRun run(port, (dir / "kelpo").string());
    run.setSettings(*LoadKelpoSettings(run.settingsFile()));
    // The abort comes from inside the client's success signal, so it reaches the run in the middle
    // of run(). The description lists two files, so work remains when the first transfer succeeds.
    QObject::connect(&run.fileClient(), &HttpClient::success, [&] { run.abort(); });
    EXPECT_EQ(run.run(QString::fromStdString(url + "/two")), UpdateOutcome::Aborted);
    EXPECT_EQ(port.calls.back(), "log 操作を中断しました");
    // This directory starts without a data folder, so the mere existence of b.dat would show that
    // something was installed after the abort.
    EXPECT_FALSE(fs::exists(dir / "data" / "b.dat"));
}


// Each row sets the configured keys, what the server offers and the number already recorded, then
// runs once in a new program directory. Besides the outcome it checks the reason given, the record
// afterwards and which paths were requested, so a refusal that comes too late also fails.
TEST(SignedUpdateTest, OnlyADescriptionTheKeySignedAndNoOlderOneIsInstalled)
{
    const Publisher publisher;
    // A second key pair: its signature must be refused when only the first key is configured, and
    // its public key stands first in the row with two keys.
    const Publisher other;
    const std::string data = "new data";
    TempDir md5Dir;
    writeFile(md5Dir / "f", data);
    const std::string sum = fileDigestText((md5Dir / "f").string());

    FileServer server;
    server.files["/a"] = data;
    server.files["/changed"] = "new data!";
    const std::string description = ended("mirvel_btr,2\r\n" + server.url("/a") + ",data\\b.dat," + sum + "\r\n");
    // The signature over this description is valid, but its digest belongs to the original data
    // while "/changed" serves one character more. The refusal must therefore come from the digest
    // check, after the download.
    const std::string changedFile = ended("mirvel_btr,2\r\n" + server.url("/changed") + ",data\\b.dat," + sum + "\r\n");
    const std::string signature = publisher.sign(description, "seq=5");
    std::string editedComment = signature;
    // Only the comment text changes, from seq=5 to seq=9, and the signature bytes stay. The
    // comment must be covered by the signature too, or anyone could raise the number of an old
    // description.
    editedComment.replace(editedComment.find("seq=5"), 5, "seq=9");
    std::string oneByte = description;
    // The offset of ",2" plus one is the digit itself, so the first line becomes "mirvel_btr,3"
    // while the signature still belongs to the text with 2.
    oneByte[oneByte.find(",2")+ 1] = '3';

    const std::string key = publisher.publicKey();
    const struct
    {
        const char *name;
        // May hold several keys separated by blanks, and a signature by one of them is enough. One
        // word that is not a key refuses the update even when a valid key stands beside it.
        std::string keys;             // UpdatePublicKey
        std::string description;
        // Without a value the server answers 404, and the refusal names the missing file. With a
        // value the file exists, and a malformed one is refused for its form instead.
        std::optional<std::string> signature; // nothing: no .minisig on the server
        // With seq=5 on offer, a recorded 4 lets the update in, 5 gives UpToDate, and 6 or 7 is a
        // rollback and refused. No record at all also lets it in, but an unreadable one ends in
        // Failed and is not taken for a missing one.
        const char *installedSeq;     // kelpo.seq before the run, or nullptr
        // Words in the signed comment that kelpo knows must be readable: a date such as
        // 2030-02-30, a second seq or a full-width digit refuses the update. An unknown word is
        // only reported, and the update goes on.
        UpdateOutcome outcome;
        std::string why;              // in a log line or box
        // The records written before a run have no line end, while the run writes one. So "5"
        // means the record was left untouched and "5\n" that this run wrote it, even where the
        // number is the same.
        const char *seqAfter;         // kelpo.seq after the run, or nullptr for none
    } cases[] = {
        {"prehashed", key, description, signature, nullptr, UpdateOutcome::Installed, "署名を検査中... OK (seq=5)", "5\n"},
        {"plain", key, description, publisher.sign(description, "seq=5", true), "4", UpdateOutcome::Installed,
         "署名を検査中... OK (seq=5)", "5\n"},
        {"description changed by one byte", key, oneByte, signature, nullptr, UpdateOutcome::Refused,
         "アップデート情報が署名と合いません", nullptr},
        {"file changed", key, changedFile, publisher.sign(changedFile, "seq=5"), nullptr, UpdateOutcome::Refused,
         "box 1 ファイルのハッシュ値が一致しません", nullptr},
        {"another key", key, description, other.sign(description, "seq=5"), nullptr, UpdateOutcome::Refused,
         "設定にない鍵 (鍵ID " + other.printedId() + ")", nullptr},
        {"truncated", key, description, signature.substr(0, signature.size() / 2), nullptr, UpdateOutcome::Refused,
         "署名ファイルの形が正しくありません", nullptr},
        {"garbage", key, description, std::string("\x89PNG\r\n\x1a\n not a signature at all"), nullptr,
         UpdateOutcome::Refused, "署名ファイルの形が正しくありません", nullptr},
        {"empty", key, description, std::string(), nullptr, UpdateOutcome::Refused, "署名ファイルの形が正しくありません",
         nullptr},
        {"missing", key, description, std::nullopt, nullptr, UpdateOutcome::Refused, "/d.minisigがありません (HTTP 404)",
         nullptr},
        {"trusted comment edited", key, description, editedComment, nullptr, UpdateOutcome::Refused,
         "信頼済みコメントが署名と合いません", nullptr},
        {"no seq", key, description, publisher.sign(description, "timestamp:1 file:d"), nullptr,
         UpdateOutcome::Refused, "seq=番号 がありません", nullptr},
        {"rollback", key, description, signature, "7", UpdateOutcome::Refused,
         "seq=5 は、インストール済みの seq=7 より前のものです", "7"},
        {"rollback one behind", key, description, signature, "6", UpdateOutcome::Refused,
         "seq=5 は、インストール済みの seq=6 より前のものです", "6"},
        {"equal seq", key, description, signature, "5", UpdateOutcome::UpToDate,
         "box 2 すでに最新の状態です。更新するファイルはありません", "5"},
        {"expired", key, description, publisher.sign(description, "seq=6 expires=2000-01-01"), "5",
         UpdateOutcome::Refused, "有効期限 2000-01-01 を過ぎています", "5"},
        {"expires not a date", key, description, publisher.sign(description, "seq=6 expires=2030-02-30"), "5",
         UpdateOutcome::Refused, "expires=2030-02-30 が読めません", "5"},
        {"two seq", key, description, publisher.sign(description, "seq=6 seq=9"), "5", UpdateOutcome::Refused,
         "seq=9 が読めません", "5"},
        {"not yet expired", key, description, publisher.sign(description, "expires=2999-12-31 seq=6"), "5",
         UpdateOutcome::Installed, "更新が終了しました", "6\n"},
        // The day named is the last valid one, in UTC.
        {"expires today", key, description, publisher.sign(description, "seq=6 expires=" + TodayUtc()), "5",
         UpdateOutcome::Installed, "更新が終了しました", "6\n"},
        // Names without letter case: an upper-case expiry date is no word passed over.
        {"EXPIRES in upper case", key, description, publisher.sign(description, "SEQ=6 EXPIRES=2000-01-01"), "5",
         UpdateOutcome::Refused, "有効期限 2000-01-01 を過ぎています", "5"},
        {"Seq in mixed case", key, description, publisher.sign(description, "Seq=6"), "5", UpdateOutcome::Installed,
         "署名を検査中... OK (Seq=6)", "6\n"},
        {"a word kelpo does not know", key, description, publisher.sign(description, "seq=6 channel=shop"), "5",
         UpdateOutcome::Installed, "署名の信頼済みコメントの channel=shop は知らない語のため、使いません", "6\n"},
        {"a full-width digit", key, description, publisher.sign(description, "seq=６"), "5", UpdateOutcome::Refused,
         "署名の信頼済みコメントの seq=６ が読めません", "5"},
        {"second of two keys", other.publicKey() + "  " + key, description, signature, nullptr,
         UpdateOutcome::Installed, "署名を検査中... OK", "5\n"},
        {"a word that is no key", key + " RWQnotakey", description, signature, nullptr, UpdateOutcome::Refused,
         "RWQnotakey は公開鍵ではありません", nullptr},
        {"unreadable kelpo.seq", key, description, signature, "five", UpdateOutcome::Failed,
         "が壊れています", "five"},
        {"empty key: unsigned refused", "", description, std::nullopt, "9", UpdateOutcome::Refused,
         "署名のないアップデートは受け付けません: kelpo.ini の UpdatePublicKey が空です", "9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.files["/d"] = c.description;
        // The server outlives the rows, so the signature of the row before has to go, or the row
        // without one would find it.
        server.files.erase("/d.minisig");
        if (c.signature)
            server.files["/d.minisig"] = *c.signature;
        // Clears the recorded requests so that the counts below belong to this row alone.
        server.forget();
        Program program(c.keys);
        if (c.installedSeq)
            writeFile(program.dir / "kelpo.seq", c.installedSeq);

        EXPECT_EQ(program.run->run(QString::fromStdString(server.url("/d"))), c.outcome) << program.calls();
        EXPECT_TRUE(program.logHas(c.why)) << program.calls();
        const bool installed = c.outcome == UpdateOutcome::Installed;
        // Refused, Failed and UpToDate must all leave the old file in place.
        EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), installed ? data : "old");
        if (c.seqAfter)
            EXPECT_EQ(readFile(program.dir / "kelpo.seq"), c.seqAfter);
        else
            EXPECT_FALSE(fs::exists(program.dir / "kelpo.seq"));
        // Only a description that the key signed, and no older one, leads to
        // any download; the signature is asked for only with a key.
        const std::vector<std::string> requested = server.requested();
        // The sum of both counts turns into a bool: whether either file was asked for at all, not
        // how often.
        const bool downloaded = std::count(requested.begin(), requested.end(), "/a")
            + std::count(requested.begin(), requested.end(), "/changed");
        // "file changed" is the one row that downloads without installing, because a wrong digest
        // shows only once the file has arrived.
        EXPECT_EQ(downloaded, installed || std::string(c.name) == "file changed");
        // With no key there is nothing to check a signature against, and a word that is no key
        // stops the run earlier. In the remaining rows the signature is requested exactly once,
        // also when the recorded number then refuses the update.
        EXPECT_EQ(std::count(requested.begin(), requested.end(), "/d.minisig"),
                  c.keys.empty() || std::string(c.name) == "a word that is no key" ? 0 : 1);
        // Neither the working file kelposig nor the numbered download may remain, whatever the
        // outcome.
        EXPECT_FALSE(fs::exists(program.dir / "kelposig"));
        EXPECT_FALSE(fs::exists(program.dir / "1"));
    }
}

// Unsigned updates only where kelpo.ini allows them, and a setting given
// twice refuses every update: the run says why, fetches nothing, and exits
// kelpo --headless with 1.
TEST(SignedUpdateTest, UnsignedOnlyWhenAllowedAndEverySettingOnce)
{
    const Publisher publisher;
    FileServer server;
    server.files["/a"] = "v2";
    // No signature is offered anywhere in this test, so a row that configures a usable key has to
    // end with the 404 for "/d.minisig".
    server.files["/d"] = ended("mirvel_btr,2\r\n" + server.url("/a") + ",data\\b.dat," + md5Of("v2") + "\r\n");
    const std::string key = publisher.publicKey();
    const struct
    {
        const char *name;
        std::string settings; // kelpo.ini from line 3 on
        UpdateOutcome outcome;
        std::string why;
    } cases[] = {
        {"the shop's key, then the shipped empty line",
         "UpdatePublicKey=" + key + "\r\nConnectTimeout=30\r\nUpdatePublicKey=\r\n", UpdateOutcome::Refused,
         "kelpo.ini の 3 行目と 5 行目の両方に UpdatePublicKey があります。"},
        {"a limit twice", "AllowUnsignedUpdates=1\r\nConnectTimeout=30\r\nconnecttimeout=5\r\n",
         UpdateOutcome::Refused, "kelpo.ini の 4 行目と 5 行目の両方に ConnectTimeout があります。"},
        {"empty key", "UpdatePublicKey=\r\n", UpdateOutcome::Refused,
         "署名のないアップデートは受け付けません: kelpo.ini の UpdatePublicKey が空です。"},
        {"no key line", "ConnectTimeout=30\r\n", UpdateOutcome::Refused,
         "署名のないアップデートは受け付けません: kelpo.ini に UpdatePublicKey がありません。"},
        {"allowed", "UpdatePublicKey=\r\nAllowUnsignedUpdates=1\r\n", UpdateOutcome::Installed,
         "署名のないアップデートです。kelpo.ini の AllowUnsignedUpdates=1 により、署名を確かめずに受け付けます"},
        {"not allowed", "AllowUnsignedUpdates=0\r\n", UpdateOutcome::Refused,
         "署名のないアップデートは受け付けません: kelpo.ini に UpdatePublicKey がありません。"},
        {"a key wins", "AllowUnsignedUpdates=1\r\nUpdatePublicKey=" + key + "\r\n", UpdateOutcome::Refused,
         "/d.minisigがありません (HTTP 404)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.forget();
        // Program::Settings passes the text of kelpo.ini as it stands, title and target included,
        // so a row can repeat or leave out the key line.
        Program program(Program::Settings{"title\r\nmirvel_btr\r\n" + c.settings});
        const UpdateOutcome outcome = program.start(server.url("/d"));
        EXPECT_EQ(outcome, c.outcome) << program.calls();
        EXPECT_TRUE(program.logHas(c.why)) << program.calls();
        const bool installed = c.outcome == UpdateOutcome::Installed;
        EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), installed ? "v2" : "old");
        // The exit value must say Installed in exactly the rows where the file was replaced, since
        // a caller of kelpo --headless has no window to look at.
        EXPECT_EQ(HeadlessExitOf(outcome) == HeadlessExit::Installed, installed);
        // Settings that refuse every update refuse it before anything is fetched.
        const std::vector<std::string> requested = server.requested();
        // In "a key wins" the settings themselves are in order, so the run has to fetch the
        // description and ask for the signature before it can refuse.
        if (!installed && std::string(c.name) != "a key wins")
            EXPECT_TRUE(requested.empty()) << program.calls();
        if (!installed) {
            // A refusal ends the log with the line for a stopped operation and shows exactly one
            // box, so the reason is not reported twice.
            EXPECT_EQ(program.port.log.back(), "操作を中断しました");
            EXPECT_EQ(program.port.boxes.size(), 1u);
        }
    }
}

// `server` serves "/d", a description of one file "/a" (data\b.dat), and
// its signature by `publisher` with `trustedComment`.
void serveSignedDescription(FileServer &server, const Publisher &publisher, const std::string &trustedComment)
{
    TempDir md5Dir;
    writeFile(md5Dir / "f", "v2");
    server.files["/a"] = "v2";
    const std::string description = ended("mirvel_btr,2\r\n" + server.url("/a") + ",data\\b.dat,"
                                          + fileDigestText((md5Dir / "f").string()) + "\r\n");
    server.files["/d"] = description;
    // Signs the same string that is served, with its final bytes; a signature made before the last
    // change to the description would not match.
    server.files["/d.minisig"] = publisher.sign(description, trustedComment);
}

TEST(SignedUpdateTest, SignatureUrlKeepsTheQueryAndTheReplayAfterAnInstallIsUpToDate)
{
    const Publisher publisher;
    FileServer server;
    serveSignedDescription(server, publisher, "seq=12");

    Program program(publisher.publicKey());
    // The suffix belongs to the path, before the query. Put at the very end it would give
    // "/d?channel=shop.minisig", whose path is still "/d", and the run would get the description
    // in place of its signature.
    EXPECT_EQ(program.run->run(QString::fromStdString(server.url("/d?channel=shop"))), UpdateOutcome::Installed)
        << program.calls();
    EXPECT_EQ(readFile(program.dir / "kelpo.seq"), "12\n");

    // The same description again, whoever serves it: nothing is fetched but
    // the description and its signature, and the run says why.
    writeFile(program.dir / "data" / "b.dat", "changed by hand");
    // The second run uses the same program and server, so the requests and port calls of the first
    // are cleared to keep them out of the checks below.
    server.forget();
    program.port.calls.clear();
    EXPECT_EQ(program.run->run(QString::fromStdString(server.url("/d"))), UpdateOutcome::UpToDate);
    EXPECT_EQ(server.requested(), (std::vector<std::string>{"/d", "/d.minisig"}));
    // The recorded 12 equals the offered 12, and that alone ends the run. The installed file is
    // not compared with its digest, so a change made by hand stays.
    EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), "changed by hand");
    EXPECT_EQ(program.port.calls.back(), "box 2 すでに最新の状態です。更新するファイルはありません");
}

TEST(SignedUpdateTest, SeqThatCannotBeRecordedIsNoSilentSuccess)
{
    const Publisher publisher;
    FileServer server;
    serveSignedDescription(server, publisher, "seq=3");

    Program program(publisher.publicKey());
    // A directory under this name makes the write fail whatever rights the test runs with, which
    // removing write permission would not do for root.
    fs::create_directory(program.dir / "kelpo.seq.new"); // the new number cannot be written
    // The outcome must differ from Installed: without a record, a later run could not tell that
    // seq=3 or something newer had already gone in.
    EXPECT_EQ(program.run->run(QString::fromStdString(server.url("/d"))), UpdateOutcome::PartlyInstalled);
    EXPECT_TRUE(program.logHas("更新の番号 seq=3 を記録できません: 更新の記録 ")) << program.calls();
    EXPECT_FALSE(program.logHas("installed"));
    EXPECT_FALSE(fs::exists(program.dir / "kelpo.seq"));
}

// kelpo.seq raised by someone else while the files arrive (a kelpo of an
// earlier version takes no lock): the seq is asked again before the first
// file is replaced, and an older description goes in over nothing.
TEST(SignedUpdateTest, SeqRaisedDuringTheDownloadsStopsTheInstallation)
{
    const Publisher publisher;
    FileServer server;
    serveSignedDescription(server, publisher, "seq=3");
    Program program(publisher.publicKey());
    // The record starts at 2, so seq=3 passes the first check and the downloads begin. Only the
    // change to 4 during the transfer makes it too old.
    writeFile(program.dir / "kelpo.seq", "2\n");
    QObject::connect(&program.run->fileClient(), &HttpClient::success,
                     [&] { writeFile(program.dir / "kelpo.seq", "4\n"); });
    EXPECT_EQ(program.start(server.url("/d")), UpdateOutcome::Refused) << program.calls();
    EXPECT_TRUE(program.logHas("アップデート情報の番号 seq=3 は、受信中にインストールされた seq=4 より新しくありません"))
        << program.calls();
    EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), "old");
    // The refused run must not lower the record from 4 to its own 3.
    EXPECT_EQ(readFile(program.dir / "kelpo.seq"), "4\n");
    EXPECT_FALSE(fs::exists(program.dir / "1"));
}

// Another process holds the program directory's lock (another kelpo in the
// middle of its update, with its description, its record and its first
// download in the folder): a run waits for it, answering Abort, and gives up
// after its wait naming the holder; it fetches, reads, replaces and removes
// nothing of the other run's. Once the holder goes, a waiting run goes on.
TEST(OneRunAtATimeTest, AnotherRunsLockIsWaitedForAndItsFilesAreLeftAlone)
{
    TempDir holderDir; // the program directory, made before the holder is forked
    // The child reports through "ready" whether it holds the lock, and waits on "release" until it
    // may go. Two pipes are needed because each carries data one way.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Forked before this test starts any thread.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(release[1]); // the parent's closing it is the sign to go
        // The lock is held until the child ends. The child leaves through _exit, which runs no
        // destructors, so its copy of holderDir does not delete the directory the parent still
        // uses; the lock goes with the process.
        const RunLock lock(holderDir / "kelpo");
        (void)!::write(ready[1], lock.held() ? "Y" : "N", 1);
        char byte;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    ::close(ready[1]);
    // The read blocks until the child has tried to take the lock, so no run below can start before
    // the directory is locked. Any answer but 'Y' ends the test here.
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'Y');
    // releaseHolder is called by a timer and again at the end of the test. The flag keeps the
    // second call from closing a descriptor number that may be in use again. The lambda captures
    // by reference, so the copy given to the timer shares this flag.
    bool released = false;
    const auto releaseHolder = [&] {
        if (released)
            return;
        released = true;
        ::close(release[1]);
        ::waitpid(holder, nullptr, 0);
    };

    FileServer server;
    server.files["/a"] = "v2";
    server.files["/d"] = ended("mirvel_btr,2\r\n" + server.url("/a") + ",data\\b.dat," + md5Of("v2") + "\r\n");
    const fs::path dir = holderDir.path();
    writeFile(dir / "kelpo.ini", "title\r\nmirvel_btr\r\n" + kAllowUnsigned);
    fs::create_directory(dir / "data");
    writeFile(dir / "data" / "b.dat", "old");
    // The other run's working files.
    const std::map<std::string, std::string> others{{"kelpotmp", "the other run's description"},
                                                    {"kelponum", "1\n"},
                                                    {"1", "the other run's first file"}};
    for (const auto &[name, content] : others)
        writeFile(dir / name, content);
    // Compares contents, not just existence, so a file that was removed and written anew by the
    // waiting run counts as touched as well.
    const auto othersUntouched = [&] {
        for (const auto &[name, content] : others) {
            if (readFile(dir / name) != content)
                return false;
        }
        return true;
    };

    {
        SCOPED_TRACE("the wait runs out");
        RecordingPort port;
        UpdateRun run(port, (dir / "kelpo").string());
        run.setSettings(*LoadKelpoSettings(run.settingsFile()));
        // Short, to keep the test quick. The message gives whole seconds, so 300 ms appears as "0
        // 秒" in the check below.
        run.setLockWait(std::chrono::milliseconds(300));
        EXPECT_EQ(run.run(QString::fromStdString(server.url("/d"))), UpdateOutcome::Failed);
        // The number is that of the forked child, so the message must name the process that really
        // holds the lock, not the one that waits.
        const std::string holderText = ", process " + std::to_string(holder) + ", since ";
        // Guards the accesses to log[1] and log[2] below.
        ASSERT_GE(port.log.size(), 3u);
        EXPECT_TRUE(port.log[1].starts_with("ほかの kelpo がこのフォルダを更新中です。終わるのを待っています (")) << port.log[1];
        EXPECT_NE(port.log[1].find(holderText), std::string::npos) << port.log[1];
        EXPECT_TRUE(port.log[2].starts_with("0 秒待っても、ほかの kelpo の更新が終わりません (")) << port.log[2];
        EXPECT_EQ(port.boxes, (std::vector<RecordedBox>{{MessageKind::Error,
                                                        "ほかの kelpo がこのフォルダを更新中のため、更新できません。\n"
                                                        "その更新が終わってから、もう一度開始してください"}}));
        EXPECT_EQ(port.log.back(), "操作を中断しました");
        EXPECT_NE(HeadlessExitOf(UpdateOutcome::Failed), HeadlessExit::Installed);
        // The lock comes before the first request: a run that cannot get it does not even fetch
        // the description.
        EXPECT_TRUE(server.requested().empty());
        EXPECT_TRUE(othersUntouched());
        // Closing this window leaves the other run's description alone.
        run.removeUpdateInfoFile();
        EXPECT_TRUE(othersUntouched());
    }
    {
        SCOPED_TRACE("Abort while waiting");
        RecordingPort port;
        UpdateRun run(port, (dir / "kelpo").string());
        run.setSettings(*LoadKelpoSettings(run.settingsFile()));
        run.setLockWait(std::chrono::seconds(60));
        // The timer can fire only if the run keeps the event loop going while it waits for the
        // lock.
        QTimer::singleShot(200, [&] { run.abort(); });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run.run(QString::fromStdString(server.url("/d"))), UpdateOutcome::Aborted);
        // The wait is set to 60 seconds, so ending within 5 shows that the abort broke it off and
        // not that it ran out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(port.boxes, std::vector<RecordedBox>{kReceiveAborted});
        EXPECT_TRUE(server.requested().empty());
        EXPECT_TRUE(othersUntouched());
    }
    {
        SCOPED_TRACE("the holder goes while the run waits");
        // The other run ended and removed its files; its lock goes last.
        for (const auto &[name, content] : others)
            fs::remove(dir / name);
        RecordingPort port;
        UpdateRun run(port, (dir / "kelpo").string());
        run.setSettings(*LoadKelpoSettings(run.settingsFile()));
        run.setLockWait(std::chrono::seconds(60));
        // The child is let go only after the run has begun to wait. releaseHolder also waits for
        // the process to end, so the lock is free once it returns.
        QTimer::singleShot(300, releaseHolder);
        EXPECT_EQ(run.run(QString::fromStdString(server.url("/d"))), UpdateOutcome::Installed);
        EXPECT_EQ(readFile(dir / "data" / "b.dat"), "v2");
        EXPECT_TRUE(std::find(port.calls.begin(), port.calls.end(), "replace 接続中...") != port.calls.end());
    }
    // Does nothing if the timer has already run; otherwise it keeps the child from staying behind.
    releaseHolder();
    ::close(ready[0]);
    // No lock stays behind: the next run takes it at once.
    EXPECT_TRUE(RunLock(dir / "kelpo").held());
}

// A text from the server as the log shows it: up to 181 characters whole,
// longer ones as their first 120 and last 60 characters around "…", never
// cut inside a double-byte character.
TEST(UpdateRunTest, LongTextsFromOutsideAreShortenedByCharacters)
{
    const std::string a = ToCp932("あ");
    const auto times = [](const std::string &text, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += text;
        return out;
    };
    // The expected texts are in CP932 like the input, so the ellipsis is converted as well.
    const std::string ellipsis = ToCp932("…");
    const struct
    {
        // In "mixed at the cut" the text has 119 + 3 + 59 + 1 = 182 characters. The first 120 end
        // with one あ, the last 60 begin with the t's, and the two あ between them drop out. A lead
        // byte with nothing after it counts as one character and is kept as the last of the 60.
        const char *name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"181 single-byte", std::string(181, 'x'), std::string(181, 'x')},
        {"182 single-byte", std::string(120, 'h') + "xx" + std::string(60, 't'),
         std::string(120, 'h') + ellipsis + std::string(60, 't')},
        {"181 double-byte", times(a, 181), times(a, 181)},
        {"300 double-byte", times(a, 300), times(a, 120) + ellipsis + times(a, 60)},
        {"mixed at the cut", std::string(119, 'h') + times(a, 3) + std::string(59, 't') + a,
         std::string(119, 'h') + a + ellipsis + std::string(59, 't') + a},
        {"a lead byte at the end", std::string(200, 'x') + "\x82", std::string(120, 'x') + ellipsis + std::string(59, 'x') + "\x82"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateRun::shown(c.text), c.shown);
    }
}

// The record of the numbered files cannot be written: the run stops before
// its first download with the reason in words, and nothing is installed.
TEST(UpdateRunTest, RecordOfTheNumberedFilesThatCannotBeWrittenStopsTheRun)
{
    FileServer server;
    server.files["/a"] = "v2";
    server.files["/d"] = ended("mirvel_btr,2\r\n" + server.url("/a") + ",data\\b.dat," + md5Of("v2") + "\r\n");
    Program program("", kAllowUnsigned);
    // A folder in the record's place; not empty, so not removed as a leftover.
    fs::create_directories(program.dir / "kelponum" / "x");
    EXPECT_EQ(program.start(server.url("/d")), UpdateOutcome::Failed) << program.calls();
    // The reason is built from the standard error code, so the check follows whatever wording the
    // platform's library uses for it.
    EXPECT_TRUE(program.logHas("作業用の記録 " + (program.dir / "kelponum").string() + " に書き込めません ("
                               + std::make_error_code(std::errc::is_a_directory).message() + ")"))
        << program.calls();
    EXPECT_EQ(program.port.boxes, std::vector<RecordedBox>{kReceiveFailed});
    // The description has to be fetched to know that there are files to number, but "/a" must not
    // be requested once the record has failed.
    EXPECT_EQ(server.requested(), std::vector<std::string>{"/d"});
    EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), "old");
}

// The signature's server: slow or endless, it is cut by the same limits as
// every transfer, and nothing is downloaded.
TEST(SignedUpdateTest, SlowOrHugeSignatureIsCutByTheLimits)
{
    const Publisher publisher;
    // The file's URL and digest are never used: each row ends at the signature, before any file is
    // requested.
    const std::string description = ended("mirvel_btr,2\r\nhttp://127.0.0.1:1/a,data\\b.dat," + std::string(32, '0') + "\r\n");
    const std::string signature = publisher.sign(description, "seq=1");
    enum class Kind { Slow, Huge, HugeAnnounced };
    const struct
    {
        const char *name;
        Kind kind;
        // Too slow counts as a failed transfer, while too large is a refusal of what the server
        // offers.
        UpdateOutcome outcome;
        std::string why;
    } cases[] = {
        {"a byte every two seconds", Kind::Slow, UpdateOutcome::Failed, "受信が 1 秒のあいだ毎秒 16 バイトに届かない"},
        {"a body without end", Kind::Huge, UpdateOutcome::Refused, "が大きすぎます (16384 バイトまで)"},
        {"a huge Content-Length", Kind::HugeAnnounced, UpdateOutcome::Refused, "が大きすぎます (16384 バイトまで)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](int socket, const std::string &request) {
            // The blank after "/d" matters: without it the request for "/d.minisig" would match
            // too and be answered with the description.
            if (request.starts_with("GET /d ")) {
                RawServer::send(socket, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(description.size())
                                            + "\r\n\r\n" + description);
                return;
            }
            switch (c.kind) {
            case Kind::Slow:
                // There is no Content-Length, so the client cannot know how much is still to come.
                // One byte every two seconds stays below the 16 bytes per second set for this
                // program, and the loop is bounded so that the server thread ends even if the
                // client does not hang up.
                RawServer::send(socket, "HTTP/1.0 200 OK\r\n\r\n");
                // Until the client gives up: then the next byte fails.
                for (std::size_t i = 0; i < 10 && ::send(socket, &signature[i], 1, MSG_NOSIGNAL) == 1; ++i)
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                break;
            case Kind::Huge: {
                RawServer::send(socket, "HTTP/1.0 200 OK\r\n\r\n");
                // One chunk is four times the limit of 16384 bytes, so the client should stop
                // early. A failed send then ends the loop, and MSG_NOSIGNAL keeps the closed
                // connection from killing the test with SIGPIPE.
                const std::string chunk(65536, 'A');
                for (int i = 0; i < 1600; ++i) { // 100 MiB, far beyond the limit
                    if (::send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                        break;
                }
                break;
            }
            case Kind::HugeAnnounced:
                // The body sent is a genuine, small signature; only the announced length is too
                // large. Keeping the connection open afterwards means that the client must decide
                // by the header and not by the end of the data.
                RawServer::send(socket, "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n" + signature);
                RawServer::waitForClose(socket);
                break;
            }
        });
        // One second at under 16 bytes per second is enough to give up, which keeps the slow case
        // short.
        Program program(publisher.publicKey(), "LowSpeedLimit=16\r\nLowSpeedTime=1\r\n");
        EXPECT_EQ(program.run->run(QString::fromStdString(server.url("/d"))), c.outcome) << program.calls();
        EXPECT_TRUE(program.logHas(c.why)) << program.calls();
        // Exactly the description and its signature: no second try for the signature and no
        // request for the file.
        EXPECT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), "old");
        EXPECT_FALSE(fs::exists(program.dir / "kelposig"));
    }
}

// Windows drops dots and blanks at the end of each part of a path: such a
// destination replaces the existing file instead of making a second one
// beside it, and two lines that name one file stay invalid.
TEST(UpdateRunTest, TrailingDotsAndBlanksNameTheExistingFile)
{
    FileServer server;
    TempDir md5Dir;
    writeFile(md5Dir / "f", "v2");
    server.files["/a"] = "v2";
    const std::string sum = fileDigestText((md5Dir / "f").string());
    const struct
    {
        const char *name;
        // Quotation marks keep the blanks at the end of a destination. "DATA.\\B.DAT." comes down
        // to data\b.dat without its dots and letter case, so it clashes with the line before it,
        // and "1." comes down to the name of a numbered download.
        std::vector<std::string> destinations;
        UpdateOutcome outcome;
        std::string why;
    } cases[] = {
        {"dots", {"data.\\b.dat."}, UpdateOutcome::Installed, "ファイルdata.\\b.dat.を更新中... OK"},
        {"blanks and dots", {"\"data \\b.dat . \""}, UpdateOutcome::Installed, "ファイルdata \\b.dat . を更新中... OK"},
        {"one file twice", {"data\\b.dat", "DATA.\\B.DAT."}, UpdateOutcome::Refused, "と同じファイルです"},
        {"a numbered file", {"1."}, UpdateOutcome::Refused, "の更新先1.は使えません"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string description = "mirvel_btr,2\r\n";
        // The lines share one URL and one correct digest, so only the destinations can decide the
        // outcome.
        for (const std::string &destination : c.destinations)
            description += server.url("/a") + "," + destination + "," + sum + "\r\n";
        server.files["/d"] = ended(description);
        Program program("", kAllowUnsigned);
        EXPECT_EQ(program.run->run(QString::fromStdString(server.url("/d"))), c.outcome) << program.calls();
        EXPECT_TRUE(program.logHas(c.why)) << program.calls();
        EXPECT_EQ(readFile(program.dir / "data" / "b.dat"), c.outcome == UpdateOutcome::Installed ? "v2" : "old");
        // Lists the whole directory, because a second file such as "b.dat." beside the first would
        // escape a check of b.dat alone. The paths are made relative, since the temporary
        // directory's name varies, and sorted, since the iterator gives no fixed order.
        std::vector<std::string> entries;
        for (const auto &entry : fs::recursive_directory_iterator(program.dir.path()))
            entries.push_back(entry.path().lexically_relative(program.dir.path()).string());
        std::sort(entries.begin(), entries.end());
        // The list is the same for installed and refused rows: kelpo.run and the description in
        // kelpotmp stay after a run, while numbered files and their record do not.
        EXPECT_EQ(entries, (std::vector<std::string>{"data", "data/b.dat", "kelpo.ini", "kelpo.run", "kelpotmp"}));
    }
}

} // namespace
} // namespace mirvel::updater
