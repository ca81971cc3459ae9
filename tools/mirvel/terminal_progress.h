#pragma once
// The progress log of `mirvel` on standard error, in UTF-8. On a terminal the
// last line is rewritten in place, so that a counter or the search progress
// stays one line; into a file or a pipe only the step lines (□ a step
// begins, ■ it ended, ▲ what went wrong or was left) are written, one each.

#include "common/progress_log.h"

#include <iosfwd>

namespace mirvel::tool {

class TerminalProgress final : public ProgressLog
{
public:
    // `terminal`: whether `out` shows on a terminal (rewriting in place).
    TerminalProgress(std::ostream &out, bool terminal);
    // On standard error, rewriting when it is a terminal.
    TerminalProgress();
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress &) = delete;
    TerminalProgress &operator=(const TerminalProgress &) = delete;

    void appendLine(std::string_view line) override;
    void replaceLastLine(std::string_view line) override;
    void startAnew(std::string_view line) override;
    // The line stays on a terminal; the next replacement takes its place.
    void removeLastLine() override {}

    // Ends the line being rewritten, before other text goes to the stream.
    void endLine();

private:
    void show(std::string_view cp932Line, bool replacing);

    std::ostream &m_out;
    bool m_terminal;
    bool m_open = false; // a rewritable line is on the terminal
};

} // namespace mirvel::tool
