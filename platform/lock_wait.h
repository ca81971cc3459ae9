#pragma once
// How long one call of our record manager waits for another program's SQLite
// lock on a whole record file (its open read transaction, its write) before
// it gives up and answers StatusFileLocked: two seconds, slept in short steps,
// so that a lock let go within that time lets the call succeed.
//
// A caller that loops over calls itself and must answer Abort between two of
// them (Save's write-back) asks for a shorter wait on its thread while a
// LockWaitLimit lives; every other caller, and every other thread, keeps the
// two seconds. The platform's own record manager on Windows has waits of its
// own and knows nothing of this.

#include <chrono>
#include <cstdint>

struct sqlite3;

namespace mirvel::btr {

constexpr std::chrono::milliseconds kDefaultLockWait{2000};

class LockWaitLimit
{
public:
    // Calls of this thread wait at most `wait` for each lock until the
    // object goes (limits nest: the innermost counts).
    explicit LockWaitLimit(std::chrono::milliseconds wait);
    ~LockWaitLimit();
    LockWaitLimit(const LockWaitLimit &) = delete;
    LockWaitLimit &operator=(const LockWaitLimit &) = delete;

private:
    std::chrono::milliseconds m_previous;
};

// How many waits of this thread have run out so far: a call whose status
// came with a higher count than before it waited for another program's lock
// in vain (a status given at once, for a record lock or the record manager's
// own writer mark, leaves it alone).
std::uint64_t LockWaitsRunOut();

// Gives `db` the record manager's way of waiting for a lock (above).
void WaitForLocksInShortSteps(sqlite3 *db);

} // namespace mirvel::btr
