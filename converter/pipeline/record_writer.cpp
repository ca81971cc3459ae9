#include "record_writer.h"

#include "master_records.h"

#include "common/first_failure.h"
#include "common/scope_exit.h"
#include "common/sjis.h"
#include "common/whole_file.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/lock_wait.h"
#include "platform/status_text.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace mirvel {

using Clock = std::chrono::steady_clock;

// What the load stored for a row: the record's code and its address lines.
struct LoadedRow
{
    std::optional<std::string> code; // nothing when the work database lacks the row
    std::array<std::string, 3> lines;
};

namespace {

using Lines = MasterRecords::Lines;

// A record's lines as the load would have stored them, to compare with what it stored.
Lines storedLines(const MasterRecords &records)
{
    Lines lines = records.lines();
    for (std::string &line : lines)
        line = std::string(WorkDatabase::StoredText(line));
    return lines;
}


// What the load stored for the rows to write, by CUSTCODE, read in one pass
// over the table (one look-up a row would cost more than the write itself).
using LoadedRows = std::unordered_map<std::int64_t, LoadedRow>;

LoadedRows readLoadedRows(SqlStatement &query, const std::vector<RowToWrite> &rows)
{
    LoadedRows loaded;
    for (const RowToWrite &row : rows)
        if (row.custCode)
            loaded.emplace(*row.custCode, LoadedRow{});
    query.clearLines();
    query.addLine("SELECT CUSTCODE, CODE, O_CITY, O_TOWN, O_ADDRESS FROM CUSTOMERS");
    query.prepare();
    query.execute();
    while (query.next()) {
        const auto it = loaded.find(query.integer(0));
        if (it == loaded.end())
            continue;
        it->second.code = query.text(1);
        for (int f = 0; f < 3; ++f)
            it->second.lines[static_cast<std::size_t>(f)] = query.isNull(f + 2) ? std::string() : query.text(f + 2);
    }
    query.close();
    return loaded;
}

// What this Save wrote into each record, by code: a record that holds it was
// not changed by anyone else (two rows may change one record).
using WrittenLines = std::map<std::string, Lines>;

enum class RowWrite {
    Written, // or it already held the row's lines
    Missing, // no such record, or the work database lacks the row
    Locked,  // another program holds the record
    Changed, // another program changed the address since the load
    TooLong, // a new line longer than its field: nothing of the row is written
    Failed,  // the update failed: the file cannot take writes
};

struct RowWriteResult
{
    RowWrite outcome = RowWrite::Written;
    int status = 0; // of the failed Get or update
};

// A row's new lines as its record takes them (the address master has no third line).
Lines wantedLines(const RowToWrite &row, bool customers)
{
    Lines wanted = row.newLines;
    if (!customers)
        wanted[2].clear();
    return wanted;
}

// The lines each record is to hold when the Save is done, by its work-database
// row: those of its last row in the list (the rows of one record follow a
// chain of rules, each from the lines the one before left).
using FinalLines = std::unordered_map<std::int64_t, Lines>;

FinalLines finalLinesOf(const std::vector<RowToWrite> &rows, bool customers)
{
    FinalLines final;
    for (const RowToWrite &row : rows)
        if (row.custCode)
            final[*row.custCode] = wantedLines(row, customers);
    return final;
}

// One row into its record, under the record's lock. Only the lines that the
// row changes are set: the others keep their bytes exactly as read (also a
// last byte that the work database could not store).
RowWriteResult writeRow(MasterRecords &records, const LoadedRow &loaded, const Lines &wanted, const Lines &final,
                        WrittenLines &written, bool mayWrite)
{
    TBtrieve_torvi2 &file = records.file();
    const auto &code = loaded.code;
    records.setCode(code.value_or(std::string()));
    file.PrepareKey(0);
    file.SetLockMode(1);
    file.GetRecord(TBtrieve::GetEqual);
    if (file.Status != 0 || !code)
        return {code && IsLockStatus(file.Status) ? RowWrite::Locked : RowWrite::Missing, file.Status};
    const Lines now = storedLines(records);
    // It holds what this Save leaves it at already (an earlier Save of the
    // list wrote it, the later rows of its chain too): nothing to write.
    if (now == final) {
        file.Execute(TBtrieve::Unlock);
        written[*code] = now;
        return {RowWrite::Written};
    }
    bool changes = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == now[i])
            continue;
        if (wanted[i].size() > records.lineCapacity(i)) {
            file.Execute(TBtrieve::Unlock);
            return {RowWrite::TooLong};
        }
        records.setLine(i, wanted[i]);
        changes = true;
    }
    // Under the record's lock: has another program changed the address since
    // the load? Compared as the load stored it.
    const auto mine = written.find(*code);
    const Lines &expected = mine != written.end() ? mine->second : loaded.lines;
    // Without a backup nothing is written: a record that needs its lines
    // again was changed by another program since Save looked at it.
    if (now != expected || !mayWrite) {
        if (changes) {
            file.Execute(TBtrieve::Unlock);
            return {RowWrite::Changed};
        }
        // It already holds this row's lines (a Save that was aborted).
    }
    if (!changes) {
        file.Execute(TBtrieve::Unlock);
        written[*code] = now;
        return {RowWrite::Written};
    }
    const int status = file.WriteRecord();
    if (status == 0) {
        written[*code] = storedLines(records);
        return {RowWrite::Written};
    }
    if (IsLockStatus(status))
        return {RowWrite::Locked, status};
    return {RowWrite::Failed, status};
}

