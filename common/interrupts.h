#pragma once
// Ctrl-C (SIGINT) and SIGTERM as the Abort button of the terminal programs
// (`mirvel convert`, `kelpo --headless`). POSIX only: Windows has no such
// signals to take.
//
// The work database's client library installs its own SIGINT and SIGTERM
// handlers when it attaches, replacing any the program set before. So these
// signals never reach a handler: they are blocked in every thread (threads
// started later inherit the mask) and taken by a thread of ours that waits
// for them. The first one is remembered as pressed; a second one ends the
// program at once, as an unhandled signal would.
//
// Construct it before anything starts a thread (before the first Connect,
// before the Qt application).

#include <atomic>
#include <csignal>
#include <thread>

namespace mirvel {

// SIGINT and SIGTERM: the signals that press Abort.
sigset_t AbortSignals();

// Ends the program by `signal` at once, as if nothing took it (the second
// Ctrl-C or SIGTERM while the first one's Abort is still going on).
void EndBySignal(int signal);

class Interrupts
{
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts &) = delete;
    Interrupts &operator=(const Interrupts &) = delete;

    // Whether SIGINT or SIGTERM came; which one.
    bool pressed() const { return m_signal.load() != 0; }
    int signal() const { return m_signal.load(); }
    // Waits until a signal sent to this process has been taken (for a
    // process that signals itself), at most `milliseconds`.
    bool waitPressed(int milliseconds) const;

private:
    void wait();

    sigset_t m_set;
    sigset_t m_oldMask;
    std::atomic<int> m_signal{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_waiter;
};

} // namespace mirvel
