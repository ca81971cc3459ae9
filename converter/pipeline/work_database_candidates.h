#pragma once
// The candidates of a rule from the work database, for the analysis of a run,
// and the storing of new addresses.
//
// Most rules of a nationwide data file concern no row of a shop's table, and
// every search is a scan of the whole table. So the run keeps an in-memory
// copy of the columns a search returns of every row (NAME and the three
// address columns as stored, in step with every update) and answers the
// searches from it: the rows the server's search would find, in CUSTCODE
// order, checked with the same conditions, without a statement per search or
// a fetch per row. The work database still receives every row and every new
// address, as before; only the reading back of what the run itself wrote is
// spared.
//
// New addresses are kept until the next search (or finish()) and then stored
// together, in the transaction of that search: a transaction per row cost
// more than the rest of the run. Every search stores them first, so a row that
// a later rule finds holds the address an earlier rule wrote. The searches
// and updates of the whole analysis share one transaction, committed by
// finish() (the run's final steps commit it after an error): each commit
// writes the changed pages of the database.

#include "converter/engine/address_index.h"
#include "converter/engine/analysis.h"
#include "converter/pipeline/run_times.h"
#include "converter/workdb/work_database.h"

#include <functional>

namespace mirvel {

class WorkDatabaseCandidates : public CandidateSource
{
public:
    // `host` lets window messages run and asks about an abort after every
    // fetched row; the searches and updates are timed into `times`.
    WorkDatabaseCandidates(WorkDatabase &database, AnalysisHost &host, RunTimes &times);
    ~WorkDatabaseCandidates() override;
    WorkDatabaseCandidates(const WorkDatabaseCandidates &) = delete;
    WorkDatabaseCandidates &operator=(const WorkDatabaseCandidates &) = delete;

    // Mirrors a row just loaded; rows come in CUSTCODE order from 0. Once all
    // rows of the table are mirrored, call enableShortcut().
    void mirrorLoadedRow(std::string_view name, std::string_view city, std::string_view town,
                         std::string_view address);
    void enableShortcut() { m_shortcut = true; }
    // Stores every new address at once, in a transaction of its own, and
    // lets every search commit its own (the plain run the tests compare with).
    void storeAtOnce();
    std::size_t searchesSkipped() const { return m_skipped; }
    std::size_t searchesNarrowed() const { return m_narrowed; }
    std::size_t searchesRun() const { return m_searched; }

    std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown) override;
    // Keeps the new address for the next search (and the in-memory copy in step).
    void storeNewAddress(const std::string &custCode, const AddressLines &newLines) override;
    // Stores the kept addresses: StartTransaction, UpdateAddress per row, then
    // (also after a failure) Commit; commits the searches' transaction when
    // nothing is kept. The run calls it when its analysis ends, however it ends.
    void finish();

private:
    static std::string joinedAsStored(std::string_view city, std::string_view town, std::string_view address);
    // The search of the work database, over the in-memory copy of the rows
    // that the index names.
    std::vector<CandidateRow> searchInMemory(const std::vector<std::size_t> &rows, std::string_view prefecture,
                                             std::string_view oldTown, const std::function<bool()> &rowFetched);
    // UpdateAddress of every kept address in the transaction, started here
    // unless one is active, and committed when an update fails.
    void writePending();

    WorkDatabase &m_database;
    AnalysisHost &m_host;
    RunTimes &m_times;
    AddressIndex m_index;
    // Per row, where its stored name lies in m_names and where its city and
    // town end in the index's joined lines (the lines are at most 255 bytes).
    struct RowColumns
    {
        std::uint32_t nameAt = 0;
        std::uint16_t nameSize = 0;
        std::uint16_t citySize = 0;
        std::uint16_t townSize = 0;
    };
    std::vector<RowColumns> m_columns;
    std::string m_names;
    bool m_copyUsable = true;
    bool m_shortcut = false;
    bool m_storeAtOnce = false;
    std::size_t m_skipped = 0;
    std::size_t m_narrowed = 0;
    std::size_t m_searched = 0;
    struct Pending
    {
        std::string custCode;
        AddressLines lines;
    };
    std::vector<Pending> m_pending; // in the order the analysis stored them
};

} // namespace mirvel
