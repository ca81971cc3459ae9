#pragma once
// The wait for another program's lock on a master file, as the load and Save
// both wait: bounded from the moment it begins, each pause shown in place of
// the log's last line, the window's messages run meanwhile so that Abort
// (Ctrl-C) is answered. What to try again between two pauses, and what to say,
// stays with the caller.

#include "main_window_port.h"

#include <chrono>
#include <optional>
#include <string>

namespace mirvel {

class OtherProgramWait
{
public:
    using Clock = std::chrono::steady_clock;

    // Begins the wait, bounded by `limit` from now; a wait already begun keeps its end.
    void begin(std::chrono::seconds limit);
    bool begun() const { return m_ends.has_value(); }
    // Ends the wait: the next lock begins a new one.
    void end() { m_ends.reset(); }
    // The time left, zero once the wait is up (a wait not begun is up).
    Clock::duration left() const;
    // The seconds of `left`, rounded up, as the log shows them.
    static long long shownSeconds(Clock::duration left);

    // One pause: `line` in place of the log's last line, then the window's
    // messages run. False when Abort has been pressed.
    static bool pause(MainWindowPort &window, const std::string &line);

private:
    std::optional<Clock::time_point> m_ends;
};

} // namespace mirvel
