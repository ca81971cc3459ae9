// The update run against real servers without any window: every refusal of a
// description with its box and log line, the description's transfer failures,
// a whole update in the order of its log, blank lines, Abort at each stage,
// a failed copy during the installation, careless and hostile servers, and
// servers that are slow, silent or cut their answers. What only the window
// adds (its buttons, closing, the start of the program) is tested with the
// window (kelpo_window_test.cpp).

#include "updater/file_digest.h"
#include "updater/update_run.h"

#include "common/sjis.h"
#include "run_support.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirvel::updater {
namespace {

using namespace mirvel::updater::testing;

const std::string kOldProgram = "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n";
const std::string kNewProgram = "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n";
const std::string kOldData = "old data";
const std::string kNewData = "new data, version 2";
// An installed update shows no box of the run's: the window then says that it
// starts the program.
const std::optional<RecordedBox> kLaunch;

// A program directory of its own: kelpo.ini for "ピルカーナ Btr版"
// (mirvel_btr) with `settingLines`, the program and data/b.dat.
std::unique_ptr<Program> installation(const std::string &settingLines = kAllowUnsigned)
{
    auto program = std::make_unique<Program>(
        Program::Settings{ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\n") + settingLines});
    writeFile(program->dir / "mirvel_btr", kOldProgram);
    writeFile(program->dir / "data" / "b.dat", kOldData);
    return program;
}

bool nothingInstalled(const Program &program)
{
    return readFile(program.dir / "mirvel_btr") == kOldProgram && readFile(program.dir / "data" / "b.dat") == kOldData;
}

bool numberedFilesGone(const Program &program, int count)
{
    for (int i = 1; i <= count; ++i)
        if (fs::exists(program.dir / std::to_string(i)))
            return false;
    return true;
}

// The description: the header, then one line per file (already CP932).
std::string describe(const std::vector<std::string> &fileLines, const std::string &header = "mirvel_btr,1.0.2")
{
    std::string text = header + "\r\n";
    for (const std::string &line : fileLines)
        text += line + "\r\n";
    return ended(text);
}

// A run that stopped showed exactly `box` and ended its log with
// "操作を中断しました"; one without a box installed the update.
void expectEnd(const Program &program, UpdateOutcome outcome, const std::optional<RecordedBox> &box)
{
    if (box) {
        EXPECT_EQ(program.port.boxes, std::vector<RecordedBox>{*box}) << program.calls();
        EXPECT_NE(outcome, UpdateOutcome::Installed);
        EXPECT_EQ(program.port.log.back(), "操作を中断しました");
    } else {
        EXPECT_TRUE(program.port.boxes.empty()) << program.calls();
        EXPECT_EQ(outcome, UpdateOutcome::Installed);
        EXPECT_EQ(program.port.calls.back(), "installed");
    }
}

TEST(WholeUpdateTest, ReplacesFilesInTheOrderOfTheLog)
{
    FileServer server;
    const std::string bUrl = "/files/b.dat";
    server.files = {
        {"/info", describe({server.url("/files/prog") + ",mirvel_btr," + md5Of(kNewProgram),
                            server.url(bUrl) + ",data\\b.dat," + md5Of(kNewData)},
                           "MIRVEL_BTR,1.0.2")}, // A to Z fold
        {"/files/prog", kNewProgram},
        {bUrl, kNewData},
    };
    const auto program = installation();
    bool numberedWhileInstalled = false;
    program->port.onInstalled = [&] {
        numberedWhileInstalled = fs::exists(program->dir / "1") && fs::exists(program->dir / "2");
    };

    EXPECT_EQ(program->start(server.url("/info")), UpdateOutcome::Installed) << program->calls();
    EXPECT_TRUE(program->port.boxes.empty());
    EXPECT_TRUE(numberedWhileInstalled);
    EXPECT_EQ(program->port.log, (std::vector<std::string>{
                                     "接続完了",
                                     "ホストアドレス: 127.0.0.1",
                                     "アップデート情報受信完了",
                                     "署名のないアップデートです。kelpo.ini の AllowUnsignedUpdates=1 により、"
                                     "署名を確かめずに受け付けます",
                                     "ファイル" + server.url("/files/prog") + "を受信完了",
                                     "ファイルを検査中... OK",
                                     "ファイル" + server.url(bUrl) + "を受信完了",
                                     "ファイルを検査中... OK",
                                     "ファイルmirvel_btrを更新中... OK",
                                     "ファイルdata\\b.datを更新中... OK",
                                     "更新が終了しました",
                                 }));
    EXPECT_EQ(program->port.calls.back(), "installed");
    EXPECT_EQ(readFile(program->dir / "mirvel_btr"), kNewProgram);
    EXPECT_EQ(readFile(program->dir / "data" / "b.dat"), kNewData);
    EXPECT_TRUE(numberedFilesGone(*program, 2));
    // The window removes it when it is destroyed.
    EXPECT_TRUE(fs::exists(program->dir / "kelpotmp"));
}

// A blank line names no file but keeps its number; a line of one or two
// fields makes the description invalid (UpdateDescriptionTest).
TEST(WholeUpdateTest, BlankLineIsPassedOverButCounted)
{
    FileServer server;
    server.files = {
        {"/info", describe({server.url("/a") + ",data\\b.dat," + md5Of(kNewData), " ",
                            "\"" + server.url("/b") + "\" mirvel_btr " + md5Of(kNewProgram)})},
        {"/a", kNewData},
        {"/b", kNewProgram},
    };
    const auto program = installation();
    std::vector<bool> numbered;
    program->port.onInstalled = [&] {
        for (int i = 1; i <= 3; ++i)
            numbered.push_back(fs::exists(program->dir / std::to_string(i)));
    };
    EXPECT_EQ(program->start(server.url("/info")), UpdateOutcome::Installed) << program->calls();
    EXPECT_TRUE(program->port.boxes.empty());
    std::vector<std::string> progress;
    for (const std::string &call : program->port.calls)
        if (call.starts_with("log ") && call.ends_with(")"))
            progress.push_back(call.substr(4));
    EXPECT_EQ(progress, (std::vector<std::string>{"ファイル" + server.url("/a") + "を受信中... (1 / 3)",
                                                  "ファイル" + server.url("/b") + "を受信中... (3 / 3)"}));
    EXPECT_EQ(numbered, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(readFile(program->dir / "mirvel_btr"), kNewProgram);
}

TEST(UpdateRefusalTest, EveryRefusalOfTheProcessing)
{
    const std::string good = md5Of(kNewData);
    FileServer server;
    server.files["/a"] = kNewData;
    const auto url = [&](const std::string &path) { return server.url(path); };
    const struct
    {
        const char *name;
        std::string info;
        RecordedBox box;
        bool numberedKept; // fewer than two lines: the numbered files are not touched
        std::vector<std::string> fetched;
    } cases[] = {
        {"one line", "mirvel_btr,1.0.2\r\n", kInvalid, true, {"/info"}},
        {"empty", "", kInvalid, true, {"/info"}},
        {"header of one field", describe({url("/a") + ",data\\b.dat," + good}, "mirvel_btr"), kInvalid, false, {"/info"}},
        {"other target", describe({url("/a") + ",data\\b.dat," + good}, "kelpo,1"), kOtherTarget, false, {"/info"}},
        {"full-width letter", describe({url("/a") + ",data\\b.dat," + good}, ToCp932("ｍirvel_btr,1")), kOtherTarget,
         false, {"/info"}},
        {"upper-case digest", describe({url("/a") + ",data\\b.dat," + QString::fromStdString(good).toUpper().toStdString()}),
         kDigestDiffers, false, {"/info", "/a"}},
        {"digest of other content", describe({url("/a") + ",data\\b.dat," + md5Of("x")}), kDigestDiffers, false,
         {"/info", "/a"}},
        {"no digest", describe({url("/a") + ",data\\b.dat,\"\""}), kInvalid, false, {"/info"}},
        // Every destination is checked before the first download.
        {"parent directory", describe({url("/a") + ",data\\b.dat," + good, url("/a") + ",..\\b.dat," + good}),
         kInvalid, false, {"/info"}},
        {"drive", describe({url("/a") + ",C:\\b.dat," + good}), kInvalid, false, {"/info"}},
        {"leading slash", describe({url("/a") + ",/etc/b.dat," + good}), kInvalid, false, {"/info"}},
        {"numbered file", describe({url("/a") + ",data\\b.dat," + good, url("/a") + ",1," + good}), kInvalid, false,
         {"/info"}},
        {"update information file", describe({url("/a") + ",data\\b.dat," + good, url("/a") + ",kelpotmp," + good}),
         kInvalid, false, {"/info"}},
        {"update information file through a link", describe({url("/a") + ",here\\kelpotmp," + good}), kInvalid,
         false, {"/info"}},
        {"record of the numbered files", describe({url("/a") + ",.\\kelponum," + good}), kInvalid, false, {"/info"}},
        {"file not found", describe({url("/missing") + ",data\\b.dat," + good}), kReceiveFailed, false,
         {"/info", "/missing"}},
        {"bad file URL", describe({"gopher://127.0.0.1/a,data\\b.dat," + good}), kReceiveFailed, false, {"/info"}},
    };
    // One program directory for all cases, as one window runs one after another.
    const auto program = installation();
    fs::create_directory_symlink(program->dir.path(), program->dir / "here");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(program->dir / "kelpotmp", "");
        // Left by a run that was killed, and named in its record.
        writeFile(program->dir / "1", "left from before");
        writeFile(program->dir / "2", "left from before");
        writeFile(program->dir / "kelponum", "1\n2\n");
        program->port.boxes.clear();
        server.files["/info"] = c.info;
        server.forget();

        const UpdateOutcome outcome = program->start(url("/info"));
        expectEnd(*program, outcome, c.box);
        EXPECT_TRUE(nothingInstalled(*program));
        EXPECT_EQ(fs::exists(program->dir / "1"), c.numberedKept);
        EXPECT_EQ(fs::exists(program->dir / "kelponum"), c.numberedKept);
        EXPECT_EQ(server.requested(), c.fetched);
        EXPECT_FALSE(program->run->running());
    }
}

// kelpo.ini of one line: title and program stay empty, and no setting allows
// an unsigned description, so every description is refused before it is
// fetched.
TEST(UpdateRefusalTest, SettingsOfOneLineMatchNoDescription)
{
    FileServer server;
    server.files["/info"] = describe({server.url("/a") + ",a.dat," + md5Of("a")});
    Program program(Program::Settings{ToCp932("ピルカーナ Btr版")});
    EXPECT_TRUE(program.run->settings().programFile.empty());
    EXPECT_EQ(program.start(server.url("/info")), UpdateOutcome::Refused);
    ASSERT_EQ(program.port.boxes.size(), 1u);
    EXPECT_TRUE(program.port.boxes[0].text.starts_with("アップデート情報の署名を確かめられないため、更新しません\n"
                                                      "署名のないアップデートは受け付けません: kelpo.ini に UpdatePublicKey がありません"))
        << program.calls();
    EXPECT_TRUE(server.requested().empty());
    EXPECT_FALSE(fs::exists(program.dir / "a.dat"));
}

TEST(UpdateRefusalTest, DescriptionTransferFailures)
{
    FileServer server;
    server.files["/redirected"] = describe({});
    const struct
    {
        const char *name;
        std::string url;
        RecordedBox box;
    } cases[] = {
        {"empty URL", "", kReceiveFailed},
        {"not found", server.url("/none"), kReceiveFailed},
        {"unserved scheme", "ftp://127.0.0.1/info", kReceiveFailed},
        {"overlong URL", server.url("/") + std::string(3000, 'x'), kReceiveFailed},
    };
    const auto program = installation();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        program->port.boxes.clear();
        EXPECT_EQ(program->start(c.url), UpdateOutcome::Failed);
        expectEnd(*program, UpdateOutcome::Failed, c.box);
    }
    // Each run appended below the earlier lines.
    const std::vector<std::string> &log = program->port.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "操作を中断しました"), 4);
    EXPECT_NE(std::find(log.begin(), log.end(), "URLが長すぎます (2048 バイトまで)"), log.end());
}

