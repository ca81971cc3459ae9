#include "work_database_candidates.h"

#include "common/first_failure.h"

#include <charconv>
#include <utility>

namespace mirvel {

WorkDatabaseCandidates::WorkDatabaseCandidates(WorkDatabase &database, AnalysisHost &host, RunTimes &times)
    : m_database(database)
    , m_host(host)
    , m_times(times)
{
    m_database.setSearchesCommit(false);
}

WorkDatabaseCandidates::~WorkDatabaseCandidates()
{
    m_database.setSearchesCommit(true);
}

void WorkDatabaseCandidates::storeAtOnce()
{
    m_storeAtOnce = true;
    m_database.setSearchesCommit(true);
}

std::string WorkDatabaseCandidates::joinedAsStored(std::string_view city, std::string_view town,
                                                   std::string_view address)
{
    std::string joined(WorkDatabase::StoredText(city));
    joined += WorkDatabase::StoredText(town);
    joined += WorkDatabase::StoredText(address);
    return joined;
}

void WorkDatabaseCandidates::mirrorLoadedRow(std::string_view city, std::string_view town, std::string_view address)
{
    m_index.add(joinedAsStored(city, town, address));
}

std::vector<CandidateRow> WorkDatabaseCandidates::searchCandidates(std::string_view prefecture,
                                                                   std::string_view oldCity, std::string_view oldTown)
{
    // What earlier rules wrote goes first, in the transaction of the search.
    if (!m_pending.empty())
        writePending();
    const StageClock clock(m_times.searches);
    const auto rowFetched = [this] {
        m_host.letMessagesRun();
        if (m_host.abortRequested()) {
            if (m_host.confirmAbort())
                return false; // the rows found so far are kept; the flag stays set
            m_host.clearAbortRequested();
        }
        return true;
    };
    if (m_shortcut) {
        const std::vector<std::size_t> rows = m_index.find(prefecture, oldTown);
        if (rows.empty()) {
            ++m_skipped;
            return {};
        }
        // Below that share, the server checks just these rows.
        if (rows.size() * kLookupCostInRows < m_index.size()) {
            ++m_narrowed;
            return m_database.SearchCandidatesAmong(prefecture, oldCity, oldTown,
                                                    std::vector<std::int64_t>(rows.begin(), rows.end()), rowFetched);
        }
    }
    ++m_searched;
    return m_database.SearchCandidates(prefecture, oldCity, oldTown, rowFetched);
}

void WorkDatabaseCandidates::storeNewAddress(const std::string &custCode, const AddressLines &newLines)
{
    const StageClock clock(m_times.updates);
    m_pending.push_back({custCode, newLines});
    if (m_storeAtOnce)
        finish();
    std::size_t row = 0;
    const auto [end, ec] = std::from_chars(custCode.data(), custCode.data() + custCode.size(), row);
    if (ec == std::errc() && end == custCode.data() + custCode.size() && row < m_index.size())
        m_index.update(row, joinedAsStored(newLines[0], newLines[1], newLines[2]));
    else
        m_shortcut = false; // a row the copy does not know: trust only the database from now on
}

void WorkDatabaseCandidates::writePending()
{
    const StageClock clock(m_times.updates);
    const std::vector<Pending> pending = std::exchange(m_pending, {});
    if (!m_database.InTransaction())
        m_database.StartTransaction();
    try {
        for (const Pending &p : pending)
            m_database.UpdateAddress(p.custCode, p.lines[0], p.lines[1], p.lines[2]);
    } catch (...) {
        FirstFailure failure;
        failure.keepCurrent();
        failure.run([&] { m_database.Commit(); });
        failure.rethrow();
    }
}

void WorkDatabaseCandidates::finish()
{
    if (m_pending.empty()) {
        if (m_database.InTransaction())
            m_database.Commit();
        return;
    }
    writePending();
    const StageClock clock(m_times.updates);
    m_database.Commit();
}

} // namespace mirvel
