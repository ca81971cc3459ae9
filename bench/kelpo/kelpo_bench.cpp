// kelpo_bench fetch URL FILE   one download by the window's file client into
//                              FILE, with the window's progress display
// kelpo_bench md5 FILE         the digest of FILE as the updater computes it
// Prints the figure as "<what> <bytes> bytes <seconds> s <MB/s> MB/s".
// kelpo_bench abort DIR        the window with a 64 KB log line: while the
//                              update description arrives from a loopback
//                              server that stalls, a 64 KB line goes to the log
//                              and Abort is pressed; prints the time to log the
//                              line and the time from the press to the window
//                              being idle, and the time the same line takes in
//                              a bare text pane that shows it whole.

#include "updater/file_digest.h"
#include "qtsupport/message_boxes.h"
#include "updater/kelpoMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One answer on 127.0.0.1: a header that promises 1,000,000 bytes, 70,000 of
// them, then nothing until the client goes (10 s at most).
class StallingServer
{
public:
    StallingServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_listen, 1) != 0)
            throw std::runtime_error("cannot listen");
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            const int s = ::accept(m_listen, nullptr, nullptr);
            if (s < 0)
                return;
            char buf[4096];
            ::recv(s, buf, sizeof buf, 0);
            const std::string answer =
                "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'x');
            ::send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
            timeval tv{10, 0};
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (::recv(s, buf, sizeof buf, 0) > 0) {
            }
            ::close(s);
        });
    }
    ~StallingServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/info"; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

class SilentBoxes : public mirvel::MessageBoxes
{
public:
    // The scratch window has no settings file; its box is of no interest here.
    mirvel::MessageAnswer show(QWidget *, mirvel::MessageKind, const QString &, mirvel::MessageButtons) override
    {
        return mirvel::MessageAnswer::Ok;
    }
};

void report(const char *what, std::uintmax_t bytes, double seconds)
{
    std::printf("%s %ju bytes %.3f s %.1f MB/s\n", what, bytes, seconds, bytes / seconds / 1e6);
}

} // namespace

int abortBench(int argc, char *argv[], const QString &dir)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    (void)argc;
    SilentBoxes boxes;
    mirvel::updater::TForm1 form(boxes, dir + "/kelpo");
    form.show();
    StallingServer server;
    const QString line(65536, QLatin1Char('x'));

    double appendMs = 0;
    Clock::time_point pressed;
    bool once = false;
    QObject::connect(form.NMHTTP1, &mirvel::updater::HttpClient::packetReceived, [&] {
        if (once)
            return;
        once = true;
        const auto start = Clock::now();
        form.appendLine(line);
        appendMs = millisecondsSince(start);
        // Pressed as the user would: an event behind whatever the line made
        // the window do.
        QTimer::singleShot(0, [&] {
            pressed = Clock::now();
            form.Button2->click();
        });
    });
    form.Edit1->setText(QString::fromStdString(server.url()));
    form.Button1Click();
    const double abortMs = millisecondsSince(pressed);
    if (!form.Button1->isEnabled() || !form.logLines().endsWith(QStringLiteral("操作を中断しました"))) {
        std::cerr << "the run did not end as aborted\n";
        return 1;
    }

    // The same line in a text pane of the log's size that shows it whole.
    QPlainTextEdit bare;
    bare.resize(461, 129);
    bare.show();
    const auto start = Clock::now();
    bare.appendPlainText(line);
    QCoreApplication::processEvents();
    const double bareMs = millisecondsSince(start);

    std::printf("log a 64 KB line %.1f ms\n", appendMs);
    std::printf("abort to idle %.1f ms\n", abortMs);
    std::printf("bare pane, whole 64 KB line %.1f ms\n", bareMs);
    return 0;
}

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "md5" && argc == 3) {
        const auto start = Clock::now();
        const std::string digest = mirvel::updater::fileDigestText(argv[2]);
        const std::chrono::duration<double> took = Clock::now() - start;
        std::printf("%s\n", digest.c_str());
        report("md5", std::filesystem::file_size(argv[2]), took.count());
        return 0;
    }
    if (mode == "fetch" && argc == 4) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        SilentBoxes boxes;
        // A window in a scratch directory: its settings do not matter here.
        mirvel::updater::TForm1 form(boxes, QString::fromLocal8Bit(argv[3]) + ".kelpo");
        form.show();
        form.NMHTTP2->setBody(argv[3]);
        const auto start = Clock::now();
        const auto result = form.NMHTTP2->get(argv[2]);
        const std::chrono::duration<double> took = Clock::now() - start;
        if (result.outcome != mirvel::updater::HttpClient::Outcome::Success) {
            std::cerr << "download failed: " << result.error << "\n";
            return 1;
        }
        report("fetch", std::filesystem::file_size(argv[3]), took.count());
        return 0;
    }
    if (mode == "abort" && argc == 3)
        return abortBench(argc, argv, QString::fromLocal8Bit(argv[2]));
    std::cerr << "usage: kelpo_bench fetch URL FILE | kelpo_bench md5 FILE | kelpo_bench abort DIR\n";
    return 2;
}
