#include "converter_work.h"

#include "work_database_candidates.h"

#include "common/error.h"
#include "common/first_failure.h"
#include "common/scope_exit.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/productdata/Adrm.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/Kokm.h"
#include "converter/productdata/layouts.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/record_backup.h"

#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <system_error>

namespace mirvel {
namespace {

std::optional<std::filesystem::path> nativeDataFile(const std::string &cp932Path)
{
    if (cp932Path.empty())
        return std::nullopt;
    return NativePath(cp932Path);
}

std::string shownPath(const std::filesystem::path &path)
{
    if (auto cp932 = Cp932Path(path))
        return *cp932;
    return path.string();
}

Date toDate(std::chrono::year_month_day d)
{
    return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day()))};
}

// Whole non-negative decimal number, or nothing.
std::optional<std::int64_t> custCodeOf(const std::string &caption)
{
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(caption.data(), caption.data() + caption.size(), n);
    if (caption.empty() || ec != std::errc() || end != caption.data() + caption.size() || n < 0)
        return std::nullopt;
    return n;
}

std::string addressLine3(const TKokm &k)
{
    return k.GetAddress();
}

std::string addressLine3(const TAdrm &)
{
    return {}; // the address master has two lines
}

// Every record of the product file into the work database, numbered from 0 in
// key order, and into the in-memory copy the searches use. `fileRead` says,
// from the first read on, whether the file could be read (an empty one included).
template<typename File>
void loadRecords(File &file, bool &fileRead, WorkDatabase &database, WorkDatabaseCandidates &candidates,
                 MainWindowPort &window)
{
    static const std::string counting = ToCp932("□対象データの読み込み... ");
    static const std::string unit = ToCp932(" 件");
    std::int64_t n = 0;
    file.PrepareKey(0);
    file.SetLockMode(0);
    file.GetRecord(TBtrieve::GetFirst);
    fileRead = file.Status == 0 || file.Status == btr::StatusEndOfFile;
    while (file.Status == 0) {
        const std::string city = file.GetCity();
        const std::string town = file.GetTown();
        const std::string address = addressLine3(file);
        database.InsertCustomer(n, file.GetCode(), file.GetName(), city, town, address);
        candidates.mirrorLoadedRow(city, town, address);
        ++n;
        window.replaceLastLogLine(counting + std::to_string(n) + unit);
        window.letMessagesRun();
        file.GetRecord(TBtrieve::GetNext);
    }
}

} // namespace

ConverterWork::ConverterWork(MainWindowPort &window, ConversionSettings &settings, WorkDatabase &database,
                             const Registry &registry, ConversionDataSource conversionData)
    : m_window(window)
    , m_settings(settings)
    , m_database(database)
    , m_registry(registry)
    , m_conversionData(std::move(conversionData))
{
}

bool ConverterWork::confirmAbort()
{
    static const std::string question = ToCp932("中断しますか?");
    return Confirm(m_window, question);
}

void ConverterWork::showConfirmation(const std::string &text)
{
    try {
        m_window.showMessage(MessageKind::Confirmation, text, MessageButtons::Ok);
    } catch (...) {
        // Record files report from their destructors: a failing window must not end the program.
    }
}

bool ConverterWork::openConfirmed()
{
    // A registry that cannot give the path raises before anything changed.
    const auto file = nativeDataFile(DataFilePath(m_settings, m_registry));
    ClearResultList(m_window);
    std::error_code ec;
    if (file && std::filesystem::is_regular_file(*file, ec)) {
        m_window.setActionEnabled(WindowAction::Load, true);
        m_window.setActionEnabled(WindowAction::Convert, true);
        m_window.appendLogLine(ToCp932("■開始ボタンをクリックしてコンバートを開始してください"));
        flags().resultsSaved = true;
        return true;
    }
    m_window.appendLogLine(ToCp932("▲対象データファイルが見つかりません"));
    m_window.showMessage(MessageKind::Error, ToCp932("対象データファイルが見つかりません。"), MessageButtons::Ok);
    return false;
}

