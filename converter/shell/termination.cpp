/*
 * Takes the signals of AbortSignals() from a descriptor instead of a handler. Blocking comes
 * first, since an unblocked signal is delivered the ordinary way. A blocked one stays pending
 * until the notifier wakes readSignal; TerminationSignalPending looks at it without consuming it.
 */
#include "termination.h"

#include "common/interrupts.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace mirvel::shell {

void BlockTerminationSignals()
{
    const sigset_t set = AbortSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool TerminationSignalPending()
{
    // Blocked in every thread, a signal sent to the process stays pending for
    // it until the signalfd is read.
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    const sigset_t watched = AbortSignals();
    for (const int signal : {SIGTERM, SIGINT})
        if (::sigismember(&watched, signal) == 1 && ::sigismember(&pending, signal) == 1)
            return true;
    return false;
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    const sigset_t set = AbortSignals();
    m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0) {
        // With no descriptor nothing would read the blocked signals, so this thread lets them act
        // again.
        std::perror("mirvel_btr: signalfd (SIGTERM ends the program at once)");
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
}

TerminationSignals::~TerminationSignals()
{
    // Deleted by hand so that it stops watching before the descriptor is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void TerminationSignals::readSignal()
{
    signalfd_siginfo info{};
    // The non-blocking read ends the loop once no signal waits; two waiting together are both
    // handled in this pass.
    while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (m_requested) {
            EndBySignal(signal); // the second one
            return;
        }
        // Set before the emit, so slots already see requested() as true.
        m_requested = true;
        emit terminateRequested();
    }
}

} // namespace mirvel::shell
