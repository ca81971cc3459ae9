#include "lock_wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <thread>

namespace mirvel::btr {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::chrono::milliseconds t_wait = kDefaultLockWait;
thread_local std::uint64_t t_runOut = 0;
// When the wait that SQLite is in now began (its first call of the handler).
thread_local Clock::time_point t_waitBegan;

// SQLite calls this while a lock it needs is held elsewhere, `tries` counting
// the calls for the same lock from 0; nonzero means try again.
int waitAStep(void *, int tries)
{
    const auto now = Clock::now();
    if (tries == 0)
        t_waitBegan = now;
    const auto left = t_waitBegan + t_wait - now;
    if (left <= Clock::duration::zero()) {
        ++t_runOut;
        return 0;
    }
    // Short first steps catch a lock that is let go at once; later ones stay
    // short enough that the end of the wait is kept to a few milliseconds.
    constexpr std::chrono::milliseconds kSteps[] = {std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                                    std::chrono::milliseconds(5), std::chrono::milliseconds(10)};
    const auto step = kSteps[std::min<std::size_t>(static_cast<std::size_t>(tries), std::size(kSteps) - 1)];
    std::this_thread::sleep_for(std::min<Clock::duration>(step, left));
    return 1;
}

} // namespace

LockWaitLimit::LockWaitLimit(std::chrono::milliseconds wait)
    : m_previous(t_wait)
{
    t_wait = wait;
}

LockWaitLimit::~LockWaitLimit()
{
    t_wait = m_previous;
}

std::uint64_t LockWaitsRunOut()
{
    return t_runOut;
}

void WaitForLocksInShortSteps(sqlite3 *db)
{
    sqlite3_busy_handler(db, waitAStep, nullptr);
}

} // namespace mirvel::btr
