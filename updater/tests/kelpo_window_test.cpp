// The window driven through its handlers and the real event loop (offscreen):
// start-up, the update description's reception, every failure of the
// processing with its box and log line, a whole update that replaces files and
// starts the program named in kelpo.ini, Abort, a failed copy and closing
// during a transfer. Boxes are answered by a recording stand-in.

#include "updater/file_digest.h"
#include "updater/kelpoMain.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"
#include "qtsupport/message_boxes.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace mirvel::updater {
namespace {

using namespace mirvel::updater::testing;

class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "kelpo_window_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override
    {
        m_app.reset();
    }

private:
    std::unique_ptr<QApplication> m_app;
};
const auto *const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Box
{
    MessageKind kind;
    QString text;
    QString caption;
    bool operator==(const Box &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Box &box)
{
    return out << int(box.kind) << " " << box.text.toStdString() << " [" << box.caption.toStdString() << "]";
}

class RecordingBoxes : public MessageBoxes
{
public:
    std::vector<Box> shown;
    std::function<void(const Box &)> onShow; // runs while the box is "open"

    MessageAnswer show(QWidget *parent, MessageKind kind, const QString &text, MessageButtons buttons) override
    {
        return showTitled(parent, kind, messageTitle(kind), text, buttons);
    }
    MessageAnswer showTitled(QWidget *, MessageKind kind, const QString &caption, const QString &text,
                             MessageButtons buttons) override
    {
        EXPECT_EQ(buttons, MessageButtons::Ok);
        shown.push_back({kind, text, caption});
        if (onShow)
            onShow(shown.back());
        return MessageAnswer::Ok;
    }
};

const Box kInvalid{MessageKind::Error, "アップデート情報が不正です", "エラー"};
const Box kOtherTarget{MessageKind::Warning, "アップデート対象が異なります", "警告"};
const Box kReceiveFailed{MessageKind::Error, "ファイルの受信に失敗しました", "エラー"};
const Box kReceiveAborted{MessageKind::Information, "ファイルの受信を中断しました", "情報"};
const Box kDigestDiffers{MessageKind::Error, "ファイルのハッシュ値が一致しません", "エラー"};
const Box kLaunch{MessageKind::Information, "ピルカーナ Btr版を起動します", "情報"};

const std::string kOldProgram = "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n";
const std::string kNewProgram = "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n";
const std::string kOldData = "old data";
const std::string kNewData = "new data, version 2";

std::string md5Of(const std::string &content)
{
    TempDir dir;
    writeFile(dir / "f", content);
    return fileDigestText((dir / "f").string());
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\n"));
        writeFile(dir / "mirvel_btr", kOldProgram);
        ::chmod((dir / "mirvel_btr").c_str(), 0755);
        fs::create_directory(dir / "data");
        writeFile(dir / "data" / "b.dat", kOldData);
    }

    // Files served by the loopback server, by path; everything else is 404.
    void serve(std::map<std::string, std::string> files)
    {
        http.server.Get(".*", [this, files = std::move(files)](const httplib::Request &req, httplib::Response &res) {
            {
                std::lock_guard lock(mutex);
                requested.push_back(req.path);
            }
            const auto it = files.find(req.path);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        http.start();
    }

    std::string url(const std::string &path) const { return http.url(path); }

    TForm1 &window()
    {
        if (!form) {
            form = std::make_unique<TForm1>(boxes, QString::fromStdString((dir / "kelpo").string()));
            form->show();
        }
        return *form;
    }

    // Pastes the URL and presses Start; returns when the run is over.
    void start(const std::string &infoUrl)
    {
        window().Edit1->setText(QString::fromStdString(infoUrl));
        window().Button1Click();
    }

    // The description: the header, then one line per file (already CP932).
    std::string describe(const std::vector<std::string> &fileLines, const std::string &header = "mirvel_btr,1.0.2")
    {
        std::string text = header + "\r\n";
        for (const std::string &line : fileLines)
            text += line + "\r\n";
        return text;
    }

    bool numberedFilesGone(int count) const
    {
        for (int i = 1; i <= count; ++i)
            if (fs::exists(dir / std::to_string(i)))
                return false;
        return true;
    }

    bool nothingInstalled() const
    {
        return readFile(dir / "mirvel_btr") == kOldProgram && readFile(dir / "data" / "b.dat") == kOldData;
    }

    // Destroys the window (its Exit step) and says what the started program
    // wrote, waiting up to 5 s for a program that was started.
    std::string closeAndSeeStart(bool expectStart)
    {
        form.reset();
        for (int i = 0; expectStart && i < 500 && !fs::exists(dir / "started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return readFile(dir / "started");
    }

    std::vector<std::string> requestedPaths()
    {
        std::lock_guard lock(mutex);
        return requested;
    }

    TempDir dir;
    RecordingBoxes boxes;
    HttpServer http;
    std::mutex mutex;
    std::vector<std::string> requested;
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowTest, StartUpReadsTheSettingsAndLaysOutTheWindow)
{
    TForm1 &w = window();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(w.ProgramTitle, ToCp932("ピルカーナ Btr版"));
    EXPECT_EQ(w.ProgramFile, "mirvel_btr");
    EXPECT_EQ(w.windowTitle(), "ピルカーナ・アップデート");
    EXPECT_EQ(w.size(), QSize(513, 298));
    EXPECT_EQ(w.Edit1->geometry(), QRect(20, 44, 469, 20));
    EXPECT_EQ(w.Button1->geometry(), QRect(280, 72, 101, 25));
    EXPECT_EQ(w.Button2->geometry(), QRect(388, 72, 101, 25));
    EXPECT_EQ(w.ProgressBar1->geometry(), QRect(28, 112, 457, 17));
    EXPECT_EQ(w.Memo1->geometry(), QRect(24, 148, 461, 129));
    EXPECT_EQ(w.Button1->text(), "開始(&S)");
    EXPECT_EQ(w.Button2->text(), "中止(&A)");
    EXPECT_EQ(w.Label1->text(), "送られたURLを入力してください。");
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(w.ProgressBar1->maximum(), 100);
    EXPECT_EQ(w.font().pixelSize(), 12);
    // Tab order: Edit1, Button1, Memo1, then Button2.
    EXPECT_EQ(w.Edit1->nextInFocusChain(), w.Button1);
    EXPECT_EQ(w.Button1->nextInFocusChain(), w.Memo1);
}

TEST_F(WindowTest, SettingsFileMissingOrShort)
{
    fs::remove(dir / "kelpo.ini");
    {
        TForm1 w(boxes, QString::fromStdString((dir / "kelpo").string()));
        const std::string path = (dir / "kelpo.ini").string();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0], (Box{MessageKind::Error, QString::fromStdString("ファイル " + path + " は開けません."), "kelpo"}));
        EXPECT_TRUE(w.ProgramTitle.empty());
        EXPECT_TRUE(w.ProgramFile.empty());
    }

    // A limit it cannot take: said once, and its default kept.
    boxes.shown.clear();
    writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\nLowSpeedTime=never\r\n"));
    {
        TForm1 w(boxes, QString::fromStdString((dir / "kelpo").string()));
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{MessageKind::Warning,
                                                  "kelpo.ini の 3 行目の LowSpeedTime は 1 から 3600 までの整数にしてください"
                                                  " (既定の 60 を使います)",
                                                  "警告"}}));
        EXPECT_EQ(w.ProgramFile, "mirvel_btr");
        EXPECT_EQ(w.NMHTTP2->limits().lowSpeedTime, 60);
    }

    // One line: both fields stay empty, so a description for mirvel_btr is refused.
    boxes.shown.clear();
    writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版"));
    serve({{"/info", describe({url("/a") + ",a.dat," + md5Of("a")})}});
    start(url("/info"));
    EXPECT_TRUE(window().ProgramFile.empty());
    EXPECT_EQ(boxes.shown, std::vector<Box>{kOtherTarget});
}

