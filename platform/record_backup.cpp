#include "record_backup.h"

#include "lock_wait.h"
#include "native_file.h"
#include "record_file_format.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirvel {
namespace {

namespace fs = std::filesystem;

// Record ids stay far below this byte of the lock file; the record manager's
// mark of an open write transaction is the byte at 2^62, so this is another.
constexpr std::int64_t kSaveHoldByte = (std::int64_t(1) << 62) + 16;

CopyWriteFunction g_write = nullptr;

std::string reasonOf(int error)
{
    return std::strerror(error);
}

fs::path withSuffix(const fs::path &path, const std::string &suffix)
{
    fs::path out = path;
    out += suffix;
    return out;
}

class Database
{
public:
    ~Database()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
    }
    int open(const fs::path &file, bool readOnly)
    {
        const int rc = sqlite3_open_v2(btr::SqlitePath(file).c_str(), &m_db,
                                       (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(m_db, 1);
            btr::WaitForLocksInShortSteps(m_db);
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        }
        return rc;
    }
    // The first column of the first row; SQLITE_ROW when there was one.
    int scalar(const char *sql, std::int64_t &value)
    {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW)
                value = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
        return rc;
    }
    int text(const char *sql, std::string &value)
    {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW && sqlite3_column_text(s, 0))
                value = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        }
        sqlite3_finalize(s);
        return rc;
    }
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    std::string message() const { return m_db ? sqlite3_errmsg(m_db) : "out of memory"; }

private:
    sqlite3 *m_db = nullptr;
};

bool busy(int rc)
{
    return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

// Reads the marks, the record length and the record count; in a transaction
// the caller began, the shared lock stays until it ends.
int readMarks(Database &db, RecordFileCheck &check)
{
    std::int64_t appId = 0, version = 0, length = 0, count = 0;
    int rc = db.scalar("PRAGMA application_id", appId);
    if (rc != SQLITE_ROW)
        return rc;
    if (appId != static_cast<std::int32_t>(btr::kApplicationId)) {
        check.problem = "not a record file";
        return SQLITE_NOTADB;
    }
    if ((rc = db.scalar("PRAGMA user_version", version)) != SQLITE_ROW)
        return rc;
    if (version != btr::kFormatVersion) {
        check.problem = "a record file of another format version (" + std::to_string(version) + ")";
        return SQLITE_NOTADB;
    }
    if ((rc = db.scalar("SELECT record_length FROM file_info", length)) != SQLITE_ROW
        || (rc = db.scalar("SELECT count(*) FROM records", count)) != SQLITE_ROW) {
        check.problem = "not a record file (" + db.message() + ")";
        return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    }
    check.recordLength = static_cast<int>(length);
    check.records = static_cast<std::uint64_t>(count);
    check.recordFile = true;
    return SQLITE_OK;
}

// The first line of a check's report, at most 200 bytes: a damaged file
// may give hundreds.
std::string firstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > 200)
        line = line.substr(0, 200) + "...";
    return line;
}

// Removes a file whose name this code gave it; a missing one is no failure.
void removeFile(const fs::path &file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

// Moves an existing `path` aside without ever replacing a file (a link and
// an unlink where there are links, so that it is never missing).
bool moveAside(const fs::path &path, fs::path &movedTo)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        movedTo = FreeNumberedName(path);
        switch (btr::GiveNewName(path, movedTo)) {
        case btr::NewNameResult::Done: removeFile(path); return true;
        case btr::NewNameResult::Exists: continue;
        case btr::NewNameResult::Failed: return false;
        }
    }
    return false;
}

} // namespace

void SetFolderSyncForTesting(btr::FolderSync sync)
{
    btr::SetFolderSync(sync);
}

void SetCopyWriteForTesting(CopyWriteFunction write)
{
    g_write = write;
}

MasterHold::MasterHold(const fs::path &master, Scope scope)
{
    const fs::path lockFile = withSuffix(master, ".lck");
    std::string reason;
    m_lockFile.fd = btr::OpenLockFileOf(master, lockFile, reason);
    if (m_lockFile.fd < 0) {
        m_problem = "the lock file " + lockFile.string() + " cannot be opened: " + reason;
        return;
    }
    const auto result = scope == Scope::Save ? btr::TryLockBytes(m_lockFile.fd, kSaveHoldByte, 1, reason)
                                             : btr::TryLockBytes(m_lockFile.fd, 0, 0, reason);
    m_held = result == btr::ByteLockResult::Taken;
    m_heldByOther = result == btr::ByteLockResult::HeldByOther;
    if (m_heldByOther)
        m_problem = "another program holds " + master.string();
    else if (!m_held)
        m_problem = "the lock file " + lockFile.string() + " cannot be locked: " + reason;
}

MasterHold::~MasterHold() = default; // closing the lock file drops the lock

