#pragma once
// Clean-up steps that must all run, also after one of them failed: the first
// error is kept and raised once they are done.
//
//   FirstFailure failure;
//   failure.run([&] { work(); });
//   failure.run([&] { commit(); });   // runs even when work() threw
//   failure.rethrow();                 // work()'s error, else commit()'s

#include <exception>

namespace mirvel {

class FirstFailure
{
public:
    // Runs `step`; an error it raises is kept when it is the first.
    template<typename Step>
    void run(Step &&step) noexcept
    {
        try {
            step();
        } catch (...) {
            keepCurrent();
        }
    }
    // Inside a catch block: keeps the error being handled when it is the first.
    void keepCurrent() noexcept
    {
        if (!m_failure)
            m_failure = std::current_exception();
    }
    bool failed() const noexcept { return static_cast<bool>(m_failure); }
    void rethrow() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    std::exception_ptr m_failure;
};

} // namespace mirvel