TEST_F(WindowTest, SuccessfulUpdateReplacesFilesAndStartsTheProgram)
{
    const std::string bUrl = "/files/b.dat";
    serve({
        {"/info", describe({url("/files/prog") + ",mirvel_btr," + md5Of(kNewProgram),
                            url(bUrl) + ",data\\b.dat," + md5Of(kNewData)},
                           "MIRVEL_BTR,1.0.2")}, // A to Z fold
        {"/files/prog", kNewProgram},
        {bUrl, kNewData},
    });
    bool numberedWhileClosing = false;
    boxes.onShow = [&](const Box &) { numberedWhileClosing = fs::exists(dir / "1") && fs::exists(dir / "2"); };

    start(url("/info"));
    TForm1 &w = window();
    EXPECT_EQ(boxes.shown, std::vector<Box>{kLaunch});
    EXPECT_TRUE(numberedWhileClosing);
    EXPECT_EQ(w.logLines(), (QStringList{
                                "接続完了",
                                "ホストアドレス: 127.0.0.1",
                                "アップデート情報受信完了",
                                "署名のないアップデートです (kelpo.ini に UpdatePublicKey がありません)。"
                                "署名を確かめずに受け付けます",
                                QString::fromStdString("ファイル" + url("/files/prog") + "を受信完了"),
                                "ファイルを検査中... OK",
                                QString::fromStdString("ファイル" + url(bUrl) + "を受信完了"),
                                "ファイルを検査中... OK",
                                "ファイルmirvel_btrを更新中... OK",
                                "ファイルdata\\b.datを更新中... OK",
                                "更新が終了しました",
                            }));
    EXPECT_TRUE(w.LaunchOnExit);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(readFile(dir / "mirvel_btr"), kNewProgram);
    EXPECT_EQ(readFile(dir / "data" / "b.dat"), kNewData);
    EXPECT_TRUE(numberedFilesGone(2));
    EXPECT_TRUE(fs::exists(dir / "kelpotmp"));

    // Exit: kelpotmp goes, and the new program (still executable) starts.
    EXPECT_EQ(closeAndSeeStart(true), "new\n");
    EXPECT_FALSE(fs::exists(dir / "kelpotmp"));
}

