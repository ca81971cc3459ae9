#pragma once
// The work of the converter's main window, without the window: Open (after
// the settings dialog), Convert (the load of the product records and the
// analysis), Abort, Save (backup and write-back), the close query and the
// clearing of the work database at close. The window calls these from its
// handlers and shows what they tell it through MainWindowPort; `mirvel
// convert` and the tests do the same with their own ports.
//
// Errors of the database layer, of file access and of the conversion data
// travel on to the caller after each piece of work has run its clean-up; the
// caller shows them (the window's general error display). Nothing is rolled
// back: what was committed before an error stays.

#include "converter/engine/analysis.h"
#include "converter/pipeline/main_window_port.h"
#include "converter/pipeline/result_list.h"
#include "converter/pipeline/run_times.h"
#include "converter/pipeline/master_records.h"
#include "converter/pipeline/write_back.h"
#include "converter/productdata/record_messages.h"
#include "converter/settings/share.h"
#include "converter/workdb/work_database.h"
#include "platform/registry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirvel {

// Where the conversion data comes from.
struct ConversionDataSource
{
    std::filesystem::path file; // the program's data/CV_data.dat
    std::uint8_t key = 0xA5;    // DataFileKey
    // Today's postal town list (the program's data/postal_towns.dat), read at
    // the first run: a second opinion on each new address's area, and the
    // names a line is wrapped between. Empty: no such list, no opinion.
    std::filesystem::path postalTowns{};
};

class ConverterWork : private AnalysisHost, private RecordMessages
{
public:
    ConverterWork(MainWindowPort &window, ConversionSettings &settings, WorkDatabase &database,
                  const Registry &registry, ConversionDataSource conversionData);
    ~ConverterWork();

    MainWindowFlags &flags() { return m_window.flags(); }
    // The result list of the last run, with the user's edits: what Save writes.
    ResultList &results() { return m_results; }
    const ResultList &results() const { return m_results; }
    // True while Convert or Save runs (they let window messages run): the
    // window starts no other work meanwhile.
    bool busy() const { return m_busy; }

    // Open, once the settings dialog was confirmed: clears the result list and
    // checks that the chosen product file exists. Returns whether it does.
    // When it does not, the error says where it was looked for and, with a
    // folder chooser set, asks whether to choose the product's data folder:
    // after a choice the file is looked for again.
    bool openConfirmed();
    // Asks the user for the data folder of the product whose registry key is
    // `keyPath` (CP932) and keeps it; false when nothing was chosen.
    using FolderChooser = std::function<bool(std::string_view keyPath)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    // Convert: the whole run. Raises after its final steps. The run holds the
    // work database (RunLock) from here until clearAtClose(): while it does,
    // another window's or process's Convert is refused with who holds it.
    void convert();

    // Abort: the run asks at its next check.
    void requestAbort() { flags().abortRequested = true; }

    // Save, after its confirmation. Raises after its clean-up. Rows that could
    // not be written (their record gone, locked, or changed by another program
    // since the load) are reported, not hidden; without a checked backup
    // nothing is written, and only one Save of a file runs at a time.
    SaveOutcome save();
    // How many rows of the list Save takes (those an edit of their record
    // does not replace).
    std::size_t rowsToSave() const { return rowsToWrite().size(); }

    // Whether the window may close now; may run Save. A failing Save is shown
    // here and keeps the window open.
    bool closeQuery();

    // The backup of the chosen product file that restoreBackup() would put
    // back; nothing when there is none or the registry cannot name the file.
    std::optional<std::filesystem::path> restorableBackup() const { return m_writeBack.restorableBackup(); }
    // The way back from a Save: asks, keeps the current product file as
    // "<name>.new" (or the next free "<name>.new.N"), and puts the backup in
    // its place; refused while another program holds a lock on the file.
    // Returns whether it was done.
    bool restoreBackup() { return m_writeBack.restoreBackup(); }

    // Whether the last load could read the whole product file (an empty one included).
    bool productFileRead() const { return m_productFileRead; }
    // Whether Abort (Ctrl-C, SIGTERM) stopped the last load: the run listed nothing.
    bool loadAborted() const { return m_loadAborted; }
    // Whether the last load stopped before the end of the file (a lock held
    // too long, a damaged file): the run then raised and listed nothing.
    bool loadEndedEarly() const { return m_loadEndedEarly; }
    // Why the last load could not read (all of) the product file: the file and
    // the cause (CP932); empty when it read it to its end.
    const std::string &readProblem() const { return m_readProblem; }

