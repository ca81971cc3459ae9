// The update run without any window: a recording port, the run's outcome for
// each way a run ends, and what the port was asked in order. Links no Qt
// Widgets.

#include "updater/file_digest.h"
#include "updater/update_run.h"

#include "common/sjis.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace mirvel::updater {
namespace {

using namespace mirvel::updater::testing;

class CoreEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "update_run_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
const auto *const kCore = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Every call of the run, as one line each.
class RecordingPort : public UpdatePort
{
public:
    std::vector<std::string> calls;
    std::function<void()> onInstalled;

    void appendLogLine(const QString &line) override { calls.push_back("log " + line.toStdString()); }
    void replaceLastLogLine(const QString &line) override { calls.push_back("replace " + line.toStdString()); }
    void showProgress(qint64, qint64) override {}
    void setProgressText(const QString &text) override { calls.push_back("progress " + text.toStdString()); }
    void showMessage(MessageKind kind, const QString &text) override
    {
        calls.push_back("box " + std::to_string(static_cast<int>(kind)) + " " + text.toStdString());
    }
    void letMessagesRun() override { QCoreApplication::processEvents(); }
    void updateInstalled() override
    {
        calls.push_back("installed");
        if (onInstalled)
            onInstalled();
    }
};

TEST(UpdateRunTest, OutcomesAndWhatTheWindowIsAsked)
{
    const std::string data = "new data";
    TempDir md5Dir;
    writeFile(md5Dir / "f", data);
    const std::string sum = fileDigestText((md5Dir / "f").string());

    HttpServer http;
    std::map<std::string, std::string> files{{"/a", data}};
    http.server.Get(".*", [&](const httplib::Request &req, httplib::Response &res) {
        const auto it = files.find(req.path);
        if (it == files.end())
            res.status = 404;
        else
            res.set_content(it->second, "text/plain");
    });
    http.start();
    files["/ok"] = "mirvel_btr,2\r\n" + http.url("/a") + ",data\\b.dat," + sum + "\r\n";
    files["/other"] = "kelpo,2\r\n" + http.url("/a") + ",data\\b.dat," + sum + "\r\n";
    files["/missing-file"] = "mirvel_btr,2\r\n" + http.url("/none") + ",data\\b.dat," + sum + "\r\n";
    files["/bad-digest"] = "mirvel_btr,2\r\n" + http.url("/a") + ",data\\b.dat," + std::string(32, '0') + "\r\n";

    const std::string url = http.url("");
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
         {"log アップデート情報の対象kelpoは、このプログラムmirvel_btrと異なります", "box 0 アップデート対象が異なります",
          "log 操作を中断しました"}},
        {"/missing-file", UpdateOutcome::Failed,
         {"log 受信できませんでした: サーバーがファイルを渡しませんでした (HTTP 404)",
          "box 1 ファイルの受信に失敗しました", "log 操作を中断しました"}},
        {"/bad-digest", UpdateOutcome::Refused,
         {"log ファイル" + http.url("/a") + "のハッシュ値は " + sum + " で、アップデート情報の "
              + std::string(32, '0') + " と異なります",
          "box 1 ファイルのハッシュ値が一致しません", "log 操作を中断しました"}},
        {"/none", UpdateOutcome::Failed,
         {"log 受信できませんでした: サーバーがファイルを渡しませんでした (HTTP 404)",
          "box 1 ファイルの受信に失敗しました", "log 操作を中断しました"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        writeFile(dir / "kelpo.ini", "title\r\nmirvel_btr\r\n");
        fs::create_directory(dir / "data");
        writeFile(dir / "data" / "b.dat", "old");
        RecordingPort port;
        bool numberedWhileInstalled = false;
        port.onInstalled = [&] { numberedWhileInstalled = fs::exists(dir / "1"); };
        UpdateRun run(port, (dir / "kelpo").string());
        run.setSettings(*LoadKelpoSettings(run.settingsFile()));
        EXPECT_EQ(run.run(QString::fromStdString(url + c.path)), c.outcome);
        ASSERT_GE(port.calls.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(port.calls.end() - c.tail.size(), port.calls.end()), c.tail);
        EXPECT_EQ(readFile(dir / "data" / "b.dat"), c.outcome == UpdateOutcome::Installed ? data : "old");
        EXPECT_EQ(numberedWhileInstalled, c.outcome == UpdateOutcome::Installed);
        EXPECT_FALSE(fs::exists(dir / "1"));
        EXPECT_FALSE(run.running());
    }

    // Abort from the port while a file arrives: the run ends at once.
    files["/two"] = "mirvel_btr,2\r\n" + http.url("/a") + ",data\\b.dat," + sum + "\r\n" + http.url("/a")
        + ",data\\c.dat," + sum + "\r\n";
    TempDir dir;
    writeFile(dir / "kelpo.ini", "title\r\nmirvel_btr\r\n");
    RecordingPort port;
    UpdateRun run(port, (dir / "kelpo").string());
    run.setSettings(*LoadKelpoSettings(run.settingsFile()));
    QObject::connect(&run.fileClient(), &HttpClient::success, [&] { run.abort(); });
    EXPECT_EQ(run.run(QString::fromStdString(url + "/two")), UpdateOutcome::Aborted);
    EXPECT_EQ(port.calls.back(), "log 操作を中断しました");
    EXPECT_FALSE(fs::exists(dir / "data" / "b.dat"));
}

} // namespace
} // namespace mirvel::updater
