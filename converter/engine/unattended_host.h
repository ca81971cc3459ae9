#pragma once
// A run with nobody to ask (the tools, the fuzzer): never aborted, each result
// row handed on as it comes, progress to the log it is given.

#include "analysis.h"

#include <functional>
#include <utility>

namespace mirvel {

class UnattendedAnalysisHost final : public AnalysisHost
{
public:
    using RowSink = std::function<void(AddressChange)>;

    explicit UnattendedAnalysisHost(ProgressLog &log, RowSink onRow = {})
        : m_log(log)
        , m_onRow(std::move(onRow))
    {
    }

    void letMessagesRun() override {}
    bool abortRequested() const override { return false; }
    void clearAbortRequested() override {}
    bool analysisStopped() const override { return false; }
    bool confirmAbort() override { return true; }
    ProgressLog &progressLog() override { return m_log; }
    void addAddressChange(AddressChange row) override
    {
        ++m_rows;
        if (m_onRow)
            m_onRow(std::move(row));
    }
    std::size_t resultRowCount() const override { return m_rows; }
    void setStatusText(const std::string &) override {}
    // The "▲" line goes to the log; the codes are kept for the caller.
    void reportAmbiguousTowns(const std::string &logLine, const std::vector<std::string> &custCodes) override
    {
        m_log.appendLine(logLine);
        m_ambiguousTownCodes = custCodes;
    }
    // The rows left alone because the address lacks its county and the town
    // name belongs to several places.
    const std::vector<std::string> &ambiguousTownCodes() const { return m_ambiguousTownCodes; }

private:
    ProgressLog &m_log;
    RowSink m_onRow;
    std::size_t m_rows = 0;
    std::vector<std::string> m_ambiguousTownCodes;
};

} // namespace mirvel
