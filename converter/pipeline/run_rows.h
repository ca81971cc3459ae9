#pragma once
// The rows of one conversion run, in memory: every loaded record's name and
// address lines, the candidates of each rule found among them, the new
// addresses the rules write, and at the end the storing of the changed rows
// in the work database.
//
// Most rules of a nationwide data file concern no row of a shop's master, and
// a search of the work database is a scan of its whole table; an insert, an
// update or a delete there costs the embedded engine several microseconds a
// row, more than the rule that changes the row. So the run keeps what a
// search reads of every row (NAME and the three address lines as the work
// database stores them: without a dangling last lead byte) and answers the
// searches from it, with the work database's own conditions, in CUSTCODE
// order. A new address replaces the row's lines at once, so a row that a
// later rule finds holds the address an earlier rule wrote.
//
// The work database receives the rows that Save reads: every row a rule
// changed, once, with the lines the last rule left and the lines as loaded
// (O_CITY, O_TOWN, O_ADDRESS), in the order the rules first changed them. The
// rows no rule touches never go there. The run stores them when its analysis
// ends, however it ends (after an abort or an error too: what was done
// stays), in a transaction of its own that first empties the table.

#include "converter/engine/address_index.h"
#include "converter/engine/analysis.h"
#include "converter/pipeline/run_times.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

class LoadedKeys;
class WorkDatabase;

class RunRows : public CandidateSource
{
public:
    // `host` lets window messages run and asks about an abort while the
    // searches look at rows and while the changed rows are stored; the
    // searches and the storing are timed into `times`.
    RunRows(AnalysisHost &host, RunTimes &times);
    ~RunRows() override;
    RunRows(const RunRows &) = delete;
    RunRows &operator=(const RunRows &) = delete;

    // Keeps the record just loaded; records come in CUSTCODE order from 0.
    void add(std::string_view code, std::string_view name, std::string_view city, std::string_view town,
             std::string_view address);
    std::size_t size() const { return m_columns.size(); }
    // Records whose text lost a dangling last byte (the work database could
    // not store it).
    std::size_t trimmedRecords() const { return m_trimmed; }

    // Searches that no row could answer, and searches answered from the rows
    // the index named.
    std::size_t searchesSkipped() const { return m_skipped; }
    std::size_t searchesNarrowed() const { return m_narrowed; }

    std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown) override;
    // Replaces the row's lines; the row is stored at the end as changed.
    void storeNewAddress(const std::string &custCode, const AddressLines &newLines) override;

    // Row `row` as it stands now: its name and its three lines, and whether
    // a rule (or today's postal list, below) changed it.
    std::string_view name(std::size_t row) const
    {
        return std::string_view(m_names).substr(m_columns[row].nameAt, m_columns[row].nameSize);
    }
    std::array<std::string_view, 3> lines(std::size_t row) const { return linesOf(row); }
    bool changed(std::size_t row) const { return row < m_isChanged.size() && m_isChanged[row]; }

    // How many rows the rules changed so far, and those after the first
    // `count` in the order the rules first changed them.
    std::size_t changedCount() const { return m_changed.size(); }
    std::vector<std::int64_t> changedAfter(std::size_t count) const;

    // Empties CUSTOMERS of `database` and inserts every changed row (its
    // CODE from `keys`), in one transaction (the caller's, or one of its own),
    // committed also after an error. The window's messages run between rows,
    // and the log's last line counts them ("□作業データベースに保存中... n / m 件");
    // an abort confirmed meanwhile stops the inserting. The rows inserted
    // before an abort or an error stay: storedCount() says how many, the
    // first that many of the order above.
    void storeChanged(WorkDatabase &database, const LoadedKeys &keys);
    std::size_t storedCount() const { return m_stored; }

    // The name of row `row` and its three lines as they stand now (as loaded
    // for a row no rule changed). A row out of range raises.
    std::string_view nameOf(std::size_t row) const;
    std::array<std::string_view, 3> linesOf(std::size_t row) const;

private:
    // The search of the work database over the rows that the index names.
    std::vector<CandidateRow> searchAmong(const std::vector<std::size_t> &rows, std::string_view prefecture,
                                          std::string_view oldTown);
    // Lets the window's messages run; false once an abort is confirmed.
    bool goOn();

    AnalysisHost &m_host;
    RunTimes &m_times;
    // The joined lines of every row, as they stand now.
    AddressIndex m_index;
    // Per row, where its stored name lies in m_names and where its city and
    // town end in its joined lines.
    struct RowColumns
    {
        std::uint64_t nameAt = 0;
        std::uint32_t nameSize = 0;
        std::uint32_t citySize = 0;
        std::uint32_t townSize = 0;
    };
    std::vector<RowColumns> m_columns;
    std::string m_names;
    std::size_t m_trimmed = 0;
    std::size_t m_skipped = 0;
    std::size_t m_narrowed = 0;
    // A changed row and its lines as loaded (joined, with its column sizes;
    // the index keeps the text of a row's first lines after an update).
    struct Changed
    {
        std::size_t row = 0;
        std::string_view loadedLines;
        std::uint32_t citySize = 0;
        std::uint32_t townSize = 0;
    };
    std::vector<Changed> m_changed;
    std::size_t m_stored = 0;
    std::vector<bool> m_isChanged;
};

} // namespace mirvel
