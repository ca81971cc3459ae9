#include "terminal_progress.h"

#include "common/sjis.h"

#include <iostream>
#include <unistd.h>

namespace mirvel::tool {
namespace {

// The step lines: □ begins a step, ■ ends one, ▲ reports what went wrong or
// was left. A □ line that replaces another is a counter of a step already
// shown ("□対象データの読み込み... 120 件"), and lines without a mark are
// search progress: both are only worth showing where they are rewritten in place.
bool isStepLine(const std::string &utf8Line, bool replacing)
{
    return utf8Line.starts_with("■") || utf8Line.starts_with("▲") || (!replacing && utf8Line.starts_with("□"));
}

} // namespace

TerminalProgress::TerminalProgress(std::ostream &out, bool terminal)
    : m_out(out)
    , m_terminal(terminal)
{
}

TerminalProgress::TerminalProgress()
    : TerminalProgress(std::cerr, ::isatty(STDERR_FILENO))
{
}

TerminalProgress::~TerminalProgress()
{
    endLine();
}

void TerminalProgress::endLine()
{
    if (m_open)
        m_out << std::endl;
    m_open = false;
}

void TerminalProgress::show(std::string_view cp932Line, bool replacing)
{
    const std::string text = Cp932ToUtf8Lossy(cp932Line);
    if (m_terminal) {
        if (replacing && m_open)
            m_out << '\r' << text << "\x1b[K" << std::flush;
        else
            m_out << (m_open ? "\n" : "") << text << std::flush;
        m_open = true;
        return;
    }
    if (isStepLine(text, replacing))
        m_out << text << '\n';
}

void TerminalProgress::appendLine(std::string_view line)
{
    show(line, false);
}

void TerminalProgress::replaceLastLine(std::string_view line)
{
    show(line, true);
}

void TerminalProgress::startAnew(std::string_view line)
{
    show(line, false);
}

} // namespace mirvel::tool
