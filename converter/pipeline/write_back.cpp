#include "write_back.h"

#include "master_records.h"

#include "common/scope_exit.h"
#include "common/sjis.h"
#include "common/whole_file.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/layouts.h"
#include "platform/file_names.h"
#include "platform/lock_wait.h"
#include "platform/record_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace mirvel {

namespace {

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
std::vector<std::pair<std::string, const std::vector<std::string> *>> codeLists(const WriteReport &report)
{
    return {{ToCp932("レコードが見つからないか他のプログラムが使用中の行"), &report.missing},
            {ToCp932("読み込み後に他のプログラムで住所が変更された行"), &report.changed},
            {ToCp932("新しい住所が欄に収まらない行"), &report.tooLong},
            {ToCp932("保存を中止したため書き込まなかった行"), &report.abortedCodes}};
}

// Writes every code a box cut short into `file` (CP932, one code a line under
// the heading of its kind). Returns why it could not, or nothing.
std::optional<std::string> writeCodeList(const std::filesystem::path &file, const WriteReport &report)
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
std::string savedText(const std::optional<std::filesystem::path> &backup, const BackupOutcome &made,
                      const WriteReport &report)
{
    std::string text =
        backup ? ToCp932("ファイル名「") + ShownPath(*backup) + ToCp932("」にオリジナルファイルをバックアップしました")
               : ToCp932("書き込みが必要な行がないため、オリジナルファイルは更新していません。バックアップも作成していません。");
    if (made.earlier)
        text += ToCp932("\n以前のバックアップはファイル名") + quoted(*made.earlier) + ToCp932("に移しました");
    // How many records changed, and how many of the listed rows did not (why follows);
    // a Save stopped by the disk says both in its own words below.
    if (backup && !report.stoppedAt) {
        text += ToCp932("\n\n") + std::to_string(report.written) + ToCp932(" 行を書き込みました");
        if (report.notWritten() > 0)
            text += ToCp932("。") + std::to_string(report.notWritten()) + ToCp932(" 行は書き込みませんでした (理由は次のとおり)");
    }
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

} // namespace

WriteBack::WriteBack(MainWindowPort &window, const ConversionSettings &settings, WorkDatabase &database,
                     const Registry &registry, RecordMessages &messages, AbortSwitch abort)
    : m_window(window)
    , m_settings(settings)
    , m_registry(registry)
    , m_abort(abort)
    , m_writer(window, settings, database, registry, messages, std::move(abort))
{
}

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
        m_backedUp = AnyRowChangesItsRecord(rows, m_settings, m_registry);
    }
    BackupOutcome made;
    if (m_backedUp) {
        // Another program that took the whole file (an exclusive lock, while
        // Save waited at its question) is asked about as in the write-back:
        // wait for it a bounded time, Abort answered within a second.
        WriteReport waited;
        RecordWriter::ForeignLockWait wait;
        {
            m_abort.clear();
            m_window.setActionEnabled(WindowAction::Abort, true);
            const ScopeExit noAbort([&] { m_window.setActionEnabled(WindowAction::Abort, false); });
            for (;;) {
                {
                    const btr::LockWaitLimit shortWaits(kCallLockWait);
                    made = MakeBackup(*dataFile, backup);
                }
                if (made.problem != BackupProblem::MasterBusy || !m_writer.waitForForeignLock(wait, rowCount, waited))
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

    const WriteReport report = m_writer.write(rows, m_backedUp);
    if (!m_backedUp)
        m_window.appendLine(ToCp932("■書き込みが必要な行はありませんでした (バックアップは作成していません)"));

    if (report.aborted == 0 && !report.stoppedAt)
        m_window.setActionEnabled(WindowAction::Save, false);
    std::string text = savedText(m_backedUp ? std::optional(backup) : std::nullopt, made, report);
    const auto lists = codeLists(report);
    std::filesystem::path listFile = *dataFile;
    listFile.replace_extension(".notwritten.txt");
    if (std::none_of(lists.begin(), lists.end(), [](const auto &l) { return l.second->size() > kCodesInABox; })) {
        // The box names every row this Save left: a list of an earlier Save
        // would name rows that are written now.
        std::error_code ignored;
        std::filesystem::remove(listFile, ignored);
    } else {
        // The box names a few of each kind; the log and a file hold them all.
        for (const auto &[heading, codes] : lists)
            if (!codes->empty())
                m_window.appendLine(ToCp932("▲") + heading + ": " + joinedCodes(*codes));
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