// A blank line names no file but keeps its number; a line of one or two
// fields makes the description invalid (UpdateDescriptionTest).
TEST_F(WindowTest, BlankLineIsPassedOverButCounted)
{
    serve({
        {"/info", describe({url("/a") + ",data\\b.dat," + md5Of(kNewData), " ",
                            "\"" + url("/b") + "\" mirvel_btr " + md5Of(kNewProgram)})},
        {"/a", kNewData},
        {"/b", kNewProgram},
    });
    std::vector<std::string> progress;
    QObject::connect(window().Memo1, &QPlainTextEdit::textChanged, [&] {
        const QString last = window().logLines().value(window().logLines().size() - 1);
        if (last.endsWith(")"))
            progress.push_back(last.toStdString());
    });
    std::vector<bool> numbered;
    boxes.onShow = [&](const Box &) {
        for (int i = 1; i <= 3; ++i)
            numbered.push_back(fs::exists(dir / std::to_string(i)));
    };
    start(url("/info"));
    EXPECT_EQ(boxes.shown, std::vector<Box>{kLaunch});
    EXPECT_EQ(progress, (std::vector<std::string>{"ファイル" + url("/a") + "を受信中... (1 / 3)",
                                                  "ファイル" + url("/b") + "を受信中... (3 / 3)"}));
    EXPECT_EQ(numbered, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(readFile(dir / "mirvel_btr"), kNewProgram);
    EXPECT_EQ(closeAndSeeStart(true), "new\n");
}

// With a key in kelpo.ini, a description that the key did not sign shows one
// box with the reason and leads to no download; the signed one installs.
TEST_F(WindowTest, UnsignedDescriptionIsRefusedWithOneBox)
{
    const Publisher publisher;
    const Publisher stranger;
    const std::string description = describe({url("/a") + ",data\\b.dat," + md5Of(kNewData)});
    serve({
        {"/info", description},
        {"/info.minisig", stranger.sign(description, "seq=2")},
        {"/signed", description},
        {"/signed.minisig", publisher.sign(description, "seq=2")},
        {"/a", kNewData},
    });
    writeFile(dir / "kelpo.ini",
              ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\nUpdatePublicKey = " + publisher.publicKey() + "\r\n"));

    start(url("/info"));
    const QString why = QString::fromStdString("アップデート情報は設定にない鍵 (鍵ID " + stranger.printedId()
                                               + ") で署名されています");
    EXPECT_EQ(boxes.shown, (std::vector<Box>{{MessageKind::Error,
                                              "アップデート情報の署名を確かめられないため、更新しません\n" + why,
                                              "エラー"}}));
    EXPECT_EQ(window().logLines().mid(window().logLines().size() - 3),
              (QStringList{"署名を検査中... ", why, "操作を中断しました"}));
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/info", "/info.minisig"}));
    EXPECT_TRUE(nothingInstalled());
    EXPECT_TRUE(window().Button1->isEnabled());
    EXPECT_FALSE(window().LaunchOnExit);

    boxes.shown.clear();
    start(url("/signed"));
    EXPECT_EQ(boxes.shown, std::vector<Box>{kLaunch});
    EXPECT_TRUE(window().logLines().contains("署名を検査中... OK (seq=2)"));
    EXPECT_EQ(readFile(dir / "data" / "b.dat"), kNewData);
    EXPECT_EQ(readFile(dir / "kelpo.seq"), "2\n");
    EXPECT_EQ(closeAndSeeStart(true), "old\n");
}

TEST_F(WindowTest, EveryRefusalOfTheProcessing)
{
    const std::string good = md5Of(kNewData);
    const struct
    {
        const char *name;
        std::string info;
        Box box;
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
    serve({{"/a", kNewData}});
    fs::create_directory_symlink(dir.path(), dir / "here");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "kelpotmp", "");
        // Left by a run that was killed, and named in its record.
        writeFile(dir / "1", "left from before");
        writeFile(dir / "2", "left from before");
        writeFile(dir / "kelponum", "1\n2\n");
        boxes.shown.clear();
        {
            std::lock_guard lock(mutex);
            requested.clear();
        }
        // The description is served through kelpotmp's own transfer.
        HttpServer info;
        info.server.Get("/info", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(c.info, "text/plain");
            std::lock_guard lock(mutex);
            requested.push_back("/info");
        });
        info.start();
        start(info.url("/info"));

        TForm1 &w = window();
        EXPECT_EQ(boxes.shown, std::vector<Box>{c.box});
        EXPECT_EQ(w.logLines().last(), "操作を中断しました");
        EXPECT_TRUE(nothingInstalled());
        EXPECT_EQ(fs::exists(dir / "1"), c.numberedKept);
        EXPECT_EQ(fs::exists(dir / "kelponum"), c.numberedKept);
        EXPECT_EQ(requestedPaths(), c.fetched);
        EXPECT_TRUE(w.Button1->isEnabled());
        EXPECT_FALSE(w.Button2->isEnabled());
        EXPECT_FALSE(w.LaunchOnExit);
    }
    fs::remove(dir / "1");
    fs::remove(dir / "2");
    fs::remove(dir / "kelponum");
    EXPECT_EQ(closeAndSeeStart(false), "");
    EXPECT_FALSE(fs::exists(dir / "kelpotmp"));
}

