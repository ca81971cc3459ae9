#pragma once
// The write loop of Save: the result rows into their records, in batched
// transactions, between connecting to the work database and disconnecting.
// Each row finds its record through the work database (the row's CUSTCODE
// gives the record's code and the lines the load read) and is written under
// the record's lock only when the record still holds what the load read; the
// rows not written are reported (WriteReport), not hidden. Whether to write at
// all (the backup, the hold on the file) is Save's to decide (write_back.h).

#include "converter/pipeline/main_window_port.h"
#include "converter/pipeline/other_program_wait.h"
#include "converter/productdata/record_messages.h"
#include "converter/settings/share.h"
#include "converter/workdb/work_database.h"
#include "platform/registry.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirvel {

class MasterRecords;
struct LoadedRow; // what the load stored for a row (record_writer.cpp)

// A row of the result list as the write-back needs it.
struct RowToWrite
{
    std::optional<std::int64_t> custCode; // the work-database row; nothing: skipped
    std::optional<std::string> loadedCode; // the record's code as this run's load read it
    std::string shownCode;                // the row as the list names it, for reports
    std::array<std::string, 3> newLines;  // as the user last left them
};

// The rows a write-back did not write, and why.
struct WriteReport
{
    std::vector<std::string> missing; // record gone or locked, in list order
    std::size_t locked = 0;           // of them: held by another program
    std::vector<std::string> changed; // changed by another program since the load
    std::vector<std::string> tooLong; // a new line longer than its field
    std::size_t written = 0;          // rows written (or already holding their lines)
    std::size_t aborted = 0;          // rows left when Abort ended the write-back
    std::vector<std::string> abortedCodes; // those rows, in list order
    // The update that stopped the write-back (disk full, I/O error): the
    // record's code and why; the rows from it on are counted in `left`.
    std::optional<std::string> stoppedAt;
    std::string stopReason;
    std::size_t left = 0;

    std::size_t notWritten() const { return missing.size() + changed.size() + tooLong.size() + aborted + left; }
};

// Abort as Save sees it: asked between rows and while it waits, cleared when
// a step that answers it begins. The window's flag behind it is its owner's.
struct AbortSwitch
{
    std::function<bool()> requested;
    std::function<void()> clear;
};

// Abort is answered within a second at every row, also while another program
// holds the whole file: no call of the record manager waits longer than this
// for its lock. The write-back itself waits on (the user's bounded wait),
// between calls.
inline constexpr auto kCallLockWait = std::chrono::milliseconds(250);

// Whether a row of `rows` would change its record: the record's code as the
// load read it names a record whose lines differ from the row's and fit.
// Rows that would be left alone (their record gone, holding the lines of the
// row or of the record's last row already, a line too long) do not count; a
// file that cannot be read counts, as that is for the write-back to report.
bool AnyRowChangesItsRecord(const std::vector<RowToWrite> &rows, const ConversionSettings &settings,
                            const Registry &registry);

class RecordWriter
{
public:
    RecordWriter(MainWindowPort &window, const ConversionSettings &settings, WorkDatabase &database,
                 const Registry &registry, RecordMessages &messages, AbortSwitch abort);

    // Every row in order until Abort; `mayWrite` false (no backup) goes
    // through the rows without writing, to name those that cannot be
    // written. Logs the counts of the rows not written. Raises after its
    // clean-up (the commit, the disconnect, the record files closed).
    WriteReport write(const std::vector<RowToWrite> &rows, bool mayWrite);

    // The user's answer and the end of the wait, once asked.
    struct ForeignLockWait
    {
        bool asked = false;
        OtherProgramWait time;
    };
    // Another program holds the whole file: Abort pressed meanwhile ends the
    // write here; else the user is asked once whether to wait, and the wait
    // is bounded. False when the write ends, with the `rowsLeft` last rows
    // in the report.
    bool waitForForeignLock(ForeignLockWait &wait, std::size_t rowsLeft, WriteReport &report);

    // How long to wait for another program's lock on the whole file, once
    // the user said to wait (60 seconds unless a test says otherwise).
    void setLockWait(std::chrono::seconds wait) { m_lockWait = wait; }

private:
    struct Batch;
    enum class BatchEnd {
        Committed,    // its rows written; the write-back goes on
        Aborted,      // Abort: its rows written, the write-back ends
        Stopped,      // an update failed: its rows before it written, the write-back ends
        ForeignLock,  // another program holds the file: undone, to be written again
        CommitFailed, // undone, and the write-back ends
    };
    void writeEach(const std::vector<RowToWrite> &rows,
                   const std::unordered_map<std::int64_t, LoadedRow> &loaded, MasterRecords &records,
                   WriteReport &report);
    BatchEnd writeBatch(Batch &batch, std::size_t &i, int &commitStatus);
    void logNotWritten(const WriteReport &report);
    // "対象データファイル「…」", for messages.
    std::string shownFile() const;
    std::string foreignLockQuestion() const;

    MainWindowPort &m_window;
    const ConversionSettings &m_settings;
    WorkDatabase &m_database;
    const Registry &m_registry;
    RecordMessages &m_messages;
    AbortSwitch m_abort;
    std::chrono::seconds m_lockWait{60};
    bool m_mayWrite = false; // the current write's: Save made its backup
};

} // namespace mirvel
