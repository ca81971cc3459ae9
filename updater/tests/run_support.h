#pragma once
// The update run without a window, for the run's tests: a port that records
// what a window would be asked (every call in order, the log as a window
// shows it, the boxes), a file server that records the paths asked for, and a
// program directory with its kelpo.ini and a run on it.

#include "updater/file_digest.h"
#include "updater/update_run.h"

#include "common/sjis.h"
#include "test_support.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace mirvel::updater::testing {

// A box as the run asked for it; the text in UTF-8.
struct RecordedBox
{
    MessageKind kind;
    std::string text;
    bool operator==(const RecordedBox &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const RecordedBox &box)
{
    return out << int(box.kind) << " " << box.text;
}

inline const RecordedBox kInvalid{MessageKind::Error, "アップデート情報が不正です"};
inline const RecordedBox kOtherTarget{MessageKind::Warning, "アップデート対象が異なります"};
inline const RecordedBox kReceiveFailed{MessageKind::Error, "ファイルの受信に失敗しました"};
inline const RecordedBox kReceiveAborted{MessageKind::Information, "ファイルの受信を中断しました"};
inline const RecordedBox kDigestDiffers{MessageKind::Error, "ファイルのハッシュ値が一致しません"};

// Every call of the run, recorded in UTF-8. The port's texts are CP932: one
// that is not fails the test.
class RecordingPort : public UpdatePort
{
public:
    std::vector<std::string> calls; // one line each: "log …", "replace …", "box KIND …", "installed"
    std::vector<std::string> log;   // the log's lines as a window shows them
    std::vector<RecordedBox> boxes;
    std::vector<std::pair<qint64, qint64>> progress;
    std::function<void()> onInstalled;
    std::function<void(const RecordedBox &)> onBox; // runs while the box is "open"

    void appendLogLine(const std::string &line) override
    {
        log.push_back(text(line));
        calls.push_back("log " + log.back());
    }
    void replaceLastLogLine(const std::string &line) override
    {
        if (log.empty())
            log.emplace_back();
        log.back() = text(line);
        calls.push_back("replace " + log.back());
    }
    void showProgress(qint64 received, qint64 total) override { progress.emplace_back(received, total); }
    void setProgressText(const std::string &line) override { calls.push_back("progress " + text(line)); }
    void showMessage(MessageKind kind, const std::string &message) override
    {
        boxes.push_back({kind, text(message)});
        calls.push_back("box " + std::to_string(static_cast<int>(kind)) + " " + boxes.back().text);
        if (onBox)
            onBox(boxes.back());
    }
    void letMessagesRun() override { QCoreApplication::processEvents(); }
    void updateInstalled() override
    {
        calls.push_back("installed");
        if (onInstalled)
            onInstalled();
    }

    // The last `count` lines of the log (all when it has fewer).
    std::vector<std::string> logTail(std::size_t count) const
    {
        return {log.end() - static_cast<std::ptrdiff_t>(std::min(count, log.size())), log.end()};
    }

private:
    static std::string text(const std::string &cp932) { return Cp932ToUtf8(cp932); }
};

// The setting line of a private server whose descriptions are not signed.
inline const std::string kAllowUnsigned = "AllowUnsignedUpdates=1\r\n";

// `description` (its lines, each ended by CR LF) with its end mark: the count
// of the lines after the header that are not blank.
inline std::string ended(const std::string &description)
{
    int count = -1; // the header
    std::size_t start = 0;
    while (start < description.size()) {
        const std::size_t end = std::min(description.find("\r\n", start), description.size());
        if (description.find_first_not_of(" \t", start) < end)
            ++count;
        start = end + 2;
    }
    return description + "END," + std::to_string(std::max(count, 0)) + "\r\n";
}

inline std::string md5Of(const std::string &content)
{
    TempDir dir;
    writeFile(dir / "f", content);
    return fileDigestText((dir / "f").string());
}

// Serves files by path and records every path asked for; 404 for the rest.
class FileServer
{
public:
    std::map<std::string, std::string> files;

    FileServer()
    {
        m_http.server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m_mutex);
            m_requested.push_back(req.path);
            const auto it = files.find(req.path);
            if (it == files.end())
                res.status = 404;
            else
                res.set_content(it->second, "application/octet-stream");
        });
        m_http.start();
    }
    std::string url(const std::string &path) const { return m_http.url(path); }
    std::vector<std::string> requested()
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_requested.clear();
    }

private:
    HttpServer m_http;
    std::mutex m_mutex;
    std::vector<std::string> m_requested;
};

// A program directory with its kelpo.ini (the title and program lines, then
// `settingLines`) and an UpdateRun on it; data/b.dat holds "old".
struct Program
{
    TempDir dir;
    RecordingPort port;
    std::unique_ptr<UpdateRun> run;

    explicit Program(const std::string &keys, const std::string &extraSettings = "")
        : Program(Settings{"title\r\nmirvel_btr\r\nUpdatePublicKey=" + keys + "\r\n" + extraSettings})
    {
    }
    // kelpo.ini exactly as given (CP932).
    struct Settings
    {
        std::string text;
    };
    explicit Program(const Settings &settings)
    {
        writeFile(dir / "kelpo.ini", settings.text);
        fs::create_directory(dir / "data");
        writeFile(dir / "data" / "b.dat", "old");
        run = std::make_unique<UpdateRun>(port, (dir / "kelpo").string());
        run->setSettings(*LoadKelpoSettings(run->settingsFile()));
    }

    UpdateOutcome start(const std::string &url) { return run->run(QString::fromStdString(url)); }

    bool logHas(const std::string &text) const
    {
        return std::any_of(port.calls.begin(), port.calls.end(),
                           [&](const std::string &call) { return call.find(text) != std::string::npos; });
    }
    std::string calls() const
    {
        std::string all;
        for (const std::string &call : port.calls)
            all += call + "\n";
        return all;
    }
    // Every file of the program directory but kelpo.ini, kelpotmp and the
    // lock file kelpo.run, by relative path, with its content.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
            const std::string name = e.path().lexically_relative(dir.path()).generic_string();
            if (e.is_regular_file() && name != "kelpo.ini" && name != "kelpotmp" && name != "kelpo.run")
                out[name] = readFile(e.path());
        }
        return out;
    }
};

} // namespace mirvel::updater::testing
