#pragma once
// Backups of a record file and the way back, beside the record manager.
//
// A backup is a byte copy of the master taken while this process holds
// SQLite's shared lock on it: no other process can commit meanwhile (a commit
// needs the exclusive lock), so the copy is one consistent state of the file.
// Opening the master for the copy rolls back a hot journal left by a writer
// that was killed. The copy is written beside the backup as "<backup>.tmp",
// flushed, checked (it opens as a record file and holds as many records as the
// master) and only then renamed into place. An existing backup is never
// overwritten: it is first moved aside to "<backup>.1", "<backup>.2", … (the
// first free number).
//
// The hold on a master: one byte of its lock file "<master>.lck", far beyond
// any record id (record locks use the byte at the record's id), locked with an
// open-file-description lock (a byte-range lock of the handle on Windows) for
// the whole Save. A second Save of the same
// master, in this process or another, cannot take it. A restore locks the
// whole lock file, so it also fails while anyone holds a record lock.

#include "native_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirvel {

class MasterHold
{
public:
    enum class Scope {
        Save,  // against other Saves and restores
        Whole, // also against every record lock
    };
    MasterHold(const std::filesystem::path &master, Scope scope);
    ~MasterHold();
    MasterHold(const MasterHold &) = delete;
    MasterHold &operator=(const MasterHold &) = delete;

    bool held() const { return m_held; }
    // Why it is not held (UTF-8): taken by another holder, or the lock file
    // cannot be opened and why.
    const std::string &problem() const { return m_problem; }
    bool heldByOther() const { return m_heldByOther; }

private:
    btr::OpenDescriptor m_lockFile;
    bool m_held = false;
    bool m_heldByOther = false;
    std::string m_problem;
};

// What a record file holds, read without writing to it.
struct RecordFileCheck
{
    bool recordFile = false;
    std::uint64_t records = 0;
    int recordLength = 0;
    std::string problem; // UTF-8, when not a record file or unreadable
};
RecordFileCheck CheckRecordFile(const std::filesystem::path &file);

enum class BackupProblem {
    None,
    MasterMissing,
    NotARecordFile, // the master: nothing copied
    MasterBusy,     // another process kept its write lock too long
    Write,          // the copy could not be written, flushed or renamed
    CheckFailed,    // the copy does not open as a record file or lacks records
    MasterDamaged,  // the master fails the check itself: nothing copied
};

struct BackupOutcome
{
    BackupProblem problem = BackupProblem::None;
    std::filesystem::path file;                   // the file the problem concerns
    std::string reason;                           // UTF-8
    std::uint64_t records = 0;                    // records of the master and its copy
    std::optional<std::filesystem::path> earlier; // where an earlier backup was moved

    bool made() const { return problem == BackupProblem::None; }
};

// The backup of a product file: the same path with the extension ".old".
std::filesystem::path BackupPath(const std::filesystem::path &dataFile);

// Copies `master` to `backup` as described above.
BackupOutcome MakeBackup(const std::filesystem::path &master, const std::filesystem::path &backup);

// Where an existing file is moved aside: "<path>.1", "<path>.2", … the first
// that does not exist.
std::filesystem::path FreeNumberedName(const std::filesystem::path &path);

struct RestoreOutcome
{
    bool done = false;
    std::string problem;        // UTF-8, when refused or failed
    std::uint64_t records = 0;  // records restored
    bool keptCurrent = false;   // the current master was copied to `kept`
};

// Puts `backup` back in place of `master` after copying the current master to
// `kept` (not over an existing `kept` unless `force`). The backup is read
// before anything is replaced, so `backup` may be `kept` itself (the two files
// change places). A master that is a symbolic link stays one: its target gets
// the backup. Refused while another holder has a lock on the master, when the
// master is not a regular file, when the backup is not a record file holding
// `recordLength`-byte records (0: any length), or when `kept` exists.
RestoreOutcome RestoreBackup(const std::filesystem::path &master, const std::filesystem::path &backup,
                             const std::filesystem::path &kept, int recordLength, bool force);

struct PruneOutcome
{
    bool done = false;
    std::string problem;                      // UTF-8, when refused or failed
    std::vector<std::filesystem::path> removed; // oldest first
};

// Removes older backup generations of `master`: of the files "<backup>.N"
// (N a whole number as Save writes it, without leading zeros; a higher
// number is a later generation) all but the `keep` latest. "<backup>" itself,
// the original of the last Save, always stays, as does every other file.
// Refused for a folder and while a Save or a restore holds the master.
PruneOutcome PruneBackups(const std::filesystem::path &master, std::size_t keep);

// A seam for tests: every write of the backup and restore copies goes through
// this function (nullptr: the system's write), like a failing device would.
using CopyWriteFunction = btr::CopyWrite;
void SetCopyWriteForTesting(CopyWriteFunction write);
// Likewise every sync of the folder that gets a new name (nullptr: fsync).
void SetFolderSyncForTesting(btr::FolderSync sync);

} // namespace mirvel
