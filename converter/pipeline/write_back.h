#pragma once
// Save without its question, and its way back: the checked backup of the
// chosen master, then the write-back of the result rows into their records
// (RecordWriter, record_writer.h), the box that says how it went, and the
// restore of the backup. The rows come in as plain values (RowToWrite), so
// that the write-back does not care where the list is kept.
//
// Nothing is written without a checked backup, and only one Save of a master
// runs at a time (MasterHold). A Save that would write no row (its records
// hold their new lines already) makes no backup and writes nothing. The
// window's flags are the caller's: it sets them from the outcome.

#include "converter/pipeline/main_window_port.h"
#include "converter/pipeline/record_writer.h"
#include "converter/productdata/record_messages.h"
#include "converter/settings/share.h"
#include "converter/workdb/work_database.h"
#include "platform/registry.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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

class WriteBack
{
public:
    WriteBack(MainWindowPort &window, const ConversionSettings &settings, WorkDatabase &database,
              const Registry &registry, RecordMessages &messages, AbortSwitch abort);

    // Save after its confirmation: the checked backup, then every row in
    // order until Abort. Raises after its clean-up. Completed: the list is
    // saved (its rows written or named as not written).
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
    void setLockWait(std::chrono::seconds wait) { m_writer.setLockWait(wait); }

private:
    MainWindowPort &m_window;
    const ConversionSettings &m_settings;
    const Registry &m_registry;
    AbortSwitch m_abort;
    RecordWriter m_writer;
    bool m_backedUp = false; // this Save made its backup: its rows may be written
};

} // namespace mirvel