    // The clearing of the work database when the window closes. Raises when
    // the database cannot be reached; the window then stays open. Skipped
    // while another run holds the work database. Ends this run's hold on it.
    void clearAtClose();

    // How long the load and Save's write-back wait for another program's lock
    // on the product file before they give up (30 and 60 seconds unless a
    // test says otherwise).
    void setLockWait(std::chrono::seconds wait)
    {
        m_loadLockWait = wait;
        m_writeBack.setLockWait(wait);
    }

    struct SearchCounts
    {
        std::size_t skipped = 0;  // proved empty by the index of the run's rows
        std::size_t narrowed = 0; // answered over the rows the index found
    };
    const SearchCounts &searchCounts() const { return m_searchCounts; }
    // Where the last conversion run spent its time.
    const RunTimes &runTimes() const { return m_runTimes; }
    // Records of the last load whose text lost a dangling last byte.
    std::size_t trimmedRecords() const { return m_trimmedRecords; }
    // The codes of the rows that the last run left alone because the address
    // lacks its county and the town name belongs to several places.
    const std::vector<std::string> &ambiguousTownCodes() const { return m_ambiguousTownCodes; }

private:
    // Empties the result list and then, also when that fails, disables Save.
    void clearResults();
    void load(class RunRows &rows);
    // After the rule blocks: each loaded row that no rule changed, judged by
    // today's postal list (postal_review.h); what it lists is stored as changed.
    void judgeUnchangedRows(RunRows &rows);
    // The changed rows into the work database; the list drops the records
    // that an abort kept from it.
    void storeChangedRows(RunRows &rows);
    void finalSteps();
    // Takes (or already holds) the work database for this run; false, with
    // the reason in m_runBlocked, when another run holds it or it cannot be locked.
    bool takeRunLock();
    // The reading of the product file ended with `status`, not at its end:
    // says why in the log, and raises when part of it was read.
    void stopAtLoadProblem(int status);
    std::vector<RowToWrite> rowsToWrite() const;
    // Yes to the close question: Save, and whether the window may close after it.
    bool saveBeforeClose();

    // AnalysisHost
    void letMessagesRun() override { m_window.letMessagesRun(); }
    bool abortRequested() const override { return m_window.flags().abortRequested; }
    void clearAbortRequested() override { flags().abortRequested = false; }
    bool analysisStopped() const override { return m_window.flags().analysisStopped; }
    bool confirmAbort() override;
    ProgressLog &progressLog() override { return m_window; }
    void addAddressChange(AddressChange row) override
    {
        const StageClock clock(m_runTimes.resultList);
        if (const auto code = m_loadedKeys.at(row.custCode))
            row.code = std::string(*code);
        m_results.append(std::move(row));
    }
    std::size_t resultRowCount() const override { return m_results.size(); }
    void setStatusText(const std::string &text) override { m_window.setStatusText(text); }
    void reportAmbiguousTowns(const std::string &logLine, const std::vector<std::string> &custCodes) override;

    // RecordMessages
    void showConfirmation(const std::string &text) override;

    MainWindowPort &m_window;
    ResultList m_results;
    ConversionSettings &m_settings;
    WorkDatabase &m_database;
    const Registry &m_registry;
    ConversionDataSource m_conversionData;
    std::unique_ptr<PostalTowns> m_postalTowns; // read at the first run
    const class RunRows *m_runRows = nullptr;   // the running analysis's rows
    bool m_busy = false;
    // The user said yes to "中断しますか?" in this run: the stages after the
    // one that asked stop without asking again.
    bool m_abortConfirmed = false;
    SearchCounts m_searchCounts;
    RunTimes m_runTimes;
    std::size_t m_trimmedRecords = 0;
    bool m_productFileRead = false;
    std::string m_ambiguousTownsLine;
    std::vector<std::string> m_ambiguousTownCodes;
    bool m_loadEndedEarly = false;
    bool m_loadAborted = false; // Abort stopped the last load: nothing was converted
    std::unique_ptr<class RunLock> m_runLock;
    std::string m_runBlocked;
    bool m_runBlockedByOther = false; // or the lock file cannot be used (a read-only file system)
    std::chrono::seconds m_loadLockWait{30};
    std::string m_readProblem;
    FolderChooser m_chooseFolder;
    LoadedKeys m_loadedKeys; // the code of each record of the last load, by its number
    WriteBack m_writeBack{m_window, m_settings, m_database, m_registry, *this,
                          {[this] { return flags().abortRequested; }, [this] { flags().abortRequested = false; }}};
};

} // namespace mirvel