TEST(UpdateRunTest, ConnectionLinesAndProgress)
{
    // A name is looked up; an answer without Content-Length has 0 as its total.
    RawServer raw([](int s, const std::string &) { RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\nmirvel_btr\r\n"); });
    const auto program = installation();
    std::vector<std::string> afterEvents;
    QObject::connect(&program->run->descriptionClient(), &HttpClient::hostResolved,
                     [&] { afterEvents.push_back(program->port.log.back()); });
    EXPECT_EQ(program->start(raw.url("/info", "localhost")), UpdateOutcome::Refused);
    EXPECT_EQ(afterEvents, std::vector<std::string>{"ホストが見つかりました"});
    EXPECT_EQ(program->port.progress, (std::vector<std::pair<qint64, qint64>>{{12, 0}}));
    EXPECT_EQ(std::vector<std::string>(program->port.log.begin(), program->port.log.begin() + 3),
              (std::vector<std::string>{"接続完了", "ホストアドレス: localhost", "アップデート情報受信完了"}));
    EXPECT_TRUE(program->logHas("progress アップデート情報受信完了"));
    EXPECT_EQ(program->port.boxes, std::vector<RecordedBox>{kInvalid}); // a single line
}

// Abort (the window's button, Ctrl-C on the terminal) while the description
// arrives, during the second of three downloads and between two downloads:
// nothing is installed, nothing more is asked for, no numbered file stays.
TEST(UpdateRunTest, AbortAtEachStage)
{
    // /slow sends part of its body and then waits for the client to go.
    RawServer raw([](int s, const std::string &request) {
        if (request.starts_with("GET /slow")) {
            RawServer::send(s, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'x'));
            RawServer::waitForClose(s);
        } else {
            RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\n" + kNewData);
        }
    });
    FileServer server;
    const std::string sum = md5Of(kNewData);
    server.files["/info"] = describe({raw.url("/fast") + ",data\\b.dat," + sum, raw.url("/slow") + ",mirvel_btr," + sum,
                                      raw.url("/fast3") + ",data\\c.dat," + sum});
    enum class When { DescriptionArrives, SecondDownload, BetweenDownloads };
    const struct
    {
        const char *name;
        When when;
        std::string url;
        std::size_t fileRequests; // of the raw server
    } cases[] = {
        {"while the description arrives", When::DescriptionArrives, raw.url("/slow"), 1},
        {"during the second of three downloads", When::SecondDownload, server.url("/info"), 2},
        {"between two downloads", When::BetweenDownloads, server.url("/info"), 1},
    };
    std::size_t requestsBefore = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = installation();
        UpdateRun &run = *program->run;
        switch (c.when) {
        case When::DescriptionArrives:
            QObject::connect(&run.descriptionClient(), &HttpClient::packetReceived, [&] { run.abort(); });
            break;
        case When::SecondDownload:
            QObject::connect(&run.fileClient(), &HttpClient::packetReceived, [&] {
                if (program->port.log.back().ends_with("(2 / 3)"))
                    run.abort();
            });
            break;
        case When::BetweenDownloads:
            // After the first file has arrived, no transfer is running.
            QObject::connect(&run.fileClient(), &HttpClient::success, [&] { run.abort(); });
            break;
        }
        EXPECT_EQ(program->start(c.url), UpdateOutcome::Aborted);
        expectEnd(*program, UpdateOutcome::Aborted, kReceiveAborted);
        EXPECT_TRUE(nothingInstalled(*program));
        EXPECT_FALSE(fs::exists(program->dir / "data" / "c.dat"));
        EXPECT_TRUE(numberedFilesGone(*program, 3));
        EXPECT_EQ(raw.requests().size() - requestsBefore, c.fileRequests); // the third file was never asked for
        requestsBefore = raw.requests().size();
        EXPECT_FALSE(run.running());
    }
}

