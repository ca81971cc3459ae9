#include "common/interrupts.h"

#include <chrono>
#include <pthread.h>
#include <system_error>

namespace mirvel {

sigset_t AbortSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void EndBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
}

Interrupts::Interrupts()
    : m_set(AbortSignals())
{
    if (const int e = ::pthread_sigmask(SIG_BLOCK, &m_set, &m_oldMask); e != 0)
        throw std::system_error(e, std::generic_category(), "cannot block SIGINT and SIGTERM");
    m_waiter = std::thread([this] { wait(); });
}

Interrupts::~Interrupts()
{
    m_stopping = true;
    ::pthread_kill(m_waiter.native_handle(), SIGTERM);
    m_waiter.join();
    // A signal that came after the work ended stays pending and takes effect
    // as the mask is restored: the program ends by it, as it would have.
    ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

void Interrupts::wait()
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&m_set, &signal) != 0)
            continue;
        if (m_stopping)
            return;
        int none = 0;
        if (m_signal.compare_exchange_strong(none, signal))
            continue;
        EndBySignal(signal); // the second one
    }
}

bool Interrupts::waitPressed(int milliseconds) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!pressed() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pressed();
}

} // namespace mirvel