// Messages of the record files that nobody is shown: the look before the
// backup leaves every complaint about the files to the write-back.
class UnshownMessages : public RecordMessages
{
public:
    void showConfirmation(const std::string &) override {}
};

// The record files' messages in the write-back, held while the files open or
// close: a master that another program's lock keeps from opening is asked
// about once (whether to wait), not also reported as an open that failed and,
// at the end, a close that failed.
class HeldMessages : public RecordMessages
{
public:
    explicit HeldMessages(RecordMessages &to)
        : m_to(to)
    {
    }
    void showConfirmation(const std::string &text) override
    {
        if (m_holding)
            m_held.push_back(text);
        else
            m_to.showConfirmation(text);
    }
    void hold() { m_holding = true; }
    // Shows what was held, or drops it.
    void release(bool show)
    {
        m_holding = false;
        for (const std::string &text : std::exchange(m_held, {}))
            if (show)
                m_to.showConfirmation(text);
    }

private:
    RecordMessages &m_to;
    bool m_holding = false;
    std::vector<std::string> m_held;
};

} // namespace

bool AnyRowChangesItsRecord(const std::vector<RowToWrite> &rows, const ConversionSettings &settings,
                            const Registry &registry)
{
    UnshownMessages quiet;
    MasterRecords records(settings, registry, quiet);
    if (records.openStatus() != 0)
        return true;
    TBtrieve_torvi2 &file = records.file();
    const FinalLines final = finalLinesOf(rows, records.customers());
    for (const RowToWrite &row : rows) {
        if (!row.custCode)
            continue;
        if (!row.loadedCode)
            return true;
        records.setCode(*row.loadedCode);
        file.PrepareKey(0);
        file.SetLockMode(0);
        file.GetRecord(TBtrieve::GetEqual);
        if (file.Status == btr::StatusKeyNotFound)
            continue;
        if (file.Status != 0)
            return true;
        const Lines now = storedLines(records);
        if (now == final.at(*row.custCode))
            continue;
        const Lines wanted = wantedLines(row, records.customers());
        bool differs = false, fits = true;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (wanted[i] == now[i])
                continue;
            differs = true;
            fits = fits && wanted[i].size() <= records.lineCapacity(i);
        }
        if (differs && fits)
            return true;
    }
    return false;
}

// What the batches of one write-back share.
struct RecordWriter::Batch
{
    const std::vector<RowToWrite> &rows;
    const LoadedRows &loaded;
    MasterRecords &records;
    WriteReport &report;
    FinalLines final;
    WrittenLines written;
    // The lines of the records written in the current batch before it, to
    // put back when the batch is undone (nothing: no entry before).
    std::vector<std::pair<std::string, std::optional<Lines>>> undo;
    Clock::time_point messagesRan;
};

// The window's messages run at least this often while rows are written, so
// that Abort is answered within a second (kCallLockWait bounds each call).
constexpr auto kMessagesEvery = std::chrono::milliseconds(250);

RecordWriter::RecordWriter(MainWindowPort &window, const ConversionSettings &settings, WorkDatabase &database,
                           const Registry &registry, RecordMessages &messages, AbortSwitch abort)
    : m_window(window)
    , m_settings(settings)
    , m_database(database)
    , m_registry(registry)
    , m_messages(messages)
    , m_abort(std::move(abort))
{
}