TEST(UpdateRunTest, FailedCopyStopsTheInstallationAndSaysWhatWasReplaced)
{
    // The disk "fills up" once every file has arrived: no file of more than
    // 64 KiB can be written any more.
    const std::string big(100000, 'b');
    FileServer server;
    server.files = {
        {"/info", describe({server.url("/a") + ",data\\b.dat," + md5Of(kNewData), server.url("/b") + ",big.dat," + md5Of(big),
                            server.url("/c") + ",mirvel_btr," + md5Of(kNewProgram)})},
        {"/a", kNewData},
        {"/b", big},
        {"/c", kNewProgram},
    };
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto restore = [&] { ::setrlimit(RLIMIT_FSIZE, &before); };
    ::signal(SIGXFSZ, SIG_IGN);
    const auto program = installation();
    QObject::connect(&program->run->fileClient(), &HttpClient::success, [&] {
        if (program->port.log.back().ends_with("(3 / 3)")) {
            rlimit full = before;
            full.rlim_cur = 65536;
            ::setrlimit(RLIMIT_FSIZE, &full);
        }
    });
    program->port.onBox = [&](const RecordedBox &) { restore(); };
    EXPECT_EQ(program->start(server.url("/info")), UpdateOutcome::PartlyInstalled);
    restore();

    const std::vector<RecordedBox> &boxes = program->port.boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageKind::Error);
    EXPECT_TRUE(boxes[0].text.starts_with("ファイルbig.datを更新できませんでした\n")) << boxes[0];
    // The system's own reason, not a short copy taken for an I/O error.
    EXPECT_NE(boxes[0].text.find(std::make_error_code(std::errc::file_too_large).message()), std::string::npos)
        << boxes[0];
    EXPECT_TRUE(boxes[0].text.ends_with("更新したファイル 1 件、更新していないファイル 2 件 (ログをご覧ください)"))
        << boxes[0];
    EXPECT_EQ(program->port.logTail(6), (std::vector<std::string>{"ファイルdata\\b.datを更新中... OK",
                                                                  "ファイルbig.datを更新中... ",
                                                                  "更新したファイル: data\\b.dat",
                                                                  "更新していないファイル: big.dat",
                                                                  "更新していないファイル: mirvel_btr",
                                                                  "操作を中断しました"}));
    EXPECT_FALSE(program->logHas("更新が終了しました"));
    EXPECT_FALSE(program->logHas("installed"));
    EXPECT_EQ(readFile(program->dir / "data" / "b.dat"), kNewData); // copied before the failure
    EXPECT_FALSE(fs::exists(program->dir / "big.dat"));
    EXPECT_EQ(readFile(program->dir / "mirvel_btr"), kOldProgram); // not reached
    EXPECT_TRUE(numberedFilesGone(*program, 3));
}

