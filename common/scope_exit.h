#pragma once
// Runs a step when the scope ends, however it ends: the window back to idle
// after a run, recorded files removed after an update.
//
//   const ScopeExit idle([&] { setRunning(false); });
//
// The step must not throw (it runs in a destructor); clean-ups that may fail
// and must all run go through FirstFailure instead.

#include <utility>

namespace mirvel {

template<typename Step>
class ScopeExit
{
public:
    explicit ScopeExit(Step step)
        : m_step(std::move(step))
    {
    }
    ~ScopeExit() { m_step(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    Step m_step;
};

} // namespace mirvel
