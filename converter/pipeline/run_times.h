#pragma once
// Where a conversion run spends its time, stage by stage, summed over the
// run: what the benchmarks print so that the next person sees where the time
// goes. Reading a clock costs a few tens of nanoseconds, far below any stage's
// work per row.

#include <chrono>

namespace mirvel {

struct RunTimes
{
    using Duration = std::chrono::steady_clock::duration;
    Duration readMaster{};       // reading the product file's records
    Duration keepingRows{};      // keeping them in memory with the index of their lines
    Duration conversionData{};   // reading the conversion data file
    Duration searches{};         // the candidate searches of the rule blocks
    Duration rewriting{};        // the analysis besides searches and the result list
    Duration resultList{};       // adding rows to the window's result list (today's postal list's form of each)
    Duration judging{};          // judging the rows no rule changed against today's postal list
    Duration storing{};          // storing the changed rows in the work database
};

// Adds the time from its construction to its end to one stage.
class StageClock
{
public:
    explicit StageClock(RunTimes::Duration &stage)
        : m_stage(stage)
        , m_start(std::chrono::steady_clock::now())
    {
    }
    ~StageClock() { m_stage += std::chrono::steady_clock::now() - m_start; }
    StageClock(const StageClock &) = delete;
    StageClock &operator=(const StageClock &) = delete;

private:
    RunTimes::Duration &m_stage;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace mirvel
