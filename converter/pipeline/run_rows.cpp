/*
 * Holds the customers of a run in memory, answers the analysis's searches from there and writes
 * the changed rows to the work database at the end. A row's number is its position in loading
 * order and also serves as its customer code. Names lie end to end in m_names and the joined
 * address lines in m_index, while m_columns has the sizes that cut them apart again. All rows are
 * added first; then searchCandidates and storeNewAddress alternate, each search seeing the
 * addresses stored before it, and storeChanged comes last.
 */
#include "run_rows.h"

#include "master_records.h"

#include "common/error.h"
#include "common/first_failure.h"
#include "common/sjis.h"
#include "converter/workdb/work_database.h"

#include <chrono>

namespace mirvel {

namespace {

// Joins without separators, so the sizes in RowColumns must be taken from the same StoredText
// results; a size of the untrimmed text would shift the cuts in linesOf.
std::string joinedAsStored(std::string_view city, std::string_view town, std::string_view address)
{
    std::string joined(WorkDatabase::StoredText(city));
    joined += WorkDatabase::StoredText(town);
    joined += WorkDatabase::StoredText(address);
    return joined;
}

bool trimmedWhenStored(std::string_view text)
{
    return WorkDatabase::StoredText(text).size() != text.size();
}

} // namespace

RunRows::RunRows(AnalysisHost &host, RunTimes &times)
    : m_host(host)
    , m_times(times)
{
}

RunRows::~RunRows() = default;

void RunRows::add(std::string_view code, std::string_view name, std::string_view city, std::string_view town,
                  std::string_view address)
{
    if (trimmedWhenStored(code) || trimmedWhenStored(name) || trimmedWhenStored(city) || trimmedWhenStored(town)
        || trimmedWhenStored(address))
        ++m_trimmed;
    name = WorkDatabase::StoredText(name);
    // The name's start is the length of m_names before the name is appended below. One entry here
    // and one in the index belong to the same row, so both must be added in step.
    m_columns.push_back({m_names.size(), static_cast<std::uint32_t>(name.size()),
                         static_cast<std::uint32_t>(WorkDatabase::StoredText(city).size()),
                         static_cast<std::uint32_t>(WorkDatabase::StoredText(town).size())});
    m_names += name;
    m_index.add(joinedAsStored(city, town, address));
}

// The view points into m_names, so a later add can invalidate it.
std::string_view RunRows::nameOf(std::size_t row) const
{
    const RowColumns &c = m_columns.at(row);
    return std::string_view(m_names).substr(c.nameAt, c.nameSize);
}

std::array<std::string_view, 3> RunRows::linesOf(std::size_t row) const
{
    const std::string_view joined = m_index.joined(row);
    const RowColumns &c = m_columns[row];
    // With a city of 6 bytes and a town of 4, the lines are bytes 0 to 5, 6 to 9, and the rest
    // from 10. The sum is taken in size_t so that it cannot wrap at 32 bits.
    return {joined.substr(0, c.citySize), joined.substr(c.citySize, c.townSize),
            joined.substr(std::size_t{c.citySize} + c.townSize)};
}

bool RunRows::goOn()
{
    // Messages run first, so that a click on Abort can reach the flag tested next. If the user
    // declines, the flag is cleared, or the question would come back at the next call.
    m_host.letMessagesRun();
    if (m_host.abortRequested()) {
        if (m_host.confirmAbort())
            return false; // the flag stays set: the run stops
        m_host.clearAbortRequested();
    }
    return true;
}

std::vector<CandidateRow> RunRows::searchCandidates(std::string_view prefecture, std::string_view,
                                                    std::string_view oldTown)
{
    const StageClock clock(m_times.searches);
    const std::vector<std::size_t> rows = m_index.find(prefecture, oldTown);
    if (rows.empty()) {
        ++m_skipped;
        return {};
    }
    ++m_narrowed;
    return searchAmong(rows, prefecture, oldTown);
}

std::vector<CandidateRow> RunRows::searchAmong(const std::vector<std::size_t> &rows, std::string_view prefecture,
                                               std::string_view oldTown)
{
    // The index's rows are a superset of those the work database's search
    // finds: its own conditions decide.
    std::vector<CandidateRow> found;
    for (const std::size_t row : rows) {
        if (WorkDatabase::SearchFinds(m_index.joined(row), prefecture, oldTown)) {
            const RowColumns &c = m_columns[row];
            // The views are copied into strings for the candidate, because storeNewAddress may
            // rewrite this row while the caller still holds the result.
            const auto [city, town, address] = linesOf(row);
            found.push_back({std::to_string(row), m_names.substr(c.nameAt, c.nameSize), std::string(city),
                             std::string(town), std::string(address)});
        }
        // As after every row the work database returned: Abort is answered
        // meanwhile, and the rows found before it are kept.
        if (!goOn())
            break;
    }
    return found;
}

void RunRows::storeNewAddress(const std::string &custCode, const AddressLines &newLines)
{
    const auto found = RowNumber(custCode, m_columns.size());
    if (!found)
        throw Error("RunRows: no loaded row " + custCode);
    const std::size_t row = *found;
    // Sized on the first change and again if rows were added since; new entries start as
    // unchanged.
    if (m_isChanged.size() < m_columns.size())
        m_isChanged.resize(m_columns.size());
    RowColumns &c = m_columns[row];
    // Only the first change of a row records its loaded lines and sizes, and it must do so before
    // the update below. A second rule on the same row changes the current lines but leaves the
    // loaded ones, and the row is listed once.
    if (!m_isChanged[row]) {
        m_isChanged[row] = true;
        m_changed.push_back({row, m_index.joined(row), c.citySize, c.townSize});
    }
    c.citySize = static_cast<std::uint32_t>(WorkDatabase::StoredText(newLines[0]).size());
    c.townSize = static_cast<std::uint32_t>(WorkDatabase::StoredText(newLines[1]).size());
    // The sizes above and this text must change together. The update lets a later search find the
    // row by its new address, which is how one rule can follow another.
    m_index.update(row, joinedAsStored(newLines[0], newLines[1], newLines[2]));
}

// Gives the rows first changed since the caller saw `count` changed rows: with 5 recorded and a
// count of 3, entries 3 and 4. A row changed again is not repeated, and a count at or past the end
// gives an empty list.
std::vector<std::int64_t> RunRows::changedAfter(std::size_t count) const
{
    std::vector<std::int64_t> rows;
    for (std::size_t i = count; i < m_changed.size(); ++i)
        rows.push_back(static_cast<std::int64_t>(m_changed[i].row));
    return rows;
}

void RunRows::storeChanged(WorkDatabase &database, const LoadedKeys &keys)
{
    const StageClock clock(m_times.storing);
    // Stays 0 until the commit has succeeded, so that rows inserted but not committed are not
    // reported as stored.
    m_stored = 0;
    if (!database.InTransaction())
        database.StartTransaction();
    std::size_t stored = 0;
    // After an abort of the analysis, what it did is stored without asking again.
    const bool stopped = m_host.abortRequested() || m_host.analysisStopped();
    // A large master's rows take seconds: the log's last line (the search's,
    // which the run's end takes away) counts them meanwhile.
    static const std::string storing = ToCp932("□作業データベースに保存中... ");
    static const std::string unit = ToCp932(" 件");
    const std::string total = " / " + std::to_string(m_changed.size()) + unit;
    const auto goesOn = [&] {
        m_host.progressLog().replaceLastLine(storing + std::to_string(stored) + total);
        if (stopped) {
            m_host.letMessagesRun();
            return true;
        }
        return goOn() && !m_host.analysisStopped();
    };
    FirstFailure failure;
    failure.run([&] {
        database.ClearCustomers();
        database.PrepareInsert();
        // The window's messages run about every 10 ms: an insert takes a few
        // microseconds.
        constexpr std::size_t kRowsBetweenMessages = 1024;
        for (const Changed &changed : m_changed) {
            // Asked before rows 1024, 2048 and so on, not before the first one. Stopping here
            // keeps the rows inserted so far, and they are committed below.
            if (stored > 0 && stored % kRowsBetweenMessages == 0 && !goesOn())
                break;
            const RowColumns &c = m_columns[changed.row];
            const std::string_view loaded = changed.loadedLines;
            const std::int64_t custCode = static_cast<std::int64_t>(changed.row);
            // Takes the current lines from linesOf and the loaded ones cut with the sizes saved in
            // `changed`, since those in m_columns describe the new lines by now. A row without a
            // key gets an empty one.
            database.InsertCustomer({custCode, keys.at(custCode).value_or(std::string_view()),
                                     std::string_view(m_names).substr(c.nameAt, c.nameSize), linesOf(changed.row),
                                     {loaded.substr(0, changed.citySize),
                                      loaded.substr(changed.citySize, changed.townSize),
                                      loaded.substr(std::size_t{changed.citySize} + changed.townSize)}});
            ++stored;
        }
    });
    // What a failed commit leaves is not in the database.
    failure.run([&] {
        database.Commit();
        m_stored = stored;
    });
    failure.rethrow();
}

} // namespace mirvel
