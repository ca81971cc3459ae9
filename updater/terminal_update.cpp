/*
 * Runs one update without a window: a port turns the run's log, progress and message calls into
 * lines on the standard streams, and the outcome becomes the exit status. A timer looks at the
 * interrupts while the event loop turns and passes a press on as an abort. The progress line is
 * redrawn in place, so log lines and messages erase it before they are printed.
 */
#include "updater/terminal_update.h"

#include "common/sjis.h"
#include "updater/kelpo_startup.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace mirvel::updater {
namespace {

class TerminalPort : public UpdatePort
{
public:
    TerminalPort()
        : m_progressOnTerminal(::isatty(STDERR_FILENO) == 1)
    {
    }

    void appendLogLine(const std::string &line) override { print(line); }
    void replaceLastLogLine(const std::string &line) override { print(line); }

    void showProgress(qint64 received, qint64 total) override
    {
        if (!m_progressOnTerminal)
            return;
        std::fprintf(stderr, "\r%lld / %lld バイト 受信中...", static_cast<long long>(received),
                     static_cast<long long>(total));
        std::fflush(stderr);
        m_progressShown = true;
    }

    void setProgressText(const std::string &) override {}

    void showMessage(MessageKind, const std::string &text) override
    {
        endProgress();
        std::string line = Cp932ToUtf8Lossy(text);
        // Line breaks become blanks, so that a message stays one line behind its "kelpo:" prefix.
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::fprintf(stderr, "kelpo: %s\n", line.c_str());
    }

    void letMessagesRun() override { QCoreApplication::processEvents(); }

    void updateInstalled() override {}

private:
    void print(const std::string &line)
    {
        endProgress();
        std::fprintf(stdout, "%s\n", Cp932ToUtf8Lossy(line).c_str());
        std::fflush(stdout);
    }

    void endProgress()
    {
        // Goes back to the first column and erases the line. Without a progress line nothing is
        // sent, so a redirected standard error gets no escape codes.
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
    // A value outside the enumerators counts as a failure, not as status 0.
    return HeadlessExit::Failed;
}

HeadlessExit RunHeadless(const std::string &programPath, const QString &url, const std::string &caFile,
                         const Interrupts &interrupts)
{
    TerminalPort port;
    UpdateRun run(port, programPath);
    // The notices are only printed; the run goes on after them.
    for (const StartupNotice &notice : ReadRunSettings(run))
        std::fprintf(stderr, "kelpo: %s\n", Cp932ToUtf8Lossy(notice.text).c_str());
    run.setCertificateAuthority(caFile);

    // The signals are taken on a thread of their own; the transfers' event
    // loop looks for them often enough that Abort follows at once.
    QTimer watch;
    // The timer is declared after the run, so it is destroyed first and cannot fire into a run
    // that is gone.
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (!interrupts.pressed())
            return;
        // Stopped before the abort, or the next tick would call abort again.
        watch.stop();
        std::fputs("kelpo: 中止します\n", stderr);
        run.abort();
    });
    watch.start(50);

    const UpdateOutcome outcome = run.run(url);

    run.removeUpdateInfoFile();
    return HeadlessExitOf(outcome);
}

} // namespace mirvel::updater
