/*
 * Keeps a deadline on the steady clock, so a change of the system time does not move it; callers
 * alternate left() and pause() until time or patience runs out.
 */
#include "other_program_wait.h"

#include <algorithm>

namespace mirvel {

void OtherProgramWait::begin(std::chrono::seconds limit)
{
    if (!m_ends)
        m_ends = Clock::now() + limit;
}

OtherProgramWait::Clock::duration OtherProgramWait::left() const
{
    if (!m_ends)
        return Clock::duration::zero();
    return std::max(Clock::duration::zero(), *m_ends - Clock::now());
}

long long OtherProgramWait::shownSeconds(Clock::duration left)
{
    // 2.1 seconds show as 3, so 0 appears only once the time is up.
    return std::chrono::ceil<std::chrono::seconds>(left).count();
}

bool OtherProgramWait::pause(MainWindowPort &window, const std::string &line)
{
    window.replaceLastLine(line);
    window.letMessagesRun();
    return !window.flags().abortRequested;
}

} // namespace mirvel
