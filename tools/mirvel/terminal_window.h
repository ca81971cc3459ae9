#pragma once
// The converter's main window on a terminal, for `mirvel convert`: the
// progress log on standard error (TerminalProgress), message boxes as lines
// with questions answered on the terminal or by --yes, the result rows are
// the work's (printed at the end). Ctrl-C and SIGTERM (Interrupts) press
// Abort, and keep pressing it at every chance to run messages, so that every
// stage (the load, the analysis, Save) ends early; a question asked after
// them is answered No.

#include "common/interrupts.h"
#include "terminal_progress.h"

#include "converter/pipeline/main_window_port.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace mirvel::tool {

class TerminalWindow : public MainWindowPort
{
public:
    // `answerYes`: every question is answered Yes.
    TerminalWindow(bool answerYes, Interrupts &interrupts);

    // Called when Ctrl-C or SIGTERM came, at every later chance to run messages.
    void onInterrupt(std::function<void()> pressAbort) { m_pressAbort = std::move(pressAbort); }

    MainWindowFlags &flags() override { return m_flags; }
    void appendLine(std::string_view line) override;
    void replaceLastLine(std::string_view line) override;
    void startAnew(std::string_view line) override;
    void removeLastLine() override { m_progress.removeLastLine(); }
    void repaintLog() override {}
    void letMessagesRun() override;
    MessageAnswer showMessage(MessageKind kind, const std::string &text, MessageButtons buttons) override;
    void setActionEnabled(WindowAction action, bool enabled) override { m_actions[action] = enabled; }
    bool isActionEnabled(WindowAction action) const override;
    void setStatusText(const std::string &text) override { m_status = text; }
    void setBusy(bool) override {}
    const std::string &status() const { return m_status; }
    // Ends the progress line rewritten in place, so that what follows on
    // standard error starts a line of its own.
    void endLine() { m_progress.endLine(); }
    // Whether a question found standard input at its end, or an answer that
    // is neither yes nor no where nobody can be asked again (taken as No).
    bool questionUnanswered() const { return m_unanswered; }
    // That answer, when there was one (as typed, at most 256 bytes).
    const std::optional<std::string> &unrecognisedAnswer() const { return m_unrecognised; }

private:
    // A line typed on standard input; nothing at its end or after a signal.
    std::optional<std::string> readAnswer();
    // For the tests of the signals: MIRVEL_TEST_SIGNAL=INT:LINE or TERM:LINE
    // sends this process the signal when a log line begins with LINE (UTF-8),
    // and waits until it has been taken.
    void signalAtLine(std::string_view line);

    bool m_answerYes;
    Interrupts &m_interrupts;
    TerminalProgress m_progress;
    std::function<void()> m_pressAbort;
    MainWindowFlags m_flags;
    std::map<WindowAction, bool> m_actions;
    std::string m_status;
    bool m_unanswered = false;
    std::optional<std::string> m_unrecognised;
    int m_testSignal = 0;
    std::string m_testSignalLine;
};

} // namespace mirvel::tool