void ConverterWork::load(WorkDatabaseCandidates &candidates)
{
    m_window.setBusy(true);
    flags().loadingRecords = true;
    m_productFileRead = false;
    std::unique_ptr<TKokm> kokm;
    std::unique_ptr<TAdrm> adrm;
    FirstFailure failure;

    // Once the transaction has begun, the clean-up runs in every case: what
    // was inserted before an error is committed and stays.
    bool started = false;
    failure.run([&] {
        m_database.StartTransaction();
        started = true;
        m_window.appendLogLine(ToCp932("□対象データの読み込み..."));
        m_window.letMessagesRun();
        m_database.ClearCustomers();
        m_database.PrepareInsert();

        kokm = std::make_unique<TKokm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
        adrm = std::make_unique<TAdrm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));

        if (m_settings.TargetData == CustomerMaster)
            loadRecords(*kokm, m_productFileRead, m_database, candidates, m_window);
        else if (m_settings.TargetData == AddressMaster)
            loadRecords(*adrm, m_productFileRead, m_database, candidates, m_window);
    });

    m_trimmedRecords = m_database.trimmedRecords();
    if (started) {
        failure.run([&] { m_database.Commit(); });
        failure.run([&] {
            m_window.replaceLastLogLine(ToCp932("■データの読み込み完了"));
            m_window.appendLogLine(ToCp932("■コンバートの準備が完了しました。"));
        });
    }
    flags().loadingRecords = false;
    kokm.reset();
    adrm.reset();
    m_window.setBusy(false);
    failure.rethrow();
}

void ConverterWork::convert()
{
    m_window.setLogText(ToCp932("□データベースに接続中..."));
    m_window.letMessagesRun();
    m_database.Connect();
    m_window.replaceLastLogLine(ToCp932("■データベース接続完了"));

    m_busy = true;
    m_ambiguousTownsLine.clear();
    m_ambiguousTownCodes.clear();
    WorkDatabaseCandidates candidates(m_database, *this);
    flags().abortRequested = false;
    FirstFailure failure;
    failure.run([&] { ClearResultList(m_window); });
    m_window.setActionEnabled(WindowAction::Load, false);
    m_window.setActionEnabled(WindowAction::Abort, true);
    m_window.setActionEnabled(WindowAction::Convert, false);
    flags().resultsSaved = false;

    failure.run([&] {
        failure.rethrow(); // the list could not be cleared: the run stops here
        m_window.setActionEnabled(WindowAction::Abort, false);
        load(candidates);
        m_window.setActionEnabled(WindowAction::Abort, true);
        flags().analysisStopped = false;
        if (m_searchShortcut)
            candidates.enableShortcut();

        m_window.appendLogLine(ToCp932("□変換データ読み込み中..."));
        m_window.letMessagesRun();
        const std::vector<std::string> lines = ReadConversionLines(m_conversionData.file, m_conversionData.key);
        m_window.replaceLastLogLine(ToCp932("■変換データ読み込み完了"));

        m_window.appendLogLine(ToCp932("□データ解析を開始します..."));
        m_window.appendLogLine(ToCp932("□検索中..."));
        m_window.letMessagesRun();
        const AnalysisSettings analysis{m_settings.DefaultPrefecture, toDate(m_settings.FirstDate),
                                        toDate(m_settings.LastDate)};
        RunAnalysis(lines, analysis, candidates, *this);
    });
    m_searchCounts = {candidates.searchesSkipped(), candidates.searchesNarrowed(), candidates.searchesRun()};

    failure.run([&] { finalSteps(); });
    m_busy = false;
    failure.rethrow();
}