TEST_F(WindowTest, DescriptionTransferFailures)
{
    serve({{"/redirected", describe({})}});
    const struct
    {
        const char *name;
        std::string url;
        Box box;
    } cases[] = {
        {"empty URL", "", kReceiveFailed},
        {"not found", url("/none"), kReceiveFailed},
        {"unserved scheme", "ftp://127.0.0.1/info", kReceiveFailed},
        {"overlong URL", url("/") + std::string(3000, 'x'), kReceiveFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        start(c.url);
        EXPECT_EQ(boxes.shown, std::vector<Box>{c.box});
        EXPECT_EQ(window().logLines().last(), "操作を中断しました");
        EXPECT_TRUE(window().Button1->isEnabled());
        EXPECT_FALSE(window().Button2->isEnabled());
    }
    // Each Start appended below the earlier lines.
    EXPECT_EQ(window().logLines().count("操作を中断しました"), 4);
    EXPECT_TRUE(window().logLines().contains("URLが長すぎます (2048 バイトまで)"));
}

TEST_F(WindowTest, ConnectionLinesAndProgressDisplay)
{
    // A name is looked up; an answer without Content-Length shows 0 as its total.
    RawServer raw([](int s, const std::string &) { RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\nmirvel_btr\r\n"); });
    TForm1 &w = window();
    std::vector<QString> afterEvents;
    QObject::connect(w.NMHTTP1, &HttpClient::hostResolved, [&] { afterEvents.push_back(w.logLines().last()); });
    QObject::connect(w.NMHTTP1, &HttpClient::packetReceived, [&] {
        afterEvents.push_back(w.Label2->text());
        afterEvents.push_back(QString::number(w.ProgressBar1->maximum()));
    });
    start(raw.url("/info", "localhost"));
    EXPECT_EQ(afterEvents, (std::vector<QString>{"ホストが見つかりました", "12 / 0 バイト 受信中...", "0"}));
    EXPECT_EQ(w.logLines().mid(0, 3), (QStringList{"接続完了", "ホストアドレス: localhost", "アップデート情報受信完了"}));
    EXPECT_EQ(w.Label2->text(), "アップデート情報受信完了");
    EXPECT_EQ(boxes.shown, std::vector<Box>{kInvalid}); // a single line
}

// The file server of the abort and close tests: file /slow sends part of its
// body and then waits for the client to go.
class SlowFileTest : public WindowTest
{
protected:
    SlowFileTest()
        : raw([](int s, const std::string &request) {
            if (request.rfind("GET /slow", 0) == 0) {
                RawServer::send(s, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'x'));
                RawServer::waitForClose(s);
            } else {
                RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\n" + kNewData);
            }
        })
    {
    }

    std::string threeFiles()
    {
        const std::string sum = md5Of(kNewData);
        return describe({raw.url("/fast") + ",data\\b.dat," + sum, raw.url("/slow") + ",mirvel_btr," + sum,
                         raw.url("/fast3") + ",data\\c.dat," + sum});
    }

    RawServer raw;
};

TEST_F(SlowFileTest, AbortDuringTheSecondOfThreeDownloads)
{
    serve({{"/info", threeFiles()}});
    TForm1 &w = window();
    QObject::connect(w.NMHTTP2, &HttpClient::packetReceived, [&] {
        if (w.logLines().last().endsWith("(2 / 3)") && w.Button2->isEnabled())
            QTest::mouseClick(w.Button2, Qt::LeftButton);
    });
    start(url("/info"));
    EXPECT_EQ(boxes.shown, std::vector<Box>{kReceiveAborted});
    EXPECT_EQ(w.logLines().last(), "操作を中断しました");
    EXPECT_TRUE(nothingInstalled());
    EXPECT_FALSE(fs::exists(dir / "data" / "c.dat"));
    EXPECT_TRUE(numberedFilesGone(3));
    EXPECT_EQ(raw.requests().size(), 2u); // the third file was never asked for
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_EQ(closeAndSeeStart(false), "");
    EXPECT_FALSE(fs::exists(dir / "kelpotmp"));
}

TEST_F(SlowFileTest, AbortWhileTheDescriptionArrives)
{
    TForm1 &w = window();
    QObject::connect(w.NMHTTP1, &HttpClient::packetReceived, [&] { QTest::mouseClick(w.Button2, Qt::LeftButton); });
    start(raw.url("/slow"));
    EXPECT_EQ(boxes.shown, std::vector<Box>{kReceiveAborted});
    EXPECT_EQ(w.logLines().last(), "操作を中断しました");
    EXPECT_TRUE(w.Button1->isEnabled());
    EXPECT_FALSE(w.Button2->isEnabled());
    EXPECT_TRUE(nothingInstalled());
}

TEST_F(SlowFileTest, AbortBetweenTwoDownloadsStopsBeforeTheNext)
{
    serve({{"/info", threeFiles()}});
    TForm1 &w = window();
    // After the first file has arrived, no transfer is running.
    QObject::connect(w.NMHTTP2, &HttpClient::success, [&] { w.Button2Click(); });
    start(url("/info"));
    EXPECT_EQ(boxes.shown, std::vector<Box>{kReceiveAborted});
    EXPECT_EQ(raw.requests().size(), 1u);
    EXPECT_TRUE(nothingInstalled());
    EXPECT_TRUE(numberedFilesGone(3));
}

TEST_F(SlowFileTest, ClosingDuringATransferStopsAndStartsNothing)
{
    serve({{"/info", threeFiles()}});
    TForm1 &w = window();
    bool closedSignal = false;
    QObject::connect(&w, &TForm1::closed, [&] { closedSignal = true; });
    QObject::connect(w.NMHTTP2, &HttpClient::packetReceived, [&] {
        if (w.logLines().last().endsWith("(2 / 3)"))
            w.close();
    });
    start(url("/info"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(closedSignal);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.LaunchOnExit);
    EXPECT_TRUE(nothingInstalled());
    EXPECT_TRUE(numberedFilesGone(3));
    EXPECT_EQ(closeAndSeeStart(false), "");
    EXPECT_FALSE(fs::exists(dir / "kelpotmp"));
}

TEST_F(WindowTest, FailedCopyStopsTheInstallationAndSaysWhatWasReplaced)
{
    // The disk "fills up" once every file has arrived: no file of more than
    // 64 KiB can be written any more.
    const std::string big(100000, 'b');
    serve({
        {"/info", describe({url("/a") + ",data\\b.dat," + md5Of(kNewData), url("/b") + ",big.dat," + md5Of(big),
                            url("/c") + ",mirvel_btr," + md5Of(kNewProgram)})},
        {"/a", kNewData},
        {"/b", big},
        {"/c", kNewProgram},
    });
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto restore = [&] { ::setrlimit(RLIMIT_FSIZE, &before); };
    ::signal(SIGXFSZ, SIG_IGN);
    TForm1 &w = window();
    QObject::connect(w.NMHTTP2, &HttpClient::success, [&] {
        if (w.logLines().last().endsWith("(3 / 3)")) {
            rlimit full = before;
            full.rlim_cur = 65536;
            ::setrlimit(RLIMIT_FSIZE, &full);
        }
    });
    boxes.onShow = [&](const Box &) { restore(); };
    start(url("/info"));
    restore();

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MessageKind::Error);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("ファイルbig.datを更新できませんでした\n")) << boxes.shown[0];
    // The system's own reason, not a short copy taken for an I/O error.
    EXPECT_TRUE(boxes.shown[0].text.contains(
        QString::fromStdString(std::make_error_code(std::errc::file_too_large).message())))
        << boxes.shown[0];
    EXPECT_TRUE(boxes.shown[0].text.endsWith("更新したファイル 1 件、更新していないファイル 2 件 (ログをご覧ください)"))
        << boxes.shown[0];
    EXPECT_EQ(w.logLines().mid(w.logLines().size() - 6), (QStringList{"ファイルdata\\b.datを更新中... OK",
                                                                         "ファイルbig.datを更新中... ",
                                                                         "更新したファイル: data\\b.dat",
                                                                         "更新していないファイル: big.dat",
                                                                         "更新していないファイル: mirvel_btr",
                                                                         "操作を中断しました"}));
    EXPECT_FALSE(w.logLines().contains("更新が終了しました"));
    EXPECT_EQ(readFile(dir / "data" / "b.dat"), kNewData); // copied before the failure
    EXPECT_FALSE(fs::exists(dir / "big.dat"));
    EXPECT_EQ(readFile(dir / "mirvel_btr"), kOldProgram); // not reached
    EXPECT_TRUE(numberedFilesGone(3));
    EXPECT_FALSE(w.LaunchOnExit);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(closeAndSeeStart(false), "");
}

// A program directory of its own with a window on it: one case of a table.
struct Installation
{
    TempDir dir;
    RecordingBoxes boxes;
    std::unique_ptr<TForm1> form;

    explicit Installation(const DeploymentSettings &settings, const std::string &limitLines = "")
    {
        writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\n") + limitLines);
        writeFile(dir / "mirvel_btr", kOldProgram);
        fs::create_directory(dir / "data");
        writeFile(dir / "data" / "b.dat", kOldData);
        form = std::make_unique<TForm1>(boxes, QString::fromStdString((dir / "kelpo").string()));
        form->applySettings(settings);
        form->show();
    }
    ~Installation()
    {
        form->LaunchOnExit = false; // the case is over; nothing is started
    }

    void start(const std::string &infoUrl)
    {
        form->Edit1->setText(QString::fromStdString(infoUrl));
        form->Button1Click();
    }

    // Every file in the program directory but kelpo.ini and kelpotmp, by
    // relative path, with its content.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
            const std::string name = e.path().lexically_relative(dir.path()).generic_string();
            if (e.is_regular_file() && name != "kelpo.ini" && name != "kelpotmp")
                out[name] = readFile(e.path());
        }
        return out;
    }
};

