/*
 * Drives a conversion from a terminal: progress lines go to standard error through m_progress, and
 * message boxes become printed lines whose questions are answered from standard input. Each log
 * method writes its line first and then passes it to signalAtLine, which can raise a test signal
 * there. An interrupt is not acted on where it arrives; letMessagesRun, readAnswer and showMessage
 * each look at m_interrupts when they run. The callback for letMessagesRun has to be set through
 * onInterrupt, or a signal presses nothing there.
 */
#include "terminal_window.h"

#include "common/sjis.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace mirvel::tool {
namespace {

// Longer answers are cut there; the rest of the line is read and dropped.
constexpr std::size_t kMaxAnswerBytes = 256;

std::string utf8(std::string_view cp932)
{
    return Cp932ToUtf8Lossy(cp932);
}

} // namespace

TerminalWindow::TerminalWindow(bool answerYes, Interrupts &interrupts)
    : m_answerYes(answerYes)
    , m_interrupts(interrupts)
{
    // With "INT:■結果", m_testSignal becomes SIGINT and m_testSignalLine "■結果". Any other prefix
    // leaves the signal 0, which turns signalAtLine off whatever text is stored.
    if (const char *spec = std::getenv("MIRVEL_TEST_SIGNAL")) {
        const std::string_view text(spec);
        if (text.starts_with("INT:"))
            m_testSignal = SIGINT;
        else if (text.starts_with("TERM:"))
            m_testSignal = SIGTERM;
        m_testSignalLine = text.substr(text.find(':') + 1);
    }
}

void TerminalWindow::signalAtLine(std::string_view line)
{
    if (m_testSignal == 0 || !utf8(line).starts_with(m_testSignalLine))
        return;
    const int signal = m_testSignal;
    // Cleared before sending, so a later line with the same beginning raises no second signal.
    m_testSignal = 0;
    ::kill(::getpid(), signal);
    m_interrupts.waitPressed(10000);
}

void TerminalWindow::appendLine(std::string_view line)
{
    m_progress.appendLine(line);
    signalAtLine(line);
}

void TerminalWindow::replaceLastLine(std::string_view line)
{
    m_progress.replaceLastLine(line);
    signalAtLine(line);
}

void TerminalWindow::startAnew(std::string_view line)
{
    m_progress.startAnew(line);
    signalAtLine(line);
}

void TerminalWindow::letMessagesRun()
{
    if (m_interrupts.pressed() && m_pressAbort)
        m_pressAbort();
}

std::optional<std::string> TerminalWindow::readAnswer()
{
    std::string answer;
    for (;;) {
        // The wait is cut into 100 ms slices so that an interrupt is noticed even while nobody
        // types.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (m_interrupts.pressed())
            return std::nullopt;
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        char c = 0;
        // One byte per read, without a buffer, leaves what follows the newline in standard input
        // for the next question.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // A last line without a newline still counts: "y" and then the end gives "y", and the next
        // call gives nothing.
        if (n <= 0)
            return answer.empty() ? std::nullopt : std::optional(answer);
        if (c == '\n')
            return answer;
        if (c == '\r')
            continue;
        if (answer.size() < kMaxAnswerBytes)
            answer += c;
    }
}

MessageAnswer TerminalWindow::showMessage(MessageKind kind, const std::string &text, MessageButtons buttons)
{
    // Indexed by the value of MessageKind, so the order here must follow that enum.
    static const char *titles[] = {"警告", "エラー", "情報", "確認"};
    m_progress.endLine();
    std::cerr << "[" << titles[static_cast<int>(kind)] << "] " << utf8(text) << std::endl;
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;

    const MessageAnswer no = buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel : MessageAnswer::No;
    // The abort question comes only after Ctrl-C: the user already said so.
    static const std::string abortQuestion = ToCp932("中断しますか?");
    // Tested before pressed(), which would otherwise turn this question down after the very Ctrl-C
    // that raised it.
    if (text == abortQuestion) {
        std::cerr << "-> はい" << std::endl;
        return MessageAnswer::Yes;
    }
    if (m_interrupts.pressed()) {
        std::cerr << "-> いいえ" << std::endl;
        return no;
    }
    // Comes after the interrupt test, so Ctrl-C outweighs answerYes.
    if (m_answerYes) {
        std::cerr << "-> はい" << std::endl;
        return MessageAnswer::Yes;
    }
    // An answer that is neither yes nor no (a typo, "y " with a blank) is
    // asked again on a terminal; from a file or a pipe nobody can answer
    // again, and it counts as no answer: nothing is done.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    for (;;) {
        std::cerr << (buttons == MessageButtons::YesNoCancel ? "(y/n/c) " : "(y/n) ") << std::flush;
        const std::optional<std::string> answer = readAnswer();
        if (!answer) {
            // Only input that ended or failed is recorded as unanswered, not a wait broken off by
            // an interrupt.
            m_unanswered = !m_interrupts.pressed();
            std::cerr << std::endl;
            return no;
        }
        // Letters in any case: YES, Yes and yes are one answer.
        std::string word = *answer;
        // Only ASCII capitals change; the UTF-8 bytes of はい and いいえ lie outside this range.
        for (char &c : word)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (word == "y" || word == "yes" || word == "はい")
            return MessageAnswer::Yes;
        if (word == "n" || word == "no" || word == "いいえ")
            return MessageAnswer::No;
        if (buttons == MessageButtons::YesNoCancel && (word == "c" || word == "cancel"))
            return MessageAnswer::Cancel;
        if (!terminal) {
            m_unanswered = true;
            m_unrecognised = *answer;
            return no;
        }
        std::cerr << (buttons == MessageButtons::YesNoCancel ? "y (はい)、n (いいえ)、c (キャンセル) のどれかで答えてください。"
                                                             : "y (はい) か n (いいえ) で答えてください。")
                  << std::endl;
    }
}

bool TerminalWindow::isActionEnabled(WindowAction action) const
{
    // An action that was never set counts as disabled, and asking adds no entry to the map.
    auto it = m_actions.find(action);
    return it != m_actions.end() && it->second;
}

} // namespace mirvel::tool