// Rows go into the record file in transactions of a quarter of a second (at
// most kBatchRows rows): one synced commit for many records instead of one a
// record. A kill or a power loss undoes at most the transaction being
// written, and every record stays whole, either as read or as written.
constexpr auto kBatchTime = std::chrono::milliseconds(250);
constexpr std::size_t kBatchRows = 500;

WriteReport RecordWriter::write(const std::vector<RowToWrite> &rows, bool mayWrite)
{
    m_mayWrite = mayWrite;
    const btr::LockWaitLimit shortWaits(kCallLockWait);
    const ScopeExit idle([&] {
        m_window.setBusy(false);
        m_window.setActionEnabled(WindowAction::Abort, false);
    });
    m_window.setBusy(true);
    m_window.startAnew(ToCp932("□データベースに接続中..."));
    m_window.letMessagesRun();
    m_database.Connect();
    m_window.replaceLastLine(ToCp932("■データベース接続完了"));

    // The opening steps: the transaction, the look-up, the record files.
    SqlStatement &query = m_database.statement();
    HeldMessages messages(m_messages);
    std::unique_ptr<MasterRecords> records;
    const auto locked = [&] { return records && records->openStatus() == btr::StatusFileLocked; };
    m_database.openOrLeaveClosed([&] {
        m_database.StartTransaction();
        m_window.appendLine(ToCp932("□データの更新処理中..."));
        m_abort.clear();
        m_window.setActionEnabled(WindowAction::Abort, true);
        m_window.letMessagesRun();
        messages.hold();
        const ScopeExit opened([&] { messages.release(!locked()); });
        records = std::make_unique<MasterRecords>(m_settings, m_registry, messages);
    });

    WriteReport report;
    FirstFailure failure;
    failure.run([&] { writeEach(rows, readLoadedRows(query, rows), *records, report); });
    // Abort leaves the rows from where it came on: name them, as the rows
    // not written for other reasons are named, each record once (the rows of
    // chained rules share it).
    std::unordered_set<std::string> named;
    for (std::size_t k = rows.size() - std::min(report.aborted, rows.size()); k < rows.size(); ++k) {
        const std::string &code = rows[k].loadedCode ? *rows[k].loadedCode : rows[k].shownCode;
        if (named.insert(code).second)
            report.abortedCodes.push_back(code);
    }
    failure.run([&] { m_database.Commit(); });
    m_window.appendLine(ToCp932("□データベース切断..."));
    m_window.repaintLog();
    failure.run([&] {
        m_database.Disconnect();
        m_window.replaceLastLine(ToCp932("■データベース切断完了"));
    });
    messages.hold();
    const bool neverOpened = locked();
    records.reset();
    messages.release(!neverOpened);
    // An aborted write-back did not complete: its line never says so.
    m_window.replaceLastLine(report.aborted > 0 ? ToCp932("■データの更新処理を中止しました")
                                                : ToCp932("■データの更新処理完了"));
    logNotWritten(report);
    failure.rethrow();
    return report;
}

// Each row into its record, batch after batch, until Abort. A batch that meets
// another program's lock on the whole file is undone and written again once
// the lock has gone (the user is asked once whether to wait, and the wait is
// bounded); a batch that cannot be committed for another cause stops the
// write-back with one message.
void RecordWriter::writeEach(const std::vector<RowToWrite> &rows, const LoadedRows &loaded, MasterRecords &records,
                          WriteReport &report)
{
    ForeignLockWait wait;
    // A file that another program holds exclusively does not even open.
    while (records.openStatus() == btr::StatusFileLocked) {
        if (!waitForForeignLock(wait, rows.size(), report))
            return;
        records.reopen();
    }
    Batch batch{rows, loaded, records, report, finalLinesOf(rows, records.customers()), {}, {}, Clock::now()};
    std::size_t i = 0;
    while (i < rows.size()) {
        const std::size_t start = i;
        const WriteReport before = report;
        batch.undo.clear();
        int commitStatus = 0;
        const BatchEnd end = writeBatch(batch, i, commitStatus);
        if (end == BatchEnd::Committed) {
            if (wait.time.begun())
                m_window.replaceLastLine(ToCp932("□データの更新処理中..."));
            wait.time.end();
            continue;
        }
        if (end == BatchEnd::Aborted || end == BatchEnd::Stopped)
            return;
        // Nothing of the batch was kept: the report and the lines written go
        // back to its start.
        const WriteReport stopped = report;
        report = before;
        for (auto it = batch.undo.rbegin(); it != batch.undo.rend(); ++it) {
            if (it->second)
                batch.written[it->first] = *it->second;
            else
                batch.written.erase(it->first);
        }
        i = start;
        if (end == BatchEnd::CommitFailed) {
            report.stoppedAt = stopped.stoppedAt ? stopped.stoppedAt : shownFile();
            report.stopReason = stopped.stoppedAt ? stopped.stopReason : btr::StatusText(commitStatus);
            report.left = rows.size() - start;
            return;
        }
        // Another program holds the whole file (a reader or writer of its own).
        if (!waitForForeignLock(wait, rows.size() - start, report))
            return;
        batch.messagesRan = Clock::now();
    }
}