void ConverterWork::finalSteps()
{
    FirstFailure failure;
    m_window.removeLastLogLine();
    m_window.replaceLastLogLine(flags().abortRequested ? ToCp932("■データ解析を中止しました") : ToCp932("■データ解析完了"));
    failure.run([&] {
        if (m_database.InTransaction())
            m_database.Commit();
    });
    flags().analysisStopped = true;
    m_window.appendLogLine(ToCp932("□データベース切断..."));
    m_window.repaintLog();
    failure.run([&] {
        m_database.Disconnect();
        m_window.replaceLastLogLine(ToCp932("■データベース切断完了"));
    });
    m_window.setActionEnabled(WindowAction::Load, true);
    m_window.setActionEnabled(WindowAction::Abort, false);
    m_window.setActionEnabled(WindowAction::Save, m_window.resultRowCount() > 0);
    m_window.setActionEnabled(WindowAction::Convert, true);
    if (!m_ambiguousTownsLine.empty())
        m_window.appendLogLine(m_ambiguousTownsLine);
    m_window.letMessagesRun();
    failure.rethrow();
}

struct ConverterWork::WriteBackReport
{
    std::vector<std::string> missing; // record gone or locked, in list order
    std::size_t locked = 0;           // of them: held by another program
    std::vector<std::string> changed; // changed by another program since the load
    std::size_t failed = 0;           // the update failed (shown row by row)
    std::size_t aborted = 0;          // rows left when Abort ended the write-back

    std::size_t notWritten() const { return missing.size() + changed.size() + failed + aborted; }
};

// What the write-back holds open: both record files, as the load opens them
// (it writes into the one of the kind of data), and the look-up of the lines
// the load stored.
struct ConverterWork::WriteBackFiles
{
    SqlStatement &lookup;
    std::unique_ptr<TKokm> kokm;
    std::unique_ptr<TAdrm> adrm;
};

namespace {

std::string joinedCodes(const std::vector<std::string> &codes)
{
    std::string text;
    for (std::size_t i = 0; i < codes.size(); ++i)
        text += (i ? ToCp932("、") : std::string()) + codes[i];
    return text;
}

std::string quoted(const std::filesystem::path &file)
{
    return ToCp932("「") + shownPath(file) + ToCp932("」");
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
    case BackupProblem::CheckFailed:
        return ToCp932("作成したバックアップが元のファイルと一致しません: ") + reason;
    case BackupProblem::Write:
    case BackupProblem::None:
        break;
    }
    return quoted(b.file) + ": " + reason;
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

bool lockStatus(int status)
{
    return status == btr::StatusRecordLocked || status == btr::StatusFileLocked;
}

// The three address lines of a row or a record; the address master has two.
using AddressLines = std::array<std::string, 3>;

std::string stored(const std::string &text)
{
    return std::string(WorkDatabase::StoredText(text));
}

// A record's lines as the load would have stored them, to compare with what it stored.
AddressLines storedLines(const TKokm &k)
{
    return {stored(k.GetCity()), stored(k.GetTown()), stored(k.GetAddress())};
}

AddressLines storedLines(const TAdrm &a)
{
    return {stored(a.GetCity()), stored(a.GetTown()), ""};
}

void setLines(TKokm &k, const AddressLines &lines)
{
    k.SetCity(lines[0]);
    k.SetTown(lines[1]);
    k.SetAddress(lines[2]);
}

void setLines(TAdrm &a, const AddressLines &lines)
{
    a.SetCity(lines[0]);
    a.SetTown(lines[1]);
}

// What the load stored for a row: the record's code and its address lines.
struct LoadedRow
{
    std::optional<std::string> code; // nothing when the work database lacks the row
    AddressLines lines;
};

void prepareLoadedRowLookup(SqlStatement &lookup)
{
    lookup.clearLines();
    lookup.addLine("SELECT CODE, O_CITY, O_TOWN, O_ADDRESS FROM CUSTOMERS WHERE");
    lookup.addLine("  CUSTCODE = :CUSTCODE");
    lookup.prepare();
}

LoadedRow loadedRow(SqlStatement &lookup, std::int64_t custCode)
{
    LoadedRow loaded;
    lookup.setInteger("CUSTCODE", custCode);
    lookup.execute();
    if (lookup.next()) {
        loaded.code = lookup.text(0);
        for (int f = 0; f < 3; ++f)
            loaded.lines[static_cast<std::size_t>(f)] = lookup.isNull(f + 1) ? std::string() : lookup.text(f + 1);
    }
    lookup.close();
    return loaded;
}

// What this Save wrote into each record, by code: a record that holds it was
// not changed by anyone else (two rows may change one record).
using WrittenLines = std::map<std::string, AddressLines>;

enum class RowWrite {
    Written, // or it already held the row's lines
    Missing, // no such record, or the work database lacks the row
    Locked,  // another program holds the record
    Changed, // another program changed the address since the load
    Failed,
};

struct RowWriteResult
{
    RowWrite outcome = RowWrite::Written;
    std::string recordCode; // the record's code, for the error box of a failed update
};

// One row into its record, under the record's lock.
template<typename File>
RowWriteResult writeRow(File &file, const LoadedRow &loaded, const AddressLines &wanted, WrittenLines &written)
{
    const auto &code = loaded.code;
    file.SetCode(code.value_or(std::string()));
    file.PrepareKey(0);
    file.SetLockMode(1);
    file.GetRecord(TBtrieve::GetEqual);
    if (file.Status != 0 || !code)
        return {code && lockStatus(file.Status) ? RowWrite::Locked : RowWrite::Missing, {}};
    // Under the record's lock: has another program changed the address since
    // the load? Compared as the load stored it.
    const AddressLines now = storedLines(file);
    const auto mine = written.find(*code);
    const AddressLines &expected = mine != written.end() ? mine->second : loaded.lines;
    if (now != expected) {
        setLines(file, wanted);
        if (storedLines(file) != now) {
            file.Execute(TBtrieve::Unlock);
            return {RowWrite::Changed, {}};
        }
        // It already holds this row's lines (a Save that was aborted): nothing to do.
    }
    setLines(file, wanted);
    const int status = file.WriteRecord();
    if (status == 0) {
        written[*code] = storedLines(file);
        return {RowWrite::Written, {}};
    }
    if (lockStatus(status))
        return {RowWrite::Locked, {}};
    return {RowWrite::Failed, file.GetCode()};
}

} // namespace

