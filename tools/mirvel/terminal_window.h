#pragma once
// The converter's main window on a terminal, for `mirvel convert`: the
// progress log on standard error (rewritten in place on a terminal), message
// boxes as lines with questions answered on the terminal or by --yes, the
// result rows are the work's (printed at the end). Ctrl-C presses Abort.

#include "terminal_progress.h"

#include "converter/pipeline/main_window_port.h"

#include <functional>
#include <map>
#include <vector>

namespace mirvel::tool {

class TerminalWindow : public MainWindowPort
{
public:
    // `answerYes`: every question is answered Yes.
    explicit TerminalWindow(bool answerYes);
    ~TerminalWindow() override;

    // Called when Ctrl-C was pressed, at the next chance to run messages.
    void onInterrupt(std::function<void()> pressAbort) { m_pressAbort = std::move(pressAbort); }

    MainWindowFlags &flags() override { return m_flags; }
    void appendLine(std::string_view line) override { m_progress.appendLine(line); }
    void replaceLastLine(std::string_view line) override { m_progress.replaceLastLine(line); }
    void startAnew(std::string_view line) override { m_progress.startAnew(line); }
    void removeLastLine() override { m_progress.removeLastLine(); }
    void repaintLog() override {}
    void letMessagesRun() override;
    MessageAnswer showMessage(MessageKind kind, const std::string &text, MessageButtons buttons) override;
    void setActionEnabled(WindowAction action, bool enabled) override { m_actions[action] = enabled; }
    bool isActionEnabled(WindowAction action) const override;
    void setStatusText(const std::string &text) override { m_status = text; }
    void setBusy(bool) override {}
    const std::string &status() const { return m_status; }
    // The last error box shown, CP932; empty when none.
    const std::string &lastError() const { return m_lastError; }

private:
    bool m_answerYes;
    TerminalProgress m_progress;
    std::function<void()> m_pressAbort;
    MainWindowFlags m_flags;
    std::map<WindowAction, bool> m_actions;
    std::string m_status;
    std::string m_lastError;
};

} // namespace mirvel::tool