// Abort pressed meanwhile (also while the record manager waited) ends the
// write-back here; else the user is asked once whether to wait, and the wait
// is bounded. False when the write-back ends, with the `rowsLeft` last rows
// in the report.
bool RecordWriter::waitForForeignLock(ForeignLockWait &wait, std::size_t rowsLeft, WriteReport &report)
{
    m_window.letMessagesRun();
    if (m_abort.requested()) {
        report.aborted = rowsLeft;
        return false;
    }
    if (!wait.asked) {
        wait.asked = true;
        if (m_window.showMessage(MessageKind::Confirmation, foreignLockQuestion(), MessageButtons::YesNo)
            != MessageAnswer::Yes) {
            report.aborted = rowsLeft;
            return false;
        }
    }
    wait.time.begin(m_lockWait);
    if (wait.time.left() == OtherProgramWait::Clock::duration::zero()) {
        report.stoppedAt = shownFile();
        report.stopReason = ToCp932("他のプログラムがロックしています (") + std::to_string(m_lockWait.count())
                            + ToCp932(" 秒待ちました)");
        report.left = rowsLeft;
        return false;
    }
    m_window.replaceLastLine(ToCp932("□データの更新処理中... (他のプログラムがロック中のため待っています)"));
    m_window.letMessagesRun();
    if (m_abort.requested()) {
        report.aborted = rowsLeft;
        return false;
    }
    return true;
}