SaveOutcome ConverterWork::save()
{
    if (!Confirm(m_window, ToCp932("オリジナルファイルを更新します\nよろしいですか？")))
        return {SaveResult::Declined, 0};
    m_busy = true;
    const ScopeExit notBusy([&] { m_busy = false; });

    TBtrieve_torvi2 product(m_settings, m_registry);
    m_window.appendLogLine(ToCp932("□バックアップファイルの作成中..."));
    m_window.letMessagesRun();

    const std::size_t rowCount = m_window.resultRowCount();
    if (m_settings.TargetData != CustomerMaster && m_settings.TargetData != AddressMaster) {
        m_window.showMessage(MessageKind::Confirmation, ToCp932("データの種類が有効ではありません。"), MessageButtons::Ok);
        return {SaveResult::Failed, rowCount};
    }
    product.GetDataDirectory(); // raises for a value of the wrong type, as the record classes will

    // Nothing is written without a checked backup: the write-back cannot be undone otherwise.
    const std::string dataFileText = DataFilePath(m_settings, m_registry);
    const auto dataFile = nativeDataFile(dataFileText);
    auto refuse = [&](const std::string &logLine, const std::string &text) {
        m_window.replaceLastLogLine(logLine);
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
        return refuse(ToCp932("▲他のプログラムが保存中です"), holdProblemText(hold, *dataFile));

    const BackupOutcome made = MakeBackup(*dataFile, backup);
    if (!made.made())
        return refuse(ToCp932("▲バックアップファイルを作成できません"),
                      ToCp932("バックアップファイル") + quoted(backup) + notUpdated + backupProblemText(made));
    m_window.replaceLastLogLine(ToCp932("■バックアップファイルの作成完了"));

    const WriteBackReport report = writeBack();

    if (report.aborted == 0) {
        flags().resultsSaved = true;
        m_window.setActionEnabled(WindowAction::Save, false);
    }
    m_window.showMessage(MessageKind::Information, savedText(backup, made, report), MessageButtons::Ok);
    return {report.aborted > 0 ? SaveResult::Aborted : SaveResult::Completed, report.notWritten()};
}

std::string ConverterWork::savedText(const std::filesystem::path &backup, const BackupOutcome &made,
                                     const WriteBackReport &report)
{
    std::string text = ToCp932("ファイル名「") + shownPath(backup) + ToCp932("」にオリジナルファイルをバックアップしました");
    if (made.earlier)
        text += ToCp932("\n以前のバックアップはファイル名") + quoted(*made.earlier) + ToCp932("に移しました");
    if (!report.missing.empty()) {
        text += ToCp932("\n\n次の行はレコードが見つからないか他のプログラムが使用中のため、書き込みませんでした:\n");
        text += joinedCodes(report.missing);
    }
    if (!report.changed.empty()) {
        text += ToCp932("\n\n次の行は読み込み後に他のプログラムで住所が変更されたため、書き込みませんでした:\n");
        text += joinedCodes(report.changed);
    }
    if (report.aborted > 0)
        text += ToCp932("\n\n保存を中止したため、") + std::to_string(report.aborted)
                + ToCp932(" 行を書き込みませんでした。もう一度保存すると残りの行を書き込みます。");
    return text;
}

ConverterWork::WriteBackReport ConverterWork::writeBack()
{
    const ScopeExit idle([&] {
        m_window.setBusy(false);
        m_window.setActionEnabled(WindowAction::Abort, false);
    });
    m_window.setBusy(true);
    m_window.setLogText(ToCp932("□データベースに接続中..."));
    m_window.letMessagesRun();
    m_database.Connect();
    m_window.replaceLastLogLine(ToCp932("■データベース接続完了"));

    WriteBackFiles files{m_database.statement(), nullptr, nullptr};
    m_database.openOrLeaveClosed([&] { openWriteBack(files); });

    WriteBackReport report;
    FirstFailure failure;
    failure.run([&] { writeRows(files, report); });
    failure.run([&] { m_database.Commit(); });
    m_window.appendLogLine(ToCp932("□データベース切断..."));
    m_window.repaintLog();
    failure.run([&] {
        m_database.Disconnect();
        m_window.replaceLastLogLine(ToCp932("■データベース切断完了"));
    });
    files.kokm.reset();
    files.adrm.reset();
    m_window.replaceLastLogLine(ToCp932("■データの更新処理完了"));
    logNotWritten(report);
    failure.rethrow();
    return report;
}

void ConverterWork::openWriteBack(WriteBackFiles &files)
{
    m_database.StartTransaction();
    m_window.appendLogLine(ToCp932("□データの更新処理中..."));
    flags().abortRequested = false;
    m_window.setActionEnabled(WindowAction::Abort, true);
    m_window.letMessagesRun();
    prepareLoadedRowLookup(files.lookup);
    files.kokm = std::make_unique<TKokm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
    files.adrm = std::make_unique<TAdrm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
}

void ConverterWork::writeRows(WriteBackFiles &files, WriteBackReport &report)
{
    const bool customers = m_settings.TargetData == CustomerMaster;
    const std::string writeError = customers ? ToCp932("書き込みエラー 顧客コード") : ToCp932("書き込みエラー 住所コード");
    WrittenLines written;
    const std::size_t rowCount = m_window.resultRowCount();
    for (std::size_t i = 0; i < rowCount; ++i) {
        // Abort (Ctrl-C) ends the write-back between two rows.
        if (i % 16 == 15)
            m_window.letMessagesRun();
        if (flags().abortRequested) {
            report.aborted = rowCount - i;
            break;
        }
        const ResultRow &row = m_window.resultRow(i);
        const auto custCode = custCodeOf(row.caption);
        if (!custCode)
            continue;
        const LoadedRow loaded = loadedRow(files.lookup, *custCode);
        const AddressLines wanted{row.subItems[ResultRow::NewLine1], row.subItems[ResultRow::NewLine2],
                                  customers ? row.subItems[ResultRow::NewLine3] : std::string()};
        const RowWriteResult result = customers ? writeRow(*files.kokm, loaded, wanted, written)
                                                : writeRow(*files.adrm, loaded, wanted, written);
        switch (result.outcome) {
        case RowWrite::Written:
            break;
        case RowWrite::Missing:
            report.missing.push_back(loaded.code ? *loaded.code : row.caption);
            break;
        case RowWrite::Locked:
            report.missing.push_back(*loaded.code);
            ++report.locked;
            break;
        case RowWrite::Changed:
            report.changed.push_back(*loaded.code);
            break;
        case RowWrite::Failed:
            ++report.failed;
            m_window.showMessage(MessageKind::Error, writeError + result.recordCode, MessageButtons::Ok);
            break;
        }
    }
}

void ConverterWork::logNotWritten(const WriteBackReport &report)
{
    if (report.aborted > 0)
        m_window.appendLogLine(ToCp932("▲保存を中止しました: 残り ") + std::to_string(report.aborted) + ToCp932(" 件"));
    if (!report.changed.empty())
        m_window.appendLogLine(ToCp932("▲読み込み後に変更された行: ") + std::to_string(report.changed.size()) + ToCp932(" 件"));
    if (report.locked > 0)
        m_window.appendLogLine(ToCp932("▲他のプログラムが使用中の行: ") + std::to_string(report.locked) + ToCp932(" 件"));
    if (report.notWritten() > 0)
        m_window.appendLogLine(ToCp932("▲書き込めなかった行: ") + std::to_string(report.notWritten()) + ToCp932(" 件"));
}

std::optional<std::filesystem::path> ConverterWork::restorableBackup() const
{
    try {
        const auto dataFile = nativeDataFile(DataFilePath(m_settings, m_registry));
        std::error_code ec;
        if (dataFile && std::filesystem::is_regular_file(BackupPath(*dataFile), ec))
            return BackupPath(*dataFile);
    } catch (const std::exception &) {
        // a registry that cannot name the file: nothing to restore
    }
    return std::nullopt;
}

bool ConverterWork::restoreBackup()
{
    const auto dataFile = nativeDataFile(DataFilePath(m_settings, m_registry));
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
        m_window.appendLogLine(ToCp932("▲バックアップから戻せませんでした"));
        m_window.showMessage(MessageKind::Error,
                             ToCp932("対象データファイル") + quoted(*dataFile) + ToCp932("を戻せませんでした。\n")
                                 + Utf8ToCp932(outcome.problem),
                             MessageButtons::Ok);
        return false;
    }
    m_window.appendLogLine(ToCp932("■バックアップから戻しました: ") + std::to_string(outcome.records) + ToCp932(" 件"));
    std::string text = ToCp932("対象データファイル") + quoted(*dataFile) + ToCp932("をバックアップ") + quoted(*backup) + ToCp932("から戻しました。");
    if (outcome.keptCurrent)
        text += ToCp932("\n戻す前のファイルは") + quoted(kept) + ToCp932("にあります。");
    m_window.showMessage(MessageKind::Information, text, MessageButtons::Ok);
    return true;
}

bool ConverterWork::closeQuery()
{
    if (!flags().analysisStopped) {
        if (!confirmAbort())
            return false;
        flags().analysisStopped = true;
        return true;
    }
    if (flags().loadingRecords) {
        m_window.showMessage(MessageKind::Confirmation, ToCp932("データ取り込み中は終了できません"), MessageButtons::Ok);
        return false;
    }
    if (m_window.resultRowCount() == 0 || flags().resultsSaved)
        return true;
    switch (m_window.showMessage(MessageKind::Confirmation, ToCp932("コンバート結果を元のファイルに反映しますか？"),
                                 MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes:
        return saveBeforeClose();
    case MessageAnswer::No:
        return true;
    default:
        return false;
    }
}

bool ConverterWork::saveBeforeClose()
{
    // Closes only when Save went through or was declined: after a failed or
    // aborted Save the list is still needed.
    try {
        const SaveResult result = save().result;
        return result == SaveResult::Completed || result == SaveResult::Declined;
    } catch (const std::exception &e) {
        m_window.showMessage(MessageKind::Error, e.what(), MessageButtons::Ok);
        return false;
    }
}

void ConverterWork::clearAtClose()
{
    m_database.ClearAtClose(*this);
}

} // namespace mirvel