// The updater against a careless or hostile server: each description or
// answer with the box it brings, the last lines of the log and every file of
// the program directory afterwards. Nothing is replaced unless everything
// can be; nothing but the run's own files is removed.
TEST(HostileServerTest, DescriptionsAndAnswers)
{
    TempDir certDir;
    const SelfSigned certificate(certDir.path());
    DeploymentSettings settings;
    settings.set(Setting::UpdateCaFile, certificate.cert);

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

    const auto lines = [](const std::vector<std::string> &fileLines) {
        std::string text = "mirvel_btr,1.0.2\r\n";
        for (const std::string &line : fileLines)
            text += line + "\r\n";
        return text;
    };
    const std::string first = http.url("/a") + ",data\\b.dat," + sum;
    const std::map<std::string, std::string> untouched{{"mirvel_btr", kOldProgram}, {"data/b.dat", kOldData}};
    const auto changed = [&](std::map<std::string, std::string> changes) {
        std::map<std::string, std::string> out = untouched;
        for (auto &[name, content] : changes)
            out[name] = content;
        return out;
    };
    const QStringList installed{"ファイルdata\\b.datを更新中... OK", "更新が終了しました"};
    const QString aborted = "操作を中断しました";
    const auto refused = [&](const QString &why) { return QStringList{why, aborted}; };

    std::vector<std::string> passedOver(99, "");
    std::vector<std::string> fortyTwo(41, "");
    fortyTwo.push_back(first);

    const struct
    {
        std::string name;
        std::string infoUrl;           // empty: http's /info/<name>
        std::string info;              // the description served there
        std::map<std::string, std::string> before; // files of the user's beside the program
        Box box;
        QStringList logTail;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"users-file-passed-over", "", [&] { auto l = passedOver; l.insert(l.begin(), first); return lines(l); }(),
         {{"42", "the user's"}}, kLaunch, installed, changed({{"data/b.dat", kNewData}, {"42", "the user's"}})},
        {"users-file-in-the-way", "", lines(fortyTwo), {{"42", "the user's"}},
         Box{MessageKind::Error,
             "プログラムのフォルダにファイル42があります。\n更新の作業に使う名前のため、移動してからもう一度開始してください",
             "エラー"},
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
         refused(QString::fromStdString("ファイル" + secure.url("/to-http")
                                        + "はhttpsで届かなかったため、検査せずには更新できません")),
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
        Installation program(settings);
        for (const auto &[name, content] : c.before)
            writeFile(program.dir / name, content);
        program.start(c.infoUrl.empty() ? http.url("/info/" + c.name) : c.infoUrl);
        EXPECT_EQ(program.boxes.shown, std::vector<Box>{c.box});
        const QStringList log = program.form->logLines();
        EXPECT_EQ(log.mid(log.size() - c.logTail.size()), c.logTail);
        EXPECT_EQ(program.files(), c.after);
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
    const QString aborted = "操作を中断しました";
    const QString failedTransfer = "受信できませんでした: ";

    struct Case
    {
        std::string name;
        RawAnswer description; // served at /info/<name>
        Box box;
        QString why; // the log line before the last starts with it; empty: the update went through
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
        {"newline-in-destination", {ok(header + raw.url("/a") + ",\"data\\b\n.dat\"," + sum + "\r\n")}, kInvalid,
         "アップデート情報の 2 行目の引用符 (\") が閉じていません。途中で途切れています", untouched},
        {"control-byte-in-destination", {ok(header + raw.url("/a") + ",\"data\\b.dat\x1b\"," + sum + "\r\n")},
         kInvalid, "アップデート情報の 2 行目のURLか更新先に制御文字があります", untouched},
        {"letter-case", {ok(header + raw.url("/a") + ",DATA\\B.DAT," + sum + "\r\n")}, kLaunch, "", updated},
        {"same-file-twice", {ok(header + line + "\r\n" + raw.url("/a") + ",Data\\B.dat," + sum + "\r\n")},
         kInvalid, "ファイルData\\B.datは更新できません: ほかの行の更新先 data/b.dat と同じファイルです", untouched},
        {"connection-refused", {ok(header + "http://127.0.0.1:" + closedPort + "/a,data\\b.dat," + sum + "\r\n")},
         kReceiveFailed, failedTransfer + "サーバーが接続を断りました", untouched},
        {"connect-timeout", {ok(header + "http://127.0.0.1:" + fullPort + "/a,data\\b.dat," + sum + "\r\n")},
         kReceiveFailed, failedTransfer + "接続の時間切れ: サーバーが 1 秒待っても接続に応じません (", untouched},
        {"redirect-loop", {ok(header + raw.url("/loop") + ",data\\b.dat," + sum + "\r\n")}, kReceiveFailed,
         failedTransfer + "転送のループ: 転送が繰り返され、終わりません (more than 10 redirects)", untouched},
        {"redirect-to-gopher", {ok(header + raw.url("/gopher") + ",data\\b.dat," + sum + "\r\n")}, kReceiveFailed,
         failedTransfer + "転送先が使えません。httpとhttpsの転送先だけを受け付けます (Location: gopher://127.0.0.1/a)",
         untouched},
        {"redirect-to-file", {ok(header + raw.url("/file") + ",data\\b.dat," + sum + "\r\n")}, kReceiveFailed,
         failedTransfer + "転送先が使えません。httpとhttpsの転送先だけを受け付けます (Location: file:///etc/passwd)",
         untouched},
        {"see-other", {ok(header + raw.url("/see-other") + ",data\\b.dat," + sum + "\r\n")}, kReceiveFailed,
         failedTransfer + "サーバーがファイルを渡しませんでした (HTTP 303)", untouched},
        {"file-held-open", {ok(header + raw.url("/held") + ",data\\b.dat," + sum + "\r\n")}, kReceiveFailed,
         failedTransfer + "サーバーからの受信が 1 秒のあいだ", untouched},
    };
    // The description cut at each place of its last line, with no length
    // announced: only the whole line goes through.
    const std::string cutLines[] = {line, emptyDigestLine};
    for (const std::string &whole : cutLines) {
        for (std::size_t cut = 1; cut <= whole.size(); ++cut) {
            const std::string part = whole.substr(0, cut);
            const bool complete = cut == whole.size();
            // An empty digest needs https; over http the whole line is refused too.
            const bool https = &whole == &cutLines[1];
            QString why;
            if (https && complete)
                why = "アップデート情報の 2 行目のファイルにはハッシュ値がありません (検査しないファイルはhttpsでのみ受け取ります)";
            else if (!complete)
                why = "アップデート情報の 2 行目";
            cases.push_back({"cut-" + std::to_string(&whole - cutLines) + "-" + std::to_string(cut),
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
        Installation program(DeploymentSettings(), limits);
        program.start(raw.url("/info/" + c.name));
        EXPECT_EQ(program.boxes.shown, std::vector<Box>{c.box});
        const QStringList log = program.form->logLines();
        if (c.why.isEmpty()) {
            EXPECT_EQ(log.last(), "更新が終了しました");
        } else {
            ASSERT_GE(log.size(), 2);
            EXPECT_EQ(log.last(), aborted);
            EXPECT_TRUE(log[log.size() - 2].startsWith(c.why)) << log[log.size() - 2].toStdString();
        }
        EXPECT_EQ(program.files(), c.after);
    }
    for (const int c : queued)
        ::close(c);
    ::close(full);
}

} // namespace
} // namespace mirvel::updater
