#include "updater/terminal_update.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace mirvel::updater {
namespace {

// The signal handler's only way to the run: a byte down a pipe, read by the
// event loop that the transfers run.
int g_signalPipe[2] = {-1, -1};

extern "C" void onInterrupt(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

class TerminalPort : public UpdatePort
{
public:
    TerminalPort()
        : m_progressOnTerminal(::isatty(STDERR_FILENO) == 1)
    {
    }

    void appendLogLine(const QString &line) override { print(line); }
    void replaceLastLogLine(const QString &line) override { print(line); }

    void showProgress(qint64 received, qint64 total) override
    {
        if (!m_progressOnTerminal)
            return;
        std::fprintf(stderr, "\r%lld / %lld バイト 受信中...", static_cast<long long>(received),
                     static_cast<long long>(total));
        std::fflush(stderr);
        m_progressShown = true;
    }

    void setProgressText(const QString &) override {}

    void showMessage(MessageKind, const QString &text) override
    {
        endProgress();
        std::fprintf(stderr, "kelpo: %s\n", text.toUtf8().replace('\n', ' ').constData());
    }

    void letMessagesRun() override { QCoreApplication::processEvents(); }

    void updateInstalled() override {}

private:
    void print(const QString &line)
    {
        endProgress();
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

    void endProgress()
    {
        if (m_progressShown)
            std::fputs("\r\033[K", stderr);
        m_progressShown = false;
    }

    bool m_progressOnTerminal;
    bool m_progressShown = false;
};

} // namespace

HeadlessExit HeadlessExitOf(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::Installed:
        return HeadlessExit::Installed;
    case UpdateOutcome::UpToDate:
        return HeadlessExit::UpToDate;
    case UpdateOutcome::Refused:
        return HeadlessExit::Refused;
    case UpdateOutcome::Failed:
        return HeadlessExit::Failed;
    case UpdateOutcome::Aborted:
        return HeadlessExit::Aborted;
    case UpdateOutcome::PartlyInstalled:
        return HeadlessExit::PartlyInstalled;
    }
    return HeadlessExit::Failed;
}

HeadlessExit RunHeadless(const std::string &programPath, const QString &url, const std::string &caFile)
{
    TerminalPort port;
    UpdateRun run(port, programPath);
    if (const std::optional<KelpoSettings> settings = LoadKelpoSettings(run.settingsFile())) {
        run.setSettings(*settings);
        for (const std::string &problem : settings->problems)
            std::fprintf(stderr, "kelpo: %s\n", problem.c_str());
    } else {
        // As in the window: the run goes on, and no target matches.
        std::fprintf(stderr, "kelpo: ファイル %s は開けません.\n", run.settingsFile().c_str());
    }
    run.setCertificateAuthority(caFile);

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kelpo: pipe");
        return HeadlessExit::Failed;
    }
    QSocketNotifier interrupted(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupted, &QSocketNotifier::activated, &interrupted, [&] {
        char byte;
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        std::fputs("kelpo: 中止します\n", stderr);
        run.abort();
    });
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the program at once
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);

    const UpdateOutcome outcome = run.run(url);

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;

    std::error_code ignored;
    std::filesystem::remove(run.updateInfoFile(), ignored);
    return HeadlessExitOf(outcome);
}

} // namespace mirvel::updater