// The updater against a careless or hostile server: each description or
// answer with the box it brings, the last lines of the log and every file of
// the program directory afterwards. Nothing is replaced unless everything
// can be; nothing but the run's own files is removed.
TEST(HostileServerTest, DescriptionsAndAnswers)
{
    TempDir certDir;
    const SelfSigned certificate(certDir.path());

    const std::string sum = md5Of(kNewData);
    HttpServer other;
    other.server.Get("/x", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kNewData, "application/octet-stream");
    });
    other.start();

    HttpServer http;
    HttpsServer secure(certificate);
    std::map<std::string, std::string> infos; // descriptions on http by path
    const auto redirect = [](httplib::Server &server, const std::string &path, std::string location) {
        server.Get(path, [location](const httplib::Request &, httplib::Response &res) {
            res.status = 302;
            res.set_header("Location", location);
        });
    };
    http.server.Get("/a", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kNewData, "application/octet-stream");
    });
    http.server.Get("/dir/files/x.txt", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kNewData, "application/octet-stream");
    });
    redirect(http.server, "/dir/relative", "files/x.txt");
    redirect(http.server, "/dir/other-host", "//127.0.0.1:" + std::to_string(other.port()) + "/x");
    redirect(http.server, "/dir/absolute-path", "/a");
    redirect(http.server, "/dir/bare", "a");
    http.server.Get("/info/(.*)", [&](const httplib::Request &req, httplib::Response &res) {
        const auto it = infos.find(req.matches[1]);
        if (it == infos.end())
            res.status = 404;
        else
            res.set_content(it->second, "text/plain");
    });
    // A query without a path.
    http.server.Get("/", [&](const httplib::Request &req, httplib::Response &res) {
        if (req.get_param_value("name") == "q")
            res.set_content(infos.at("query"), "text/plain");
        else
            res.status = 404;
    });
    http.server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("mirvel_btr,1\r\n" + std::string(kMaxUpdateInfoSize, '\n'), "text/plain");
    });
    http.start();

    secure.server.Get("/a", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kNewData, "application/octet-stream");
    });
    redirect(secure.server, "/to-http", http.url("/a"));
    secure.server.Get("/info/(.*)", [&](const httplib::Request &req, httplib::Response &res) {
        const auto it = infos.find(req.matches[1]);
        if (it == infos.end())
            res.status = 404;
        else
            res.set_content(it->second, "text/plain");
    });
    secure.start();

    // A description without end: blank lines until the client goes (64 MiB at most).
    RawServer endless([](int s, const std::string &) {
        RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\nmirvel_btr,1\r\n");
        const std::string block(65536, '\n');
        for (int i = 0; i < 1024; ++i) {
            if (::send(s, block.data(), block.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
    });

    const auto lines = [](const std::vector<std::string> &fileLines) { return describe(fileLines); };
    const std::string first = http.url("/a") + ",data\\b.dat," + sum;
    const std::map<std::string, std::string> untouched{{"mirvel_btr", kOldProgram}, {"data/b.dat", kOldData}};
    const auto changed = [&](std::map<std::string, std::string> changes) {
        std::map<std::string, std::string> out = untouched;
        for (auto &[name, content] : changes)
            out[name] = content;
        return out;
    };
    const std::vector<std::string> installed{"ファイルdata\\b.datを更新中... OK", "更新が終了しました"};
    const std::string aborted = "操作を中断しました";
    const auto refused = [&](const std::string &why) { return std::vector<std::string>{why, aborted}; };

    std::vector<std::string> passedOver(99, "");
    std::vector<std::string> fortyTwo(41, "");
    fortyTwo.push_back(first);

    const struct
    {
        std::string name;
        std::string infoUrl;           // empty: http's /info/<name>
        std::string info;              // the description served there
        std::map<std::string, std::string> before; // files of the user's beside the program
        std::optional<RecordedBox> box; // nothing: installed, no box
        std::vector<std::string> logTail;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"users-file-passed-over", "", [&] { auto l = passedOver; l.insert(l.begin(), first); return lines(l); }(),
         {{"42", "the user's"}}, kLaunch, installed, changed({{"data/b.dat", kNewData}, {"42", "the user's"}})},
        {"users-file-in-the-way", "", lines(fortyTwo), {{"42", "the user's"}},
         RecordedBox{MessageKind::Error,
                     "プログラムのフォルダにファイル42があります。\n更新の作業に使う名前のため、移動してからもう一度開始してください"},
         refused("ファイル42が既にあります"), changed({{"42", "the user's"}})},
        {"dot", "", lines({first, http.url("/a") + ",.," + sum}), {}, kInvalid,
         refused("ファイル.は更新できません: フォルダを指しています"), untouched},
        {"folder-dot", "", lines({first, http.url("/a") + ",data\\.," + sum}), {}, kInvalid,
         refused("ファイルdata\\.は更新できません: フォルダを指しています"), untouched},
        {"existing-folder", "", lines({first, http.url("/a") + ",data," + sum}), {}, kInvalid,
         refused("ファイルdataは更新できません: フォルダです"), untouched},
        {"file-on-the-way", "", lines({first, http.url("/a") + ",mirvel_btr\\x," + sum}), {}, kInvalid,
         refused("ファイルmirvel_btr\\xは更新できません: 途中の mirvel_btr がフォルダではありません"), untouched},
        {"new-folders", "", lines({first, http.url("/a") + ",newdir\\sub\\x," + sum}), {}, kLaunch,
         {"ファイルnewdir\\sub\\xを更新中... OK", "更新が終了しました"},
         changed({{"data/b.dat", kNewData}, {"newdir/sub/x", kNewData}})},
        {"overlong-url", "", lines({first, http.url("/") + std::string(3000, 'x') + ",data\\c.dat," + sum}), {}, kInvalid,
         refused("アップデート情報の 3 行目のURLが長すぎます (2048 バイトまで)"), untouched},
        {"overlong-line", "", lines({first + "," + std::string(5000, 'x')}), {}, kInvalid,
         refused("アップデート情報の 2 行目が長すぎます (4096 バイトまで)"), untouched},
        {"too-many-lines", "", lines(std::vector<std::string>(kMaxUpdateFiles + 1, "x")), {}, kInvalid,
         refused("アップデート情報の行が多すぎます (ファイルは 10000 行まで)"), untouched},
        {"oversized", http.url("/big"), "", {}, kInvalid, refused("アップデート情報が大きすぎます (1048576 バイトまで)"),
         untouched},
        {"endless", endless.url("/info"), "", {}, kInvalid, refused("アップデート情報が大きすぎます (1048576 バイトまで)"),
         untouched},
        {"redirect-relative-path", "", lines({http.url("/dir/relative") + ",data\\b.dat," + sum}), {}, kLaunch,
         installed, changed({{"data/b.dat", kNewData}})},
        {"redirect-other-host", "", lines({http.url("/dir/other-host") + ",data\\b.dat," + sum}), {}, kLaunch,
         installed, changed({{"data/b.dat", kNewData}})},
        {"redirect-absolute-path", "", lines({http.url("/dir/absolute-path") + ",data\\b.dat," + sum}), {}, kLaunch,
         installed, changed({{"data/b.dat", kNewData}})},
        {"redirect-without-slash", "", lines({http.url("/dir/bare") + ",data\\b.dat," + sum}), {}, kLaunch, installed,
         changed({{"data/b.dat", kNewData}})},
        {"query", "http://127.0.0.1:" + std::to_string(http.port()) + "?name=q", lines({first}), {}, kLaunch, installed,
         changed({{"data/b.dat", kNewData}})},
        {"empty-digest-http", "", lines({http.url("/a") + ",data\\b.dat,\"\""}), {}, kInvalid,
         refused("アップデート情報の 2 行目のファイルにはハッシュ値がありません (検査しないファイルはhttpsでのみ受け取ります)"),
         untouched},
        {"empty-digest-https-file-in-http-description", "", lines({secure.url("/a") + ",data\\b.dat,\"\""}), {},
         kInvalid,
         refused("アップデート情報の 2 行目のファイルにはハッシュ値がありません (検査しないファイルはhttpsでのみ受け取ります)"),
         untouched},
        {"empty-digest-https", secure.url("/info/empty-digest-https"), lines({secure.url("/a") + ",data\\b.dat,\"\""}),
         {}, kLaunch, installed, changed({{"data/b.dat", kNewData}})},
        {"empty-digest-file-over-http", secure.url("/info/empty-digest-file-over-http"),
         lines({http.url("/a") + ",data\\b.dat,\"\""}), {}, kInvalid,
         refused("アップデート情報の 2 行目のファイルにはハッシュ値がありません (検査しないファイルはhttpsでのみ受け取ります)"),
         untouched},
        {"empty-digest-redirected-to-http", secure.url("/info/empty-digest-redirected-to-http"),
         lines({secure.url("/to-http") + ",data\\b.dat,\"\""}), {}, kInvalid,
         refused("ファイル" + secure.url("/to-http") + "はhttpsで届かなかったため、検査せずには更新できません"),
         untouched},
    };
    for (const auto &c : cases) {
        if (c.infoUrl.rfind("http://127.0.0.1:" + std::to_string(http.port()) + "?", 0) == 0)
            infos["query"] = c.info;
        else
            infos[c.name] = c.info;
    }

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = installation();
        program->run->setCertificateAuthority(certificate.cert);
        for (const auto &[name, content] : c.before)
            writeFile(program->dir / name, content);
        const UpdateOutcome outcome = program->start(c.infoUrl.empty() ? http.url("/info/" + c.name) : c.infoUrl);
        expectEnd(*program, outcome, c.box);
        EXPECT_EQ(program->port.logTail(c.logTail.size()), c.logTail);
        EXPECT_EQ(program->files(), c.after);
    }
}