// The rows from `i` on, in one transaction, until the batch is full, Abort,
// or a row that ends the write-back; then the commit. `i` ends after the
// last row taken.
RecordWriter::BatchEnd RecordWriter::writeBatch(Batch &batch, std::size_t &i, int &commitStatus)
{
    const auto &rows = batch.rows;
    WriteReport &report = batch.report;
    MasterRecords &records = batch.records;
    TBtrieve_torvi2 &file = records.file();
    const std::string writeError =
        records.customers() ? ToCp932("書き込みエラー 顧客コード") : ToCp932("書き込みエラー 住所コード");
    const auto began = Clock::now();
    const bool transaction = file.Execute(TBtrieve::BeginTransaction) == 0;
    std::size_t pending = 0;
    BatchEnd end = BatchEnd::Committed;
    for (; i < rows.size(); ++i) {
        // Abort (Ctrl-C) ends the write-back between two rows; slow rows let
        // the window answer at each row.
        if (i % 16 == 15 || Clock::now() - batch.messagesRan > kMessagesEvery) {
            m_window.letMessagesRun();
            batch.messagesRan = Clock::now();
        }
        if (m_abort.requested()) {
            report.aborted = rows.size() - i;
            end = BatchEnd::Aborted;
            break;
        }
        const RowToWrite &row = rows[i];
        if (!row.custCode)
            continue;
        const LoadedRow &loaded = batch.loaded.at(*row.custCode);
        // Another run may have loaded the shared work database since this
        // run's load: its row then names another record.
        if (row.loadedCode && loaded.code != row.loadedCode) {
            report.changed.push_back(*row.loadedCode);
            continue;
        }
        // A record goes from the lines the load read straight to those of its
        // last row: the first row of a chain writes them, the later ones find
        // them there. A Save cut short (Abort, a kill) then leaves no record
        // at a chain's middle step, whose lines a later run would convert
        // from as they were wrapped there, not as one Save wraps them.
        const Lines &wanted = batch.final.at(*row.custCode);
        std::optional<Lines> before;
        if (loaded.code)
            if (const auto it = batch.written.find(*loaded.code); it != batch.written.end())
                before = it->second;
        const auto started = Clock::now();
        const std::uint64_t runOut = btr::LockWaitsRunOut();
        const RowWriteResult result =
            writeRow(records, loaded, wanted, batch.final.at(*row.custCode), batch.written, m_mayWrite);
        // The record manager waited in vain for another program's lock on the
        // whole file (not a record lock or its own writer mark, which fail at
        // once; the platform's record manager is only known by its wait).
        if (result.outcome == RowWrite::Locked && result.status == btr::StatusFileLocked
            && (btr::LockWaitsRunOut() != runOut || Clock::now() - started >= std::chrono::milliseconds(500))) {
            if (transaction)
                file.Execute(TBtrieve::AbortTransaction);
            return BatchEnd::ForeignLock;
        }
        switch (result.outcome) {
        case RowWrite::Written:
            ++pending;
            batch.undo.emplace_back(*loaded.code, std::move(before));
            break;
        case RowWrite::Missing:
            report.missing.push_back(loaded.code ? *loaded.code : row.shownCode);
            break;
        case RowWrite::Locked:
            report.missing.push_back(*loaded.code);
            ++report.locked;
            break;
        case RowWrite::Changed:
            report.changed.push_back(*loaded.code);
            break;
        case RowWrite::TooLong:
            report.tooLong.push_back(*loaded.code);
            break;
        case RowWrite::Failed:
            // A file that fails one update (disk full, I/O error) fails the
            // next ones for the same cause: stop here, with one message.
            report.stoppedAt = writeError + *loaded.code;
            report.stopReason = btr::StatusText(result.status);
            report.left = rows.size() - i;
            end = BatchEnd::Stopped;
            break;
        }
        if (end != BatchEnd::Committed)
            break;
        if (pending >= kBatchRows || Clock::now() - began >= kBatchTime) {
            ++i;
            break;
        }
    }
    commitStatus = transaction ? file.Execute(TBtrieve::EndTransaction) : 0;
    if (commitStatus == 0) {
        report.written += pending;
        return end;
    }
    // A batch that Abort ended and another program's lock kept from its
    // commit is undone like any other; the write-back then ends for Abort.
    return commitStatus == btr::StatusFileLocked && (end == BatchEnd::Committed || end == BatchEnd::Aborted)
               ? BatchEnd::ForeignLock
               : BatchEnd::CommitFailed;
}

std::string RecordWriter::shownFile() const
{
    const auto dataFile = ChosenDataFile(m_settings, m_registry);
    return ToCp932("対象データファイル") + (dataFile ? ToCp932("「") + ShownPath(*dataFile) + ToCp932("」") : std::string());
}

std::string RecordWriter::foreignLockQuestion() const
{
    return shownFile() + ToCp932("は他のプログラムがロックしているため、書き込めません。\n待ちますか？\n(はい: 最大 ")
           + std::to_string(m_lockWait.count()) + ToCp932(" 秒待って続けます。いいえ: 保存を中止します)");
}

// The counts of the rows not written, into the log.
void RecordWriter::logNotWritten(const WriteReport &report)
{
    if (report.aborted > 0)
        m_window.appendLine(ToCp932("▲保存を中止しました: 残り ") + std::to_string(report.aborted) + ToCp932(" 件"));
    if (!report.changed.empty())
        m_window.appendLine(ToCp932("▲読み込み後に変更された行: ") + std::to_string(report.changed.size()) + ToCp932(" 件"));
    if (report.locked > 0)
        m_window.appendLine(ToCp932("▲他のプログラムが使用中の行: ") + std::to_string(report.locked) + ToCp932(" 件"));
    if (!report.tooLong.empty())
        m_window.appendLine(ToCp932("▲欄に収まらない行: ") + std::to_string(report.tooLong.size()) + ToCp932(" 件"));
    if (report.stoppedAt)
        m_window.appendLine(ToCp932("▲書き込みエラーのため保存を止めました: ") + report.stopReason);
    if (report.notWritten() > 0)
        m_window.appendLine(ToCp932("▲書き込めなかった行: ") + std::to_string(report.notWritten()) + ToCp932(" 件"));
}

} // namespace mirvel
