// The window driven through its handlers and the real event loop (offscreen),
// for what the window adds to the update run: its layout and the settings
// boxes at start-up, the boxes' titles, the buttons' states after a run,
// the progress display, Abort pressed, closing during a transfer, and the
// program started once the window is gone after an update. Boxes are answered
// by a recording stand-in. The run's own behaviour (refusals, hostile servers,
// limits, a failed copy) is tested without a window (update_run_server_test.cpp).

#include "updater/file_digest.h"
#include "updater/kelpoMain.h"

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

#include <sys/stat.h>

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
const Box kLaunch{MessageKind::Information, "ピルカーナ Btr版を起動します", "情報"};
const Box kDigestDiffers{MessageKind::Error, "ファイルのハッシュ値が一致しません", "エラー"};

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
        // A private server: its descriptions are not signed.
        writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\nAllowUnsignedUpdates=1\r\n"));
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

    // The description: the header, then one line per file (already CP932),
    // then its end mark.
    std::string describe(const std::vector<std::string> &fileLines, const std::string &header = "mirvel_btr,1.0.2")
    {
        std::string text = header + "\r\n";
        for (const std::string &line : fileLines)
            text += line + "\r\n";
        return text + "END," + std::to_string(fileLines.size()) + "\r\n";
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

    // A setting given twice: an error box naming both lines (every update is
    // then refused: SignedUpdateTest.UnsignedOnlyWhenAllowedAndEverySettingOnce).
    boxes.shown.clear();
    writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版\r\nmirvel_btr\r\nUpdatePublicKey=\r\nupdatepublickey=\r\n"));
    {
        TForm1 w(boxes, QString::fromStdString((dir / "kelpo").string()));
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{MessageKind::Error,
                                                  "kelpo.ini の 3 行目と 4 行目の両方に UpdatePublicKey があります。"
                                                  "どちらを使うか決められないため、片方を消すまで更新できません",
                                                  "エラー"}}));
    }

    // A pipe in its place: refused with its name at once, never waited on.
    boxes.shown.clear();
    fs::remove(dir / "kelpo.ini");
    ASSERT_EQ(::mkfifo((dir / "kelpo.ini").c_str(), 0600), 0);
    {
        TForm1 w(boxes, QString::fromStdString((dir / "kelpo").string()));
        const std::string path = (dir / "kelpo.ini").string();
        EXPECT_EQ(boxes.shown, (std::vector<Box>{{MessageKind::Error,
                                                  QString::fromStdString("ファイル " + path + " は開けません.\n" + path
                                                                         + " は普通のファイルではないため、読みません"
                                                                           " (パイプや装置は読みません)"),
                                                  "kelpo"}}));
        EXPECT_TRUE(w.ProgramFile.empty());
    }
    fs::remove(dir / "kelpo.ini");

    // One line: both fields stay empty (a description for mirvel_btr is then
    // refused: UpdateRefusalTest).
    boxes.shown.clear();
    writeFile(dir / "kelpo.ini", ToCp932("ピルカーナ Btr版"));
    EXPECT_TRUE(window().ProgramFile.empty());
    EXPECT_TRUE(boxes.shown.empty());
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
    // The log as the run writes it: WholeUpdateTest.
    EXPECT_EQ(w.logLines().last(), "更新が終了しました");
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

// After a run that stopped (a refusal, a transfer that failed) the box has its
// kind's title, Start is enabled again, Abort is not, the progress line says
// that the run stopped (not that something arrives, over a full bar), and
// closing the window starts nothing and removes kelpotmp. Every way a run
// stops is in UpdateRefusalTest and the server tables.
TEST_F(WindowTest, StoppedRunEnablesStartAndStartsNothing)
{
    serve({{"/one-line", "mirvel_btr,1.0.2\r\n"},
           {"/other", describe({url("/a") + ",data\\b.dat," + md5Of(kNewData)}, "kelpo,1")},
           {"/bad-digest", describe({url("/a") + ",data\\b.dat," + md5Of("other data")})},
           {"/a", kNewData}});
    const struct
    {
        const char *name;
        std::string url;
        Box box;
    } cases[] = {
        {"invalid", url("/one-line"), kInvalid},
        {"other target", url("/other"), kOtherTarget},
        {"transfer failed", url("/none"), kReceiveFailed},
        {"empty URL", "", kReceiveFailed},
        {"file refused once it arrived", url("/bad-digest"), kDigestDiffers},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        start(c.url);
        TForm1 &w = window();
        EXPECT_EQ(boxes.shown, std::vector<Box>{c.box});
        EXPECT_EQ(w.logLines().last(), "操作を中断しました");
        EXPECT_EQ(w.Label2->text(), "操作を中断しました");
        EXPECT_TRUE(nothingInstalled());
        EXPECT_TRUE(w.Button1->isEnabled());
        EXPECT_FALSE(w.Button2->isEnabled());
        EXPECT_FALSE(w.LaunchOnExit);
        EXPECT_TRUE(w.isVisible());
    }
    // Each Start appended below the earlier lines.
    EXPECT_EQ(window().logLines().count("操作を中断しました"), 5);
    EXPECT_EQ(closeAndSeeStart(false), "");
    EXPECT_FALSE(fs::exists(dir / "kelpotmp"));
}

TEST_F(WindowTest, ConnectionLinesAndProgressDisplay)
{
    // A name is looked up; an answer without Content-Length shows 0 as its total.
    RawServer raw([](int s, const std::string &) { RawServer::send(s, "HTTP/1.0 200 OK\r\n\r\nmirvel_btr\r\n"); });
    TForm1 &w = window();
    std::vector<QString> afterEvents;
    QObject::connect(w.NMHTTP1, &HttpClient::packetReceived, [&] {
        afterEvents.push_back(w.Label2->text());
        afterEvents.push_back(QString::number(w.ProgressBar1->maximum()));
    });
    start(raw.url("/info", "localhost"));
    EXPECT_EQ(afterEvents, (std::vector<QString>{"12 / 0 バイト 受信中...", "0"}));
    // The log's lines (the host looked up, connected): UpdateRunTest.ConnectionLinesAndProgress.
    EXPECT_EQ(w.logLines().mid(0, 3), (QStringList{"接続完了", "ホストアドレス: localhost", "アップデート情報受信完了"}));
    EXPECT_EQ(w.Label2->text(), "操作を中断しました");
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

} // namespace
} // namespace mirvel::updater
