#pragma once
// The candidates of a rule from the work database, for the analysis of a run,
// and the storing of new addresses.
//
// Most rules of a nationwide data file concern no row of a shop's table, and
// every search is a scan of the whole table. So the run keeps an in-memory
// copy of the three address columns of every row (as stored, in step with
// every update) and skips the search when that copy proves it would return
// nothing, and asks the server about just the rows that the copy finds when
// they are few. The rows found, and their order, are the search's own: the
// copy only ever holds more rows than the server would find.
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
    void mirrorLoadedRow(std::string_view city, std::string_view town, std::string_view address);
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
    // UpdateAddress of every kept address in the transaction, started here
    // unless one is active, and committed when an update fails.
    void writePending();

    WorkDatabase &m_database;
    AnalysisHost &m_host;
    RunTimes &m_times;
    AddressIndex m_index;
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
    // Looking rows up by CUSTCODE costs about as much per row as scanning
    // this many rows of the whole table.
    static constexpr std::size_t kLookupCostInRows = 10;
};

} // namespace mirvel
