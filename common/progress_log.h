#pragma once
// The progress log of long work (the load, the conversion run, Save, the
// clearing at close, the tools): the one way the core says how far it got.
// The main window draws it, `mirvel` prints it on the terminal, tests record
// it. Lines are CP932, as the system's messages are.

#include <string_view>

namespace mirvel {

class ProgressLog
{
public:
    virtual ~ProgressLog() = default;

    virtual void appendLine(std::string_view line) = 0;
    // Puts `line` in place of the last line (a counter, a step that ended);
    // on an empty log it is the first line.
    virtual void replaceLastLine(std::string_view line) = 0;
    // Replaces the whole log by one line: a new piece of work starts.
    virtual void startAnew(std::string_view line) = 0;
    // Takes the last line away (a printer that cannot leaves it for the next
    // replacement to overwrite).
    virtual void removeLastLine() = 0;
    // Lets whoever shows the log catch up, so that a line just written is
    // seen before slow work; a window also runs its waiting messages here.
    virtual void letMessagesRun() {}
};

// A log nobody reads: tools that only want the result, fuzzers.
class NullProgressLog final : public ProgressLog
{
public:
    void appendLine(std::string_view) override {}
    void replaceLastLine(std::string_view) override {}
    void startAnew(std::string_view) override {}
    void removeLastLine() override {}
};

} // namespace mirvel
