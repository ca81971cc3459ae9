#include "write_back.h"

#include "master_records.h"

#include "common/error.h"
#include "common/first_failure.h"
#include "common/scope_exit.h"
#include "common/whole_file.h"
#include "common/sjis.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/layouts.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/lock_wait.h"
#include "platform/record_backup.h"
#include "platform/status_text.h"

#include <unordered_set>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <memory>
#include <system_error>
#include <utility>

namespace mirvel {

using Clock = std::chrono::steady_clock;

// The rows a write-back did not write, and why.
struct WriteBack::Report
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

// What the load stored for a row: the record's code and its address lines.
struct LoadedRow
{
    std::optional<std::string> code; // nothing when the work database lacks the row
    std::array<std::string, 3> lines;
};

namespace {

using Lines = MasterRecords::Lines;


std::string quoted(const std::filesystem::path &file)
{
    return ToCp932("「") + ShownPath(file) + ToCp932("」");
}

std::string joinedCodes(const std::vector<std::string> &codes)
{
    std::string text;
    for (std::size_t i = 0; i < codes.size(); ++i)
        text += (i ? ToCp932("、") : std::string()) + codes[i];
    return text;
}

// A box names at most this many codes of a kind: a list of thousands would
// run off the screen and hide the box's OK button. The whole list goes to the
// log and to a file beside the product file, which the box names.
constexpr std::size_t kCodesInABox = 10;

std::string shortCodes(const std::vector<std::string> &codes)
{
    if (codes.size() <= kCodesInABox)
        return joinedCodes(codes);
    const std::vector<std::string> first(codes.begin(), codes.begin() + kCodesInABox);
    return joinedCodes(first) + ToCp932("、ほか ") + std::to_string(codes.size() - kCodesInABox) + ToCp932(" 件");
}

// Why the backup was not made, for the error box.
std::string backupProblemText(const BackupOutcome &b)
{
    const std::string reason = Utf8ToCp932(b.reason);
    switch (b.problem) {
    case BackupProblem::MasterMissing:
        return ToCp932("対象データファイルが見つかりません。");
    case BackupProblem::NotARecordFile:
        return ToCp932("対象データファイル") + quoted(b.file) + ToCp932("はレコードファイルではありません (") + reason + ")";
    case BackupProblem::MasterBusy:
        return ToCp932("他のプログラムが対象データファイル") + quoted(b.file) + ToCp932("に書き込み中です (") + reason + ")";
    case BackupProblem::MasterDamaged:
        return ToCp932("対象データファイル") + quoted(b.file) + ToCp932("が壊れています (") + reason
               + ToCp932(")。\nバックアップから戻すか、製品側で修復してから、もう一度コンバートしてください。");
    case BackupProblem::CheckFailed:
        return ToCp932("作成したバックアップが元のファイルと一致しません: ") + reason;
    case BackupProblem::Write:
    case BackupProblem::None:
        break;
    }
    return quoted(b.file) + ": " + reason;
}

// The kinds of rows a write-back did not write, each with its heading.
template<typename Report>
std::vector<std::pair<std::string, const std::vector<std::string> *>> codeLists(const Report &report)
{
    return {{ToCp932("レコードが見つからないか他のプログラムが使用中の行"), &report.missing},
            {ToCp932("読み込み後に他のプログラムで住所が変更された行"), &report.changed},
            {ToCp932("新しい住所が欄に収まらない行"), &report.tooLong},
            {ToCp932("保存を中止したため書き込まなかった行"), &report.abortedCodes}};
}

// Writes every code a box cut short into `file` (CP932, one code a line under
// the heading of its kind). Returns why it could not, or nothing.
template<typename Report>
std::optional<std::string> writeCodeList(const std::filesystem::path &file, const Report &report)
{
    std::string text;
    for (const auto &[heading, codes] : codeLists(report)) {
        if (codes->empty())
            continue;
        text += heading + " (" + std::to_string(codes->size()) + ToCp932(" 件)") + "\r\n";
        for (const std::string &code : *codes)
            text += code + "\r\n";
        text += "\r\n";
    }
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (!out)
        return std::string(std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    const int cause = errno;
    if (std::fclose(out) != 0 || !written)
        return std::string(std::strerror(written ? errno : cause));
    return std::nullopt;
}

// Why the hold on the product file was not taken, for the error box.
std::string holdProblemText(const MasterHold &hold, const std::filesystem::path &dataFile)
{
    if (hold.heldByOther())
        return ToCp932("対象データファイル") + quoted(dataFile)
               + ToCp932("は他のプログラムが保存中のため、更新しませんでした。\nその保存が終わってから、もう一度保存してください。");
    return ToCp932("対象データファイル") + quoted(dataFile) + ToCp932("をロックできないため、更新しませんでした。\n")
           + Utf8ToCp932(hold.problem());
}

// The text of the box after the write-back: the backup and the rows not written.
template<typename Report>
std::string savedText(const std::optional<std::filesystem::path> &backup, const BackupOutcome &made,
                      const Report &report)
{
    std::string text =
        backup ? ToCp932("ファイル名「") + ShownPath(*backup) + ToCp932("」にオリジナルファイルをバックアップしました")
               : ToCp932("書き込みが必要な行がないため、オリジナルファイルは更新していません。バックアップも作成していません。");
    if (made.earlier)
        text += ToCp932("\n以前のバックアップはファイル名") + quoted(*made.earlier) + ToCp932("に移しました");
    if (!report.missing.empty()) {
        text += ToCp932("\n\n次の行はレコードが見つからないか他のプログラムが使用中のため、書き込みませんでした:\n");
        text += shortCodes(report.missing);
    }
    if (!report.changed.empty()) {
        text += ToCp932("\n\n次の行は読み込み後に他のプログラムで住所が変更されたため、書き込みませんでした:\n");
        text += shortCodes(report.changed);
    }
    if (!report.tooLong.empty()) {
        text += ToCp932("\n\n次の行は新しい住所が欄に収まらないため、書き込みませんでした:\n");
        text += shortCodes(report.tooLong);
    }
    if (report.aborted > 0) {
        text += ToCp932("\n\n保存を中止したため、") + std::to_string(report.aborted)
                + ToCp932(" 行を書き込みませんでした。もう一度保存すると残りの行を書き込みます。");
        if (!report.abortedCodes.empty())
            text += ToCp932("\n") + shortCodes(report.abortedCodes);
    }
    if (report.stoppedAt)
        text += ToCp932("\n\n") + *report.stoppedAt + ": " + report.stopReason + ToCp932("\n")
                + std::to_string(report.written) + ToCp932(" 行を書き込んだところで保存を止めました。残りの ")
                + std::to_string(report.left) + ToCp932(" 行は書き込んでいません。");
    return text;
}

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

// Whether a row of `rows` would change its record: the record's code as the
// load read it names a record whose lines differ from the row's and fit.
// Rows that would be left alone (their record gone, holding the lines of the
// row or of the record's last row already, a line too long) do not count; a
// file that cannot be read counts, as that is for the write-back to report.
bool anyRowChangesItsRecord(const std::vector<RowToWrite> &rows, const ConversionSettings &settings,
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

} // namespace

// What the batches of one write-back share.
struct WriteBack::Batch
{
    const std::vector<RowToWrite> &rows;
    const LoadedRows &loaded;
    MasterRecords &records;
    Report &report;
    FinalLines final;
    WrittenLines written;
    // The lines of the records written in the current batch before it, to
    // put back when the batch is undone (nothing: no entry before).
    std::vector<std::pair<std::string, std::optional<Lines>>> undo;
    Clock::time_point messagesRan;
};

WriteBack::WriteBack(MainWindowPort &window, const ConversionSettings &settings, WorkDatabase &database,
                     const Registry &registry, RecordMessages &messages)
    : m_window(window)
    , m_settings(settings)
    , m_database(database)
    , m_registry(registry)
    , m_messages(messages)
{
}

// Abort is answered within a second at every row, also while another program
// holds the whole file: no call of the record manager waits longer than this
// for its lock, and the window's messages run at least this often. The write-
// back itself waits on (the user's bounded wait), between calls.
constexpr auto kCallLockWait = std::chrono::milliseconds(250);
constexpr auto kMessagesEvery = std::chrono::milliseconds(250);

SaveOutcome WriteBack::save(const std::vector<RowToWrite> &rows)
{
    TBtrieve_torvi2 product(m_settings, m_registry);
    m_window.appendLine(ToCp932("□バックアップファイルの作成中..."));
    m_window.letMessagesRun();

    const std::size_t rowCount = rows.size();
    // Nothing to write, nothing to back up: a Save of an empty list makes no
    // backup generation.
    if (std::none_of(rows.begin(), rows.end(), [](const RowToWrite &r) { return r.custCode.has_value(); })) {
        m_window.replaceLastLine(ToCp932("■書き込む行はありません"));
        flags().resultsSaved = true;
        m_window.setActionEnabled(WindowAction::Save, false);
        m_window.showMessage(MessageKind::Information,
                             ToCp932("書き込む行がないため、オリジナルファイルは更新していません。バックアップも作成していません。"),
                             MessageButtons::Ok);
        return {SaveResult::Completed, 0};
    }
    if (m_settings.TargetData != CustomerMaster && m_settings.TargetData != AddressMaster) {
        m_window.showMessage(MessageKind::Confirmation, ToCp932("データの種類が有効ではありません。"), MessageButtons::Ok);
        return {SaveResult::Failed, rowCount};
    }
    product.GetDataDirectory(); // raises for a value of the wrong type, as the record classes will

    // Nothing is written without a checked backup: the write-back cannot be undone otherwise.
    const std::string dataFileText = DataFilePath(m_settings, m_registry);
    const auto dataFile = ChosenDataFile(m_settings, m_registry);
    auto refuse = [&](const std::string &logLine, const std::string &text) {
        m_window.replaceLastLine(logLine);
        m_window.showMessage(MessageKind::Error, text, MessageButtons::Ok);
        return SaveOutcome{SaveResult::Failed, rowCount};
    };
    const std::string notUpdated = ToCp932("を作成できないため、オリジナルファイルは更新しませんでした。\n");
    if (!dataFile)
        return refuse(ToCp932("▲バックアップファイルを作成できません"),
                      ToCp932("バックアップファイル「") + dataFileText + ToCp932("」") + notUpdated
                          + ToCp932("対象データファイルが見つかりません。"));
    const std::filesystem::path backup = BackupPath(*dataFile);

    // One Save of a file at a time, from the backup to the last row.
    MasterHold hold(*dataFile, MasterHold::Scope::Save);
    if (!hold.held())
        return refuse(hold.heldByOther() ? ToCp932("▲他のプログラムが保存中です") : ToCp932("▲ロックファイルを使えません"),
                      holdProblemText(hold, *dataFile));

    // A Save that would write no row (an earlier Save wrote them all) makes
    // no backup generation. Its rows are still gone through, without writing,
    // so that those that cannot be written are named.
    {
        const btr::LockWaitLimit shortWaits(kCallLockWait); // a held file is the backup's to ask about
        m_backedUp = anyRowChangesItsRecord(rows, m_settings, m_registry);
    }
    BackupOutcome made;
    if (m_backedUp) {
        // Another program that took the whole file (an exclusive lock, while
        // Save waited at its question) is asked about as in the write-back:
        // wait for it a bounded time, Abort answered within a second.
        Report waited;
        ForeignLockWait wait;
        {
            flags().abortRequested = false;
            m_window.setActionEnabled(WindowAction::Abort, true);
            const ScopeExit noAbort([&] { m_window.setActionEnabled(WindowAction::Abort, false); });
            for (;;) {
                {
                    const btr::LockWaitLimit shortWaits(kCallLockWait);
                    made = MakeBackup(*dataFile, backup);
                }
                if (made.problem != BackupProblem::MasterBusy || !waitForForeignLock(wait, rowCount, waited))
                    break;
            }
        }
        if (waited.aborted > 0) {
            m_window.replaceLastLine(ToCp932("▲保存を中止しました (バックアップの作成前)"));
            m_window.showMessage(MessageKind::Information,
                                 ToCp932("保存を中止しました。バックアップは作成しておらず、オリジナルファイルは更新していません。"),
                                 MessageButtons::Ok);
            return {SaveResult::Aborted, rowCount};
        }
        if (waited.stoppedAt)
            return refuse(ToCp932("▲バックアップファイルを作成できません"),
                          ToCp932("バックアップファイル") + quoted(backup) + notUpdated + *waited.stoppedAt + ": "
                              + waited.stopReason);
        if (!made.made())
            return refuse(ToCp932("▲バックアップファイルを作成できません"),
                          ToCp932("バックアップファイル") + quoted(backup) + notUpdated + backupProblemText(made));
        m_window.replaceLastLine(ToCp932("■バックアップファイルの作成完了"));
    } else {
        m_window.replaceLastLine(ToCp932("■バックアップは作成しません (書き込みが必要な行はありません)"));
    }

    const Report report = writeRows(rows);
    if (!m_backedUp)
        m_window.appendLine(ToCp932("■書き込みが必要な行はありませんでした (バックアップは作成していません)"));

    if (report.aborted == 0 && !report.stoppedAt) {
        flags().resultsSaved = true;
        m_window.setActionEnabled(WindowAction::Save, false);
    }
    std::string text = savedText(m_backedUp ? std::optional(backup) : std::nullopt, made, report);
    const auto lists = codeLists(report);
    if (std::any_of(lists.begin(), lists.end(), [](const auto &l) { return l.second->size() > kCodesInABox; })) {
        // The box names a few of each kind; the log and a file hold them all.
        for (const auto &[heading, codes] : lists)
            if (!codes->empty())
                m_window.appendLine(ToCp932("▲") + heading + ": " + joinedCodes(*codes));
        std::filesystem::path listFile = *dataFile;
        listFile.replace_extension(".notwritten.txt");
        if (const auto problem = writeCodeList(listFile, report))
            text += ToCp932("\n\n書き込まなかった行の一覧はログにあります (ファイル") + quoted(listFile)
                    + ToCp932("には書けませんでした: ") + Utf8ToCp932(*problem) + ")";
        else
            text += ToCp932("\n\n書き込まなかった行の一覧はファイル") + quoted(listFile) + ToCp932("にあります。");
    }
    m_window.showMessage(report.stoppedAt ? MessageKind::Error : MessageKind::Information, text, MessageButtons::Ok);
    if (report.stoppedAt)
        return {SaveResult::Failed, report.notWritten()};
    return {report.aborted > 0 ? SaveResult::Aborted : SaveResult::Completed, report.notWritten()};
}

// Rows go into the record file in transactions of a quarter of a second (at
// most kBatchRows rows): one synced commit for many records instead of one a
// record. A kill or a power loss undoes at most the transaction being
// written, and every record stays whole, either as read or as written.
constexpr auto kBatchTime = std::chrono::milliseconds(250);
constexpr std::size_t kBatchRows = 500;

// Between connecting and disconnecting; says which rows it did not write and why.
WriteBack::Report WriteBack::writeRows(const std::vector<RowToWrite> &rows)
{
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
        flags().abortRequested = false;
        m_window.setActionEnabled(WindowAction::Abort, true);
        m_window.letMessagesRun();
        messages.hold();
        const ScopeExit opened([&] { messages.release(!locked()); });
        records = std::make_unique<MasterRecords>(m_settings, m_registry, messages);
    });

