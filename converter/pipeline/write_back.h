#pragma once
// Save without its question, and its way back: the checked backup of the
// chosen master, the write-back of the result rows into their records, and
// the restore of the backup. The rows come in as plain values (RowToWrite),
// so that the write-back does not care where the list is kept.
//
// Nothing is written without a checked backup, and only one Save of a master
// runs at a time (MasterHold). A Save that would write no row (its records
// hold their new lines already) makes no backup and writes nothing. Each row finds its record through the work
// database (the row's CUSTCODE gives the record's code and the lines the load
// read) and is written under the record's lock only when the record still
// holds what the load read; the rows not written are reported, not hidden.

#include "converter/pipeline/main_window_port.h"
#include "converter/pipeline/other_program_wait.h"
#include "converter/productdata/record_messages.h"
#include "converter/settings/share.h"
#include "converter/workdb/work_database.h"
#include "platform/registry.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirvel {

// How a Save ended.
enum class SaveResult {
    Declined,  // No to its confirmation: nothing happened
    Failed,    // no backup, or another Save holds the file: nothing written; or
               // the write-back stopped at an error of the file (disk full, I/O)
    Completed, // every row gone through; some may not have been written
    Aborted,   // Abort ended the write-back: the rows after it were not written
};

struct SaveOutcome
{
    SaveResult result = SaveResult::Declined;
    std::size_t notWritten = 0; // rows of the list that were not written
};

// What the load stored for a row (write_back.cpp).
struct LoadedRow;

// A row of the result list as the write-back needs it.
struct RowToWrite
{
    std::optional<std::int64_t> custCode; // the work-database row; nothing: skipped
    std::optional<std::string> loadedCode; // the record's code as this run's load read it
    std::string shownCode;                // the row as the list names it, for reports
    std::array<std::string, 3> newLines;  // as the user last left them
};

class WriteBack
{
public:
    WriteBack(MainWindowPort &window, const ConversionSettings &settings, WorkDatabase &database,
              const Registry &registry, RecordMessages &messages);

    // Save after its confirmation: the checked backup, then every row in
    // order until Abort. Raises after its clean-up.
    SaveOutcome save(const std::vector<RowToWrite> &rows);

    // The backup of the chosen product file that restoreBackup() would put
    // back; nothing when there is none or the registry cannot name the file.
    std::optional<std::filesystem::path> restorableBackup() const;
    // Asks, keeps the current product file as "<name>.new" (or the next free
    // "<name>.new.N"), and puts the backup in its place; refused while another
    // program holds a lock on the file. Returns whether it was done.
    bool restoreBackup();

    // How long the write-back waits for another program's lock on the whole
    // file, once the user said to wait (60 seconds unless a test says otherwise).
    void setLockWait(std::chrono::seconds wait) { m_lockWait = wait; }

private:
    struct Report;

    Report writeRows(const std::vector<RowToWrite> &rows);
    struct Batch;
    enum class BatchEnd {
        Committed,    // its rows written; the write-back goes on
        Aborted,      // Abort: its rows written, the write-back ends
        Stopped,      // an update failed: its rows before it written, the write-back ends
        ForeignLock,  // another program holds the file: undone, to be written again
        CommitFailed, // undone, and the write-back ends
    };
    // The user's answer and the end of the wait, once asked.
    struct ForeignLockWait
    {
        bool asked = false;
        OtherProgramWait time;
    };
    bool waitForForeignLock(ForeignLockWait &wait, std::size_t rowsLeft, Report &report);
    void writeEach(const std::vector<RowToWrite> &rows,
                   const std::unordered_map<std::int64_t, LoadedRow> &loaded, class MasterRecords &records,
                   Report &report);
    BatchEnd writeBatch(Batch &batch, std::size_t &i, int &commitStatus);
    void logNotWritten(const Report &report);
    // "対象データファイル「…」", for messages.
    std::string shownFile() const;
    std::string foreignLockQuestion() const;
    MainWindowFlags &flags() { return m_window.flags(); }

    MainWindowPort &m_window;
    const ConversionSettings &m_settings;
    WorkDatabase &m_database;
    const Registry &m_registry;
    RecordMessages &m_messages;
    std::chrono::seconds m_lockWait{60};
    bool m_backedUp = false; // this Save made its backup: its rows may be written
};

} // namespace mirvel
