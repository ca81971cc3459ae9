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

#include "converter/engine/address_index.h"
#include "converter/engine/analysis.h"
#include "converter/workdb/work_database.h"

namespace mirvel {

class WorkDatabaseCandidates : public CandidateSource
{
public:
    // `host` lets window messages run and asks about an abort after every
    // fetched row.
    WorkDatabaseCandidates(WorkDatabase &database, AnalysisHost &host);

    // Mirrors a row just loaded; rows come in CUSTCODE order from 0. Once all
    // rows of the table are mirrored, call enableShortcut().
    void mirrorLoadedRow(std::string_view city, std::string_view town, std::string_view address);
    void enableShortcut() { m_shortcut = true; }
    std::size_t searchesSkipped() const { return m_skipped; }
    std::size_t searchesNarrowed() const { return m_narrowed; }
    std::size_t searchesRun() const { return m_searched; }

    std::vector<CandidateRow> searchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown) override;
    // StartTransaction, UpdateAddress, then (also after a failure) the
    // statement closed and Commit.
    void storeNewAddress(const std::string &custCode, const AddressLines &newLines) override;

private:
    static std::string joinedAsStored(std::string_view city, std::string_view town, std::string_view address);

    WorkDatabase &m_database;
    AnalysisHost &m_host;
    AddressIndex m_index;
    bool m_shortcut = false;
    std::size_t m_skipped = 0;
    std::size_t m_narrowed = 0;
    std::size_t m_searched = 0;
    static constexpr std::size_t kRowsPerLookup = 50;
};

} // namespace mirvel
