#include "terminal_window.h"

#include "common/sjis.h"

#include <csignal>
#include <iostream>

namespace mirvel::tool {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onSigint(int)
{
    g_interrupted = 1;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends the program at once
}

std::string utf8(const std::string &cp932)
{
    return Cp932ToUtf8Lossy(cp932);
}

} // namespace

TerminalWindow::TerminalWindow(bool answerYes)
    : m_answerYes(answerYes)
{
    g_interrupted = 0;
    std::signal(SIGINT, onSigint);
}

TerminalWindow::~TerminalWindow()
{
    std::signal(SIGINT, SIG_DFL);
}

void TerminalWindow::letMessagesRun()
{
    if (g_interrupted && m_pressAbort) {
        g_interrupted = 0;
        m_pressAbort();
    }
}

MessageAnswer TerminalWindow::showMessage(MessageKind kind, const std::string &text, MessageButtons buttons)
{
    static const char *titles[] = {"警告", "エラー", "情報", "確認"};
    m_progress.endLine();
    std::cerr << "[" << titles[static_cast<int>(kind)] << "] " << utf8(text) << std::endl;
    if (kind == MessageKind::Error)
        m_lastError = text;
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;

    // The abort question comes only after Ctrl-C: the user already said so.
    static const std::string abortQuestion = ToCp932("中断しますか?");
    if (m_answerYes || text == abortQuestion) {
        std::cerr << "-> はい" << std::endl;
        return MessageAnswer::Yes;
    }
    std::cerr << (buttons == MessageButtons::YesNoCancel ? "(y/n/c) " : "(y/n) ") << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel : MessageAnswer::No;
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "はい")
        return MessageAnswer::Yes;
    if (buttons == MessageButtons::YesNoCancel && (answer == "c" || answer == "C"))
        return MessageAnswer::Cancel;
    return MessageAnswer::No;
}

bool TerminalWindow::isActionEnabled(WindowAction action) const
{
    auto it = m_actions.find(action);
    return it != m_actions.end() && it->second;
}

} // namespace mirvel::tool