    Report report;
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
void WriteBack::writeEach(const std::vector<RowToWrite> &rows, const LoadedRows &loaded, MasterRecords &records,
                          Report &report)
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
        const Report before = report;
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
        const Report stopped = report;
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
bool WriteBack::waitForForeignLock(ForeignLockWait &wait, std::size_t rowsLeft, Report &report)
{
    m_window.letMessagesRun();
    if (flags().abortRequested) {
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
    if (wait.time.left() == Clock::duration::zero()) {
        report.stoppedAt = shownFile();
        report.stopReason = ToCp932("他のプログラムがロックしています (") + std::to_string(m_lockWait.count())
                            + ToCp932(" 秒待ちました)");
        report.left = rowsLeft;
        return false;
    }
    if (!OtherProgramWait::pause(m_window,
                                 ToCp932("□データの更新処理中... (他のプログラムがロック中のため待っています)"))) {
        report.aborted = rowsLeft;
        return false;
    }
    return true;
}

// The rows from `i` on, in one transaction, until the batch is full, Abort,
// or a row that ends the write-back; then the commit. `i` ends after the
// last row taken.
WriteBack::BatchEnd WriteBack::writeBatch(Batch &batch, std::size_t &i, int &commitStatus)
{
    const auto &rows = batch.rows;
    Report &report = batch.report;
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
        if (flags().abortRequested) {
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
            writeRow(records, loaded, wanted, batch.final.at(*row.custCode), batch.written, m_backedUp);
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

std::string WriteBack::shownFile() const
{
    const auto dataFile = ChosenDataFile(m_settings, m_registry);
    return ToCp932("対象データファイル") + (dataFile ? quoted(*dataFile) : std::string());
}

std::string WriteBack::foreignLockQuestion() const
{
    return shownFile() + ToCp932("は他のプログラムがロックしているため、書き込めません。\n待ちますか？\n(はい: 最大 ")
           + std::to_string(m_lockWait.count()) + ToCp932(" 秒待って続けます。いいえ: 保存を中止します)");
}

// The counts of the rows not written, into the log.
void WriteBack::logNotWritten(const Report &report)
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

std::optional<std::filesystem::path> WriteBack::restorableBackup() const
{
    try {
        const auto dataFile = ChosenDataFile(m_settings, m_registry);
        std::error_code ec;
        if (dataFile && std::filesystem::is_regular_file(BackupPath(*dataFile), ec))
            return BackupPath(*dataFile);
    } catch (const std::exception &) {
        // a registry that cannot name the file: nothing to restore
    }
    return std::nullopt;
}

bool WriteBack::restoreBackup()
{
    const auto dataFile = ChosenDataFile(m_settings, m_registry);
    const auto backup = restorableBackup();
    if (!dataFile || !backup) {
        m_window.showMessage(MessageKind::Information, ToCp932("バックアップファイルがありません。"), MessageButtons::Ok);
        return false;
    }
    std::filesystem::path kept = *dataFile;
    kept.replace_extension(".new");
    std::error_code ec;
    if (std::filesystem::exists(kept, ec))
        kept = FreeNumberedName(kept);
    if (!Confirm(m_window, ToCp932("対象データファイル") + quoted(*dataFile) + ToCp932("をバックアップ") + quoted(*backup)
                               + ToCp932("の内容に戻します。\n今のファイルは") + quoted(kept)
                               + ToCp932("に残します。\nよろしいですか？")))
        return false;
    const int recordLength = m_settings.TargetData == AddressMaster ? AdrmLayout().recordLength : KokmLayout().recordLength;
    const RestoreOutcome outcome = RestoreBackup(*dataFile, *backup, kept, recordLength, false);
    if (!outcome.done) {
        m_window.appendLine(ToCp932("▲バックアップから戻せませんでした"));
        m_window.showMessage(MessageKind::Error,
                             ToCp932("対象データファイル") + quoted(*dataFile) + ToCp932("を戻せませんでした。\n")
                                 + Utf8ToCp932(outcome.problem),
                             MessageButtons::Ok);
        return false;
    }
    m_window.appendLine(ToCp932("■バックアップから戻しました: ") + std::to_string(outcome.records) + ToCp932(" 件"));
    std::string text = ToCp932("対象データファイル") + quoted(*dataFile) + ToCp932("をバックアップ") + quoted(*backup) + ToCp932("から戻しました。");
    if (outcome.keptCurrent)
        text += ToCp932("\n戻す前のファイルは") + quoted(kept) + ToCp932("にあります。");
    m_window.showMessage(MessageKind::Information, text, MessageButtons::Ok);
    return true;
}

} // namespace mirvel