RecordFileCheck CheckRecordFile(const fs::path &file)
{
    RecordFileCheck check;
    Database db;
    int rc = db.open(file, true);
    if (rc != SQLITE_OK) {
        check.problem = (rc & 0xFF) == SQLITE_CANTOPEN ? "cannot be opened" : db.message();
        return check;
    }
    rc = readMarks(db, check);
    if (rc != SQLITE_OK) {
        check.recordFile = false;
        if (check.problem.empty())
            check.problem = (rc & 0xFF) == SQLITE_NOTADB ? "not a record file" : db.message();
        return check;
    }
    std::string ok;
    if (db.text("PRAGMA quick_check", ok) != SQLITE_ROW || ok != "ok") {
        check.recordFile = false;
        check.problem = "damaged (" + firstLine(ok.empty() ? db.message() : ok) + ")";
    }
    return check;
}

fs::path BackupPath(const fs::path &dataFile)
{
    fs::path backup = dataFile;
    backup.replace_extension(".old");
    return backup;
}

fs::path FreeNumberedName(const fs::path &path)
{
    for (int n = 1;; ++n) {
        std::string suffix = ".";
        suffix += std::to_string(n);
        fs::path candidate = withSuffix(path, suffix);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
}

BackupOutcome MakeBackup(const fs::path &master, const fs::path &backup)
{
    BackupOutcome out;
    auto fail = [&out](BackupProblem problem, const fs::path &file, std::string reason) {
        out.problem = problem;
        out.file = file;
        out.reason = std::move(reason);
        return out;
    };
    std::error_code ec;
    if (!fs::is_regular_file(master, ec))
        return fail(BackupProblem::MasterMissing, master, reasonOf(ENOENT));

    // Read-write: the first read rolls back what a killed writer left.
    btr::OpenDescriptor source; // closed after the connection
    Database db;
    int rc = db.open(master, false);
    if (rc != SQLITE_OK)
        return fail(BackupProblem::MasterMissing, master, db.message());
    RecordFileCheck marks;
    if (db.exec("BEGIN") != SQLITE_OK)
        return fail(BackupProblem::Write, master, db.message());
    rc = readMarks(db, marks);
    if (busy(rc))
        return fail(BackupProblem::MasterBusy, master, db.message());
    if (rc != SQLITE_OK)
        return fail(BackupProblem::NotARecordFile, master, marks.problem.empty() ? db.message() : marks.problem);
    out.records = marks.records;

    // Under the shared lock: no commit can change the file while it is copied.
    const fs::path temporary = withSuffix(backup, ".tmp");
    fs::path failedFile;
    std::string reason;
    if (fs::exists(fs::symlink_status(backup, ec)) && !fs::is_regular_file(fs::symlink_status(backup, ec)))
        return fail(BackupProblem::Write, backup, reasonOf(fs::is_directory(backup, ec) ? EISDIR : EEXIST));
    if (!btr::CopyFlushed(master, temporary, source, g_write, failedFile, reason))
        return fail(BackupProblem::Write, failedFile, reason);
    const RecordFileCheck copy = CheckRecordFile(temporary);
    if (!copy.recordFile || copy.records != marks.records) {
        removeFile(temporary);
        // A copy that fails the check may be a true copy of a damaged master:
        // then the master is to blame, not the copy.
        std::string ok;
        if (!copy.recordFile && (db.text("PRAGMA quick_check", ok) != SQLITE_ROW || ok != "ok"))
            return fail(BackupProblem::MasterDamaged, master, firstLine(ok.empty() ? db.message() : ok));
        return fail(BackupProblem::CheckFailed, backup,
                    copy.recordFile ? "the copy holds " + std::to_string(copy.records) + " records, the file "
                                          + std::to_string(marks.records)
                                    : copy.problem);
    }
    if (fs::exists(fs::symlink_status(backup, ec))) {
        fs::path movedTo;
        if (!moveAside(backup, movedTo)) {
            removeFile(temporary);
            return fail(BackupProblem::Write, backup, "the earlier backup cannot be moved aside");
        }
        out.earlier = movedTo;
    }
    if (const std::string error = btr::ReplaceName(temporary, backup); !error.empty()) {
        removeFile(temporary);
        return fail(BackupProblem::Write, backup, error);
    }
    db.exec("COMMIT");
    return out;
}

RestoreOutcome RestoreBackup(const fs::path &given, const fs::path &backup, const fs::path &kept, int recordLength,
                             bool force)
{
    RestoreOutcome out;
    std::error_code ec;
    // A master reached through a symbolic link is restored in the link's
    // target: the link stays a link, and the file that programs read through
    // it is the one that gets the backup's records.
    fs::path master = given;
    if (fs::is_symlink(fs::symlink_status(given, ec))) {
        master = fs::canonical(given, ec);
        if (ec) {
            out.problem = given.string() + " is a symbolic link whose target cannot be reached (" + ec.message() + ")";
            return out;
        }
    }
    const fs::file_status status = fs::status(master, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        out.problem = master.string() + " is not a regular file";
        return out;
    }
    MasterHold hold(given, MasterHold::Scope::Whole);
    std::optional<MasterHold> targetHold;
    if (master != given && hold.held())
        targetHold.emplace(master, MasterHold::Scope::Whole);
    for (const MasterHold *h : {&hold, targetHold ? &*targetHold : nullptr}) {
        if (h && !h->held()) {
            out.problem = h->heldByOther() ? master.string() + " is in use by another program (a record lock or a Save)"
                                           : h->problem();
            return out;
        }
    }
    const RecordFileCheck check = CheckRecordFile(backup);
    if (!check.recordFile) {
        out.problem = "the backup " + backup.string() + " is " + check.problem;
        return out;
    }
    if (recordLength > 0 && check.recordLength != recordLength) {
        out.problem = "the backup " + backup.string() + " holds records of " + std::to_string(check.recordLength)
                      + " bytes, not " + std::to_string(recordLength);
        return out;
    }
    if (!force && fs::exists(fs::symlink_status(kept, ec))) {
        out.problem = kept.string() + " exists already (an earlier kept copy); --force replaces it";
        return out;
    }

    // The backup is read first, into a copy beside the master: the kept copy
    // of the current master may be the very file being restored from.
    fs::path failedFile;
    std::string reason;
    const fs::path temporary = withSuffix(master, ".tmp");
    {
        btr::OpenDescriptor source;
        if (!btr::CopyFlushed(backup, temporary, source, g_write, failedFile, reason)) {
            out.problem = failedFile.string() + ": " + reason;
            return out;
        }
    }
    if (fs::exists(master, ec)) {
        // The current master, rolled back to its last commit when a writer died.
        const fs::path keptTemporary = withSuffix(kept, ".tmp");
        btr::OpenDescriptor source; // closed after the connection
        Database db;
        RecordFileCheck marks;
        const bool recordFile = db.open(master, false) == SQLITE_OK && db.exec("BEGIN") == SQLITE_OK
                                && readMarks(db, marks) == SQLITE_OK;
        if (!btr::CopyFlushed(master, keptTemporary, source, g_write, failedFile, reason)
            || !(reason = btr::ReplaceName(keptTemporary, kept)).empty()) {
            if (failedFile.empty()) {
                failedFile = kept;
                removeFile(keptTemporary);
            }
            out.problem = failedFile.string() + ": " + reason;
            removeFile(temporary);
            return out;
        }
        if (recordFile)
            db.exec("COMMIT");
        out.keptCurrent = true;
    }

    // A journal of the replaced file must never be played into the restored one.
    removeFile(withSuffix(master, "-journal"));
    if (const std::string error = btr::ReplaceName(temporary, master); !error.empty()) {
        out.problem = master.string() + ": " + error;
        removeFile(temporary);
        return out;
    }
    out.records = check.records;
    out.done = true;
    return out;
}

PruneOutcome PruneBackups(const fs::path &master, std::size_t keep)
{
    PruneOutcome out;
    std::error_code kind;
    if (fs::is_directory(master, kind)) {
        out.problem = master.string() + " is a folder, not a record file: name the record file whose backups to prune";
        return out;
    }
    const MasterHold hold(master, MasterHold::Scope::Save);
    if (!hold.held()) {
        out.problem = hold.heldByOther() ? master.string() + " is being saved or restored by another program"
                                         : hold.problem();
        return out;
    }
    const fs::path backup = BackupPath(master);
    const std::string prefix = backup.filename().string() + ".";
    std::vector<std::pair<unsigned long long, fs::path>> generations;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(backup.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        // Only the names Save gives (FreeNumberedName: 1, 2, …): "01" or "0"
        // is a file of the user's that merely looks like one.
        const std::string number = name.substr(prefix.size());
        if (number.empty() || number.size() > 18 || number.front() == '0'
            || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        generations.emplace_back(std::stoull(number), entry.path());
    }
    if (ec) {
        out.problem = backup.parent_path().string() + ": " + ec.message();
        return out;
    }
    std::sort(generations.begin(), generations.end());
    const std::size_t remove = generations.size() > keep ? generations.size() - keep : 0;
    for (std::size_t i = 0; i < remove; ++i) {
        if (!fs::remove(generations[i].second, ec) || ec) {
            out.problem = generations[i].second.string() + ": " + (ec ? ec.message() : "not removed");
            return out;
        }
        out.removed.push_back(generations[i].second);
    }
    out.done = true;
    return out;
}

} // namespace mirvel