// The answer of a raw server for one path: what it sends, and whether it then
// holds the connection open until the client goes.
struct RawAnswer
{
    std::string bytes;
    bool holdOpen = false;
    bool drip = false; // then one byte of the body every 100 ms until the client goes
};

// The updater against servers that are slow, silent, cut their answers at
// each place, lie about lengths, or redirect nowhere, and against descriptions
// in Windows' letter case: the box, the log line that says why, and every
// file of the program directory afterwards. Limits come from kelpo.ini, small
// so that the table runs in seconds.
TEST(ServerBehaviourTest, LimitsCutsAndReasons)
{
    const std::string sum = md5Of(kNewData);
    std::map<std::string, RawAnswer> answers; // by request path
    std::mutex answersMutex;
    RawServer raw([&](int s, const std::string &request) {
        const std::size_t pathEnd = request.find(' ', 4);
        const std::string path = request.substr(4, pathEnd - 4);
        RawAnswer answer;
        {
            std::lock_guard lock(answersMutex);
            const auto it = answers.find(path);
            if (it == answers.end()) {
                RawServer::send(s, "HTTP/1.0 404 Not Found\r\n\r\n");
                return;
            }
            answer = it->second;
        }
        RawServer::send(s, answer.bytes);
        for (int i = 0; answer.drip && i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::send(s, "\n", 1, MSG_NOSIGNAL) <= 0)
                return;
        }
        if (answer.holdOpen)
            RawServer::waitForClose(s);
    });
    const auto ok = [](const std::string &body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; };
    const auto withLength = [](const std::string &body, std::size_t length) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
    };
    const auto redirect = [](const std::string &status, const std::string &location) {
        return "HTTP/1.0 " + status + "\r\nLocation: " + location + "\r\n\r\n";
    };
    answers["/a"] = {ok(kNewData)};
    answers["/loop"] = {redirect("302 Found", "/loop")};
    answers["/gopher"] = {redirect("302 Found", "gopher://127.0.0.1/a")};
    answers["/file"] = {redirect("301 Moved", "file:///etc/passwd")};
    answers["/see-other"] = {redirect("303 See Other", "/a")};
    answers["/silent"] = {"", true};
    // One byte, then nothing: the client reckons its speed over a few seconds,
    // so more would keep it above the limit for longer than the table waits.
    answers["/held"] = {withLength(kNewData.substr(0, 1), kNewData.size()), true};

    // A port that accepts no connection: its one place in the queue is taken.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ::getsockname(full, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string fullPort = std::to_string(ntohs(addr.sin_port));
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr *>(&addr), len);
        queued.push_back(c);
    }
    // A port where nothing listens.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_port = 0;
    len = sizeof addr;
    ::bind(closed, reinterpret_cast<sockaddr *>(&addr), len);
    ::getsockname(closed, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string closedPort = std::to_string(ntohs(addr.sin_port));
    ::close(closed);

    const std::string header = "mirvel_btr,1.0.2\r\n";
    const std::string line = raw.url("/a") + ",data\\b.dat," + sum;
    const std::string emptyDigestLine = raw.url("/a") + ",data\\b.dat,\"\"";
    const std::map<std::string, std::string> untouched{{"mirvel_btr", kOldProgram}, {"data/b.dat", kOldData}};
    std::map<std::string, std::string> updated = untouched;
    updated["data/b.dat"] = kNewData;
    const std::string aborted = "操作を中断しました";
    const std::string failedTransfer = "受信できませんでした: ";

    struct Case
    {
        std::string name;
        RawAnswer description; // served at /info/<name>
        std::optional<RecordedBox> box; // nothing: installed, no box
        std::string why; // the log line before the last starts with it; empty: the update went through
        std::map<std::string, std::string> after;
    };
    std::vector<Case> cases = {
        {"silent", {"", true}, kReceiveFailed,
         failedTransfer + "サーバーからの受信が 1 秒のあいだ毎秒 5 バイトに届かないため、打ち切りました (", untouched},
        {"drip", {ok(header), false, true}, kReceiveFailed,
         failedTransfer + "全体の時間切れ: 受信が 3 秒で終わらないため、打ち切りました (", untouched},
        {"length-longer-than-body", {withLength(header + line + "\r\n", 1000)}, kInvalid,
         "アップデート情報が途中で途切れました。予告された長さに足りません (", untouched},
        {"length-longer-held-open", {withLength("m", 1000), true}, kReceiveFailed,
         failedTransfer + "サーバーからの受信が 1 秒のあいだ", untouched},
        {"end-mark", {ok(header + line + "\r\n\r\nEND,1\r\n")}, kLaunch, "", updated},
        {"end-mark-lines-lost", {ok(header + line + "\r\nEND,2\r\n")}, kInvalid,
         "アップデート情報の 3 行目の終わりの印はファイルの行を 2 行としていますが、1 行あります。途中で途切れています",
         untouched},
        {"line-after-end-mark", {ok(header + "END,0\r\n" + line + "\r\n")}, kInvalid,
         "アップデート情報の 2 行目の終わりの印のあとにファイルの行があります", untouched},
        {"nul-in-destination", {ok(header + raw.url("/a") + ",\"data\\b.dat" + std::string(1, '\0') + "x\"," + sum)},
         kInvalid, "アップデート情報の 2 行目にNUL文字があります", untouched},
        {"newline-in-destination", {ok(header + raw.url("/a") + ",\"data\\b\n.dat\"," + sum + "\r\nEND,1\r\n")}, kInvalid,
         "アップデート情報の 2 行目の引用符 (\") が閉じていません。途中で途切れています", untouched},
        {"control-byte-in-destination", {ok(header + raw.url("/a") + ",\"data\\b.dat\x1b\"," + sum + "\r\nEND,1\r\n")},
         kInvalid, "アップデート情報の 2 行目のURLか更新先に制御文字があります", untouched},
        {"letter-case", {ok(header + raw.url("/a") + ",DATA\\B.DAT," + sum + "\r\nEND,1\r\n")}, kLaunch, "", updated},
        {"same-file-twice", {ok(header + line + "\r\n" + raw.url("/a") + ",Data\\B.dat," + sum + "\r\nEND,2\r\n")},
         kInvalid, "ファイルData\\B.datは更新できません: ほかの行の更新先 data/b.dat と同じファイルです", untouched},
        {"connection-refused", {ok(header + "http://127.0.0.1:" + closedPort + "/a,data\\b.dat," + sum + "\r\nEND,1\r\n")},
         kReceiveFailed, failedTransfer + "サーバーが接続を断りました", untouched},
        {"connect-timeout", {ok(header + "http://127.0.0.1:" + fullPort + "/a,data\\b.dat," + sum + "\r\nEND,1\r\n")},
         kReceiveFailed, failedTransfer + "接続の時間切れ: サーバーが 1 秒待っても接続に応じません (", untouched},
        {"redirect-loop", {ok(header + raw.url("/loop") + ",data\\b.dat," + sum + "\r\nEND,1\r\n")}, kReceiveFailed,
         failedTransfer + "転送のループ: 転送が繰り返され、終わりません (more than 10 redirects)", untouched},
        {"redirect-to-gopher", {ok(header + raw.url("/gopher") + ",data\\b.dat," + sum + "\r\nEND,1\r\n")}, kReceiveFailed,
         failedTransfer + "転送先が使えません。httpとhttpsの転送先だけを受け付けます (Location: gopher://127.0.0.1/a)",
         untouched},
        {"redirect-to-file", {ok(header + raw.url("/file") + ",data\\b.dat," + sum + "\r\nEND,1\r\n")}, kReceiveFailed,
         failedTransfer + "転送先が使えません。httpとhttpsの転送先だけを受け付けます (Location: file:///etc/passwd)",
         untouched},
        {"see-other", {ok(header + raw.url("/see-other") + ",data\\b.dat," + sum + "\r\nEND,1\r\n")}, kReceiveFailed,
         failedTransfer + "サーバーがファイルを渡しませんでした (HTTP 303)", untouched},
        {"file-held-open", {ok(header + raw.url("/held") + ",data\\b.dat," + sum + "\r\nEND,1\r\n")}, kReceiveFailed,
         failedTransfer + "サーバーからの受信が 1 秒のあいだ", untouched},
    };
    // The description cut at each place of its file line and its end mark,
    // with no length announced: only the whole description goes through. Cut
    // at a line end, it looks whole but for its end mark.
    const std::string cutLines[] = {line, emptyDigestLine};
    for (const std::string &fileLine : cutLines) {
        const std::string whole = fileLine + "\r\nEND,1";
        for (std::size_t cut = 1; cut <= whole.size(); ++cut) {
            const std::string part = whole.substr(0, cut);
            const bool complete = cut == whole.size();
            // An empty digest needs https; over http the whole line is refused too.
            const bool https = &fileLine == &cutLines[1];
            std::string why;
            if (https && complete)
                why = "アップデート情報の 2 行目のファイルにはハッシュ値がありません (検査しないファイルはhttpsでのみ受け取ります)";
            else if (cut < fileLine.size())
                why = "アップデート情報の 2 行目";
            else if (cut <= fileLine.size() + 2)
                why = "アップデート情報に終わりの印 (END,ファイルの行数) がありません。途中で途切れています";
            else if (!complete)
                why = "アップデート情報の 3 行目の項目が足りません";
            cases.push_back({"cut-" + std::to_string(&fileLine - cutLines) + "-" + std::to_string(cut),
                             {ok(header + part)}, complete && !https ? kLaunch : kInvalid, why,
                             complete && !https ? updated : untouched});
        }
    }
    for (const Case &c : cases) {
        std::lock_guard lock(answersMutex);
        answers["/info/" + c.name] = c.description;
    }

    // The drip's 10 bytes a second stay above the low speed; a
    // held connection's one byte is below it from the start.
    const std::string limits = "ConnectTimeout=1\r\nLowSpeedLimit=5\r\nLowSpeedTime=1\r\nMinimumAverageSpeed=1048576\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = installation(limits + kAllowUnsigned);
        const UpdateOutcome outcome = program->start(raw.url("/info/" + c.name));
        expectEnd(*program, outcome, c.box);
        const std::vector<std::string> &log = program->port.log;
        if (c.why.empty()) {
            EXPECT_EQ(log.back(), "更新が終了しました");
        } else {
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log.back(), aborted);
            EXPECT_TRUE(log[log.size() - 2].starts_with(c.why)) << log[log.size() - 2];
        }
        EXPECT_EQ(program->files(), c.after);
    }
    for (const int c : queued)
        ::close(c);
    ::close(full);
}
} // namespace
} // namespace mirvel::updater
