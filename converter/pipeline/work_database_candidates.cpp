#include "work_database_candidates.h"

#include "common/first_failure.h"
#include "common/sjis.h"

#include <charconv>
#include <cstdint>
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

void WorkDatabaseCandidates::mirrorLoadedRow(std::string_view name, std::string_view city, std::string_view town,
                                             std::string_view address)
{
    name = WorkDatabase::StoredText(name);
    city = WorkDatabase::StoredText(city);
    town = WorkDatabase::StoredText(town);
    if (m_names.size() + name.size() > UINT32_MAX || name.size() > UINT16_MAX || city.size() > UINT16_MAX
        || town.size() > UINT16_MAX)
        m_copyUsable = false; // beyond what the copy holds: the database answers every search
    m_columns.push_back({static_cast<std::uint32_t>(m_names.size()), static_cast<std::uint16_t>(name.size()),
                         static_cast<std::uint16_t>(city.size()), static_cast<std::uint16_t>(town.size())});
    if (m_copyUsable)
        m_names += name;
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
    if (m_shortcut && m_copyUsable) {
        const std::vector<std::size_t> rows = m_index.find(prefecture, oldTown);
        if (rows.empty()) {
            ++m_skipped;
            return {};
        }
        ++m_narrowed;
        return searchInMemory(rows, prefecture, oldTown, rowFetched);
    }
    ++m_searched;
    return m_database.SearchCandidates(prefecture, oldCity, oldTown, rowFetched);
}

namespace {

// True when `value` ends in a Shift-JIS lead byte: it can then only ever match
// a text by ending in the middle of one of its characters.
bool endsInLeadByte(std::string_view value)
{
    std::size_t walk = 0;
    while (walk < value.size())
        walk += IsLeadByte(static_cast<unsigned char>(value[walk])) ? 2 : 1;
    return walk > value.size();
}

} // namespace

std::vector<CandidateRow> WorkDatabaseCandidates::searchInMemory(const std::vector<std::size_t> &rows,
                                                                 std::string_view prefecture, std::string_view oldTown,
                                                                 const std::function<bool()> &rowFetched)
{
    // The conditions of the work database's search (WorkDatabase::search):
    // each name, unless empty, begins on a character boundary of the joined
    // lines and does not end in a lead byte. The index's rows are a superset.
    const auto contains = [](std::string_view joined, std::string_view value) {
        return value.empty() || (!endsInLeadByte(value) && ContainsOnBoundary(joined, value));
    };
    std::vector<CandidateRow> found;
    for (const std::size_t row : rows) {
        const std::string &joined = m_index.joined(row);
        if (contains(joined, prefecture) && contains(joined, oldTown)) {
            const RowColumns &c = m_columns[row];
            const std::string_view lines(joined);
            found.push_back({std::to_string(row), m_names.substr(c.nameAt, c.nameSize),
                             std::string(lines.substr(0, c.citySize)), std::string(lines.substr(c.citySize, c.townSize)),
                             std::string(lines.substr(std::size_t{c.citySize} + c.townSize))});
        }
        // As after every row the server returns: Abort is answered meanwhile,
        // and the rows found before it are kept.
        if (rowFetched && !rowFetched())
            break;
    }
    return found;
}

void WorkDatabaseCandidates::storeNewAddress(const std::string &custCode, const AddressLines &newLines)
{
    const StageClock clock(m_times.updates);
    m_pending.push_back({custCode, newLines});
    if (m_storeAtOnce)
        finish();
    std::size_t row = 0;
    const auto [end, ec] = std::from_chars(custCode.data(), custCode.data() + custCode.size(), row);
    if (ec == std::errc() && end == custCode.data() + custCode.size() && row < m_index.size()) {
        const std::string_view city = WorkDatabase::StoredText(newLines[0]);
        const std::string_view town = WorkDatabase::StoredText(newLines[1]);
        if (city.size() > UINT16_MAX || town.size() > UINT16_MAX)
            m_copyUsable = false;
        m_columns[row].citySize = static_cast<std::uint16_t>(city.size());
        m_columns[row].townSize = static_cast<std::uint16_t>(town.size());
        m_index.update(row, joinedAsStored(newLines[0], newLines[1], newLines[2]));
    } else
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
