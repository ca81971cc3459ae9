#include "converter_work.h"

#include "master_records.h"
#include "record_load.h"
#include "run_rows.h"

#include "common/error.h"
#include "common/whole_file.h"
#include "common/first_failure.h"
#include "common/scope_exit.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/postal_review.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/layouts.h"
#include "platform/btrcall.h"
#include "platform/file_names.h"
#include "platform/lock_wait.h"
#include "platform/run_lock.h"
#include "platform/status_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_set>

namespace mirvel {
namespace {

Date toDate(std::chrono::year_month_day d)
{
    return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day()))};
}

// The bytes each address line's field holds in the chosen master (TKokm's
// fields 5 to 7, TAdrm's 2 and 3: the address master has no third line).
LineWidths addressLineWidths(int targetData)
{
    auto width = [](const RecordLayout &layout, std::size_t field) {
        return static_cast<std::size_t>(layout.fields.at(field).length);
    };
    if (targetData == AddressMaster)
        return {width(AdrmLayout(), 2), width(AdrmLayout(), 3), 0};
    return {width(KokmLayout(), 5), width(KokmLayout(), 6), width(KokmLayout(), 7)};
}

// Why a product file cannot be used whatever the record manager says: a path
// longer than the record manager takes, or not a regular file.
std::optional<std::string> unusablePathText(const std::optional<std::filesystem::path> &dataFile)
{
    if (!dataFile)
        return std::nullopt;
    const std::string path = ShownPath(*dataFile);
    if (path.size() > TBtrieve::kMaxPathLength)
        return ToCp932("パスが長すぎます (") + std::to_string(path.size()) + ToCp932(" バイト。レコードファイルのパスは ")
               + std::to_string(TBtrieve::kMaxPathLength) + ToCp932(" バイトまでです)");
    std::error_code ec;
    if (std::filesystem::exists(*dataFile, ec) && !std::filesystem::is_regular_file(*dataFile, ec))
        return ToCp932("通常のファイルではありません (フォルダーや装置は読み込めません)");
    return std::nullopt;
}

// Why the product file could not be read (on), for the log and the error.
std::string readProblemText(int status, const std::optional<std::filesystem::path> &dataFile,
                            std::chrono::seconds lockWait)
{
    if (auto unusable = unusablePathText(dataFile))
        return *unusable;
    if (IsLockStatus(status))
        return ToCp932("他のプログラムがロックしています (") + std::to_string(lockWait.count())
               + ToCp932(" 秒待ちました)");
    return btr::StatusText(status);
}

std::string shownFile(const std::optional<std::filesystem::path> &dataFile)
{
    return ToCp932("対象データファイル「") + (dataFile ? ShownPath(*dataFile) : std::string())
           + ToCp932("」");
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

ConverterWork::~ConverterWork() = default;

bool ConverterWork::confirmAbort()
{
    if (m_abortConfirmed)
        return true;
    static const std::string question = ToCp932("中断しますか?");
    m_abortConfirmed = Confirm(m_window, question);
    return m_abortConfirmed;
}

void ConverterWork::showConfirmation(const std::string &text)
{
    try {
        m_window.showMessage(MessageKind::Confirmation, text, MessageButtons::Ok);
    } catch (...) {
        // Record files report from their destructors: a failing window must not end the program.
    }
}

void ConverterWork::clearResults()
{
    const ScopeExit disableSave([&] { m_window.setActionEnabled(WindowAction::Save, false); });
    m_results.clear();
}

bool ConverterWork::openConfirmed()
{
    // A registry that cannot give the path raises before anything changed.
    const auto file = ChosenDataFile(m_settings, m_registry);
    clearResults();
    std::error_code ec;
    if (const auto unusable = unusablePathText(file)) {
        m_window.appendLine(ToCp932("▲") + shownFile(file) + ToCp932("は使えません"));
        m_window.showMessage(MessageKind::Error, shownFile(file) + ToCp932("は使えません: ") + *unusable, MessageButtons::Ok);
        return false;
    }
    if (file && std::filesystem::is_regular_file(*file, ec)) {
        m_window.setActionEnabled(WindowAction::Load, true);
        m_window.setActionEnabled(WindowAction::Convert, true);
        m_window.appendLine(ToCp932("■開始ボタンをクリックしてコンバートを開始してください"));
        flags().resultsSaved = true;
        return true;
    }
    m_window.appendLine(ToCp932("▲対象データファイルが見つかりません"));
    // Where it was looked for: the file, or the registry that names no folder.
    const std::string_view key = DataDirectoryKey(m_settings, m_registry);
    const std::string where = file ? ToCp932("探した場所: ") + ShownPath(*file)
                                   : ToCp932("データフォルダーが設定されていません (") + m_registry.location()
                                         + ToCp932(" の ") + std::string(key) + "\\DDF)";
    const std::string notFound = ToCp932("対象データファイルが見つかりません。") + "\n" + where;
    if (!m_chooseFolder) {
        m_window.showMessage(MessageKind::Error, notFound, MessageButtons::Ok);
        return false;
    }
    if (m_window.showMessage(MessageKind::Confirmation, notFound + ToCp932("\n\nデータフォルダーを選びますか?"),
                             MessageButtons::YesNo)
            != MessageAnswer::Yes
        || !m_chooseFolder(key))
        return false;
    return openConfirmed();
}

void ConverterWork::load(RunRows &rows)
{
    // Opening and closing a master that another program holds answer Abort
    // as soon as reading does (LoadRecords).
    const btr::LockWaitLimit shortWaits(kLoadCallLockWait);
    m_window.setBusy(true);
    flags().loadingRecords = true;
    m_productFileRead = false;
    m_loadEndedEarly = false;
    m_loadAborted = false;
    m_readProblem.clear();
    std::unique_ptr<MasterRecords> records;
    FirstFailure failure;

    bool started = false;
    failure.run([&] {
        m_window.appendLine(ToCp932("□対象データの読み込み..."));
        started = true;
        m_window.letMessagesRun();

        records = std::make_unique<MasterRecords>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
        m_loadedKeys.clear();
        if (records->chosen()) {
            const int end = LoadRecords(*records, {rows, m_loadedKeys}, m_window, m_loadLockWait, m_runTimes,
                                        m_productFileRead);
            if (end == kLoadAborted) {
                // Part of the file only: the run converts nothing of it.
                m_loadAborted = true;
                m_productFileRead = false;
                m_window.replaceLastLine(ToCp932("▲対象データの読み込みを中止しました (") + std::to_string(m_loadedKeys.size())
                                         + ToCp932(" 件目まで)"));
            } else if (end != btr::StatusEndOfFile) {
                stopAtLoadProblem(records->openStatus() != 0 ? records->openStatus() : end);
            }
        }
    });

    m_trimmedRecords = rows.trimmedRecords();
    if (started) {
        failure.run([&] {
            if (m_loadEndedEarly || m_loadAborted)
                return; // its own line says how far it got

            m_window.replaceLastLine(ToCp932("■データの読み込み完了"));
            m_window.appendLine(ToCp932("■コンバートの準備が完了しました。"));
        });
    }
    flags().loadingRecords = false;
    records.reset();
    m_window.setBusy(false);
    failure.rethrow();
}

void ConverterWork::stopAtLoadProblem(int status)
{
    const auto dataFile = ChosenDataFile(m_settings, m_registry);
    const std::string why = readProblemText(status, dataFile, m_loadLockWait);
    const std::string file = shownFile(dataFile);
    m_readProblem = file + ": " + why;
    // Nothing read for want of a file: the record classes said so, the run finds nothing.
    if (!m_productFileRead && !IsLockStatus(status))
        return;
    // Part of the file, or a lock that outlasted the wait: the run must not go
    // on as if the file were read.
    m_productFileRead = false;
    m_loadEndedEarly = true;
    const std::string count = std::to_string(m_loadedKeys.size());
    m_window.replaceLastLine(ToCp932("▲対象データの読み込みが ") + count + ToCp932(" 件目の後で止まりました: ") + why);
    throw Error(file + ToCp932("の読み込みが ") + count + ToCp932(" 件目の後で止まりました: ") + why
                + ToCp932("\n一部だけのデータではコンバートしません。何も一覧に載せていません。"));
}

bool ConverterWork::takeRunLock()
{
    if (m_runLock && m_runLock->held())
        return true;
    const std::filesystem::path file = m_database.databaseFile();
    std::error_code ec;
    // A server's database may live on another machine: only a file that this
    // machine sees can be locked here.
    if (!m_database.server().empty() && !std::filesystem::exists(file, ec))
        return true;
    m_runLock = std::make_unique<RunLock>(file);
    if (m_runLock->held())
        return true;
    const std::string shown = ToCp932("作業データベース「") + ShownPath(file) + ToCp932("」");
    m_runBlockedByOther = m_runLock->heldByOther();
    m_runBlocked = m_runLock->heldByOther()
                       ? shown + ToCp932("は他のコンバートが使用中です: ") + Utf8ToCp932(m_runLock->holder())
                             + ToCp932("\nそのコンバートの画面を閉じてから、もう一度実行してください。")
                       : shown + ToCp932("をロックできません: ") + Utf8ToCp932(m_runLock->problem());
    m_runLock.reset();
    return false;
}

void ConverterWork::convert()
{
    // One run per work database: another run's rows must not be replaced
    // under it, nor its Save write what this run loaded.
    if (!takeRunLock()) {
        m_window.appendLine(m_runBlockedByOther ? ToCp932("▲作業データベースは他のコンバートが使用中です")
                                                : ToCp932("▲作業データベースをロックできません"));
        throw Error(m_runBlocked);
    }
    m_window.startAnew(ToCp932("□データベースに接続中..."));
    m_window.letMessagesRun();
    m_database.Connect();
    m_window.replaceLastLine(ToCp932("■データベース接続完了"));

    m_busy = true;
    m_ambiguousTownsLine.clear();
    m_ambiguousTownCodes.clear();
    m_runTimes = {};
    RunRows rows(*this, m_runTimes);
    flags().abortRequested = false;
    m_abortConfirmed = false;
    FirstFailure failure;
    failure.run([&] {
        clearResults();
        m_results.setLineWidths(addressLineWidths(m_settings.TargetData));
    });
    m_window.setActionEnabled(WindowAction::Load, false);
    m_window.setActionEnabled(WindowAction::Abort, true);
    m_window.setActionEnabled(WindowAction::Convert, false);
    flags().resultsSaved = false;

    failure.run([&] {
        failure.rethrow(); // the list could not be cleared: the run stops here
        m_window.setActionEnabled(WindowAction::Abort, false);
        load(rows);
        if (m_loadAborted)
            return; // nothing of a part of the master is converted
        m_window.setActionEnabled(WindowAction::Abort, true);
        flags().analysisStopped = false;

        m_window.appendLine(ToCp932("□変換データ読み込み中..."));
        m_window.letMessagesRun();
        std::vector<std::string> lines;
        {
            const StageClock clock(m_runTimes.conversionData);
            lines = ReadConversionLines(m_conversionData.file, m_conversionData.key);
        }
        // A file cut short reads as a smaller one: no rule of it runs. One
        // without a rule to apply would list nothing, as if nothing needed
        // converting.
        RequireWholeDataFile(lines, m_conversionData.file);
        RequireAppliedRuleBlock(lines, m_conversionData.file);
        m_window.replaceLastLine(ToCp932("■変換データ読み込み完了"));
        if (!m_conversionData.postalTowns.empty() && !m_postalTowns) {
            m_window.appendLine(ToCp932("□郵便番号データ読み込み中..."));
            m_window.letMessagesRun();
            m_postalTowns = std::make_unique<PostalTowns>(PostalTowns::Read(m_conversionData.postalTowns));
            m_window.replaceLastLine(ToCp932("■郵便番号データ読み込み完了 (") + std::to_string(m_postalTowns->townCount())
                                     + ToCp932(" 町域)"));
        }
        m_results.setPostalTowns(m_postalTowns.get());

        m_window.appendLine(ToCp932("□データ解析を開始します..."));
        m_window.appendLine(ToCp932("□検索中..."));
        m_window.letMessagesRun();
        const AnalysisSettings analysis{m_settings.DefaultPrefecture, toDate(m_settings.FirstDate),
                                        toDate(m_settings.LastDate), ShownPath(m_conversionData.file)};
        RunTimes::Duration analysed{};
        {
            const StageClock clock(analysed);
            m_runRows = &rows;
            const ScopeExit noRows([&] { m_runRows = nullptr; });
            RunAnalysis(lines, analysis, rows, *this);
        }
        m_runTimes.rewriting = analysed - m_runTimes.searches - m_runTimes.resultList;
        if (m_postalTowns && !flags().abortRequested && !flags().analysisStopped)
            judgeUnchangedRows(rows);
    });
    // The rows the rule blocks changed, also after an abort or an error: what
    // was done stays in the work database, for Save.
    if (m_database.Connected())
        failure.run([&] { storeChangedRows(rows); });
    m_searchCounts = {rows.searchesSkipped(), rows.searchesNarrowed()};

    failure.run([&] { finalSteps(); });
    m_busy = false;
    try {
        failure.rethrow();
    } catch (const DatabaseError &e) {
        throw m_database.namedError(e);
    }
}

void ConverterWork::judgeUnchangedRows(RunRows &rows)
{
    const StageClock clock(m_runTimes.judging);
    m_window.replaceLastLine(ToCp932("□今の郵便番号データと照合中..."));
    m_window.letMessagesRun();
    // The window's messages run about every 10 ms: a row takes a microsecond or two.
    constexpr std::size_t kRowsBetweenMessages = 4096;
    const std::size_t loaded = rows.size();
    for (std::size_t row = 0; row < loaded; ++row) {
        if (row > 0 && row % kRowsBetweenMessages == 0) {
            m_window.letMessagesRun();
            if (flags().abortRequested) {
                if (confirmAbort())
                    break; // the flag stays set: the run ends as stopped
                clearAbortRequested();
            }
            if (flags().analysisStopped)
                break;
        }
        if (rows.changed(row))
            continue;
        std::optional<AddressChange> change = ReviewLoadedAddress(
            *m_postalTowns, static_cast<std::int64_t>(row), rows.name(row), rows.lines(row), m_settings.DefaultPrefecture);
        if (!change)
            continue;
        rows.storeNewAddress(std::to_string(row), change->newLines);
        if (const auto code = m_loadedKeys.at(change->custCode))
            change->code = std::string(*code);
        m_results.append(std::move(*change));
    }
    m_window.setStatusText(std::to_string(m_results.size()) + ToCp932(" 件"));
}

void ConverterWork::reportAmbiguousTowns(const std::string &logLine, const std::vector<std::string> &custCodes)
{
    m_ambiguousTownsLine = logLine; // the last line of the log, after the final steps
    m_ambiguousTownCodes = custCodes;
    // The window lists them beside the changed rows: whose address, and what it says.
    if (!m_runRows)
        return;
    std::vector<AddressChange> left;
    for (const std::string &code : custCodes) {
        std::int64_t number = -1;
        const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), number);
        if (ec != std::errc() || end != code.data() + code.size() || number < 0
            || static_cast<std::size_t>(number) >= m_runRows->size())
            continue;
        AddressChange row;
        row.custCode = number;
        if (const auto key = m_loadedKeys.at(number))
            row.code = std::string(*key);
        row.name = std::string(m_runRows->nameOf(static_cast<std::size_t>(number)));
        const auto lines = m_runRows->linesOf(static_cast<std::size_t>(number));
        row.oldLines = {std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
        row.newLines = row.oldLines;
        left.push_back(std::move(row));
    }
    m_results.setLeftRows(std::move(left));
}

void ConverterWork::storeChangedRows(RunRows &rows)
{
    // The list keeps only the records that Save finds in the work database:
    // an abort or an error may stop the storing.
    const auto dropUnstored = [&] {
        if (rows.storedCount() == rows.changedCount())
            return;
        const std::vector<std::int64_t> left = rows.changedAfter(rows.storedCount());
        const std::unordered_set<std::int64_t> dropped(left.begin(), left.end());
        m_results.dropRecords([&](std::int64_t custCode) { return dropped.contains(custCode); });
    };
    try {
        rows.storeChanged(m_database, m_loadedKeys);
    } catch (...) {
        dropUnstored();
        throw;
    }
    dropUnstored();
}

void ConverterWork::finalSteps()
{
    FirstFailure failure;
    if (m_loadAborted) {
        m_window.appendLine(ToCp932("■データ解析を中止しました")); // no analysis line to replace
    } else if (!m_loadEndedEarly) {
        m_window.removeLastLine();
        m_window.replaceLastLine(flags().abortRequested ? ToCp932("■データ解析を中止しました") : ToCp932("■データ解析完了"));
    }
    failure.run([&] {
        if (m_database.InTransaction())
            m_database.Commit();
    });
    flags().analysisStopped = true;
    m_window.appendLine(ToCp932("□データベース切断..."));
    m_window.repaintLog();
    failure.run([&] {
        m_database.Disconnect();
        m_window.replaceLastLine(ToCp932("■データベース切断完了"));
    });
    m_window.setActionEnabled(WindowAction::Load, true);
    m_window.setActionEnabled(WindowAction::Abort, false);
    m_window.setActionEnabled(WindowAction::Save, !m_results.empty());
    m_window.setActionEnabled(WindowAction::Convert, true);
    // What a person should look at for the fields and today's postal list.
    const ResultCounts &counts = m_results.counts();
    if (counts.unknownArea > 0)
        m_window.appendLine(ToCp932("▲今の郵便番号データにない町域: ") + std::to_string(counts.unknownArea)
                            + ToCp932(" 件 (要確認)"));
    if (counts.notInList > 0)
        m_window.appendLine(ToCp932("▲今の郵便番号データにない住所: ") + std::to_string(counts.notInList)
                            + ToCp932(" 件 (要確認)"));
    if (counts.cutToCheck > 0)
        m_window.appendLine(ToCp932("▲区切りのよい所で折り返せない行: ") + std::to_string(counts.cutToCheck)
                            + ToCp932(" 件 (要確認)"));
    // The log ends with the addresses left alone for their county: the
    // terminal names each of them right below it.
    if (!m_ambiguousTownsLine.empty())
        m_window.appendLine(m_ambiguousTownsLine);
    m_window.letMessagesRun();
    failure.rethrow();
}

// The rows of the list as the write-back takes them. A row whose new address
// does not fit its fields (the list fitted what could be) goes too: the
// write-back refuses it and reports it with the other rows not written. A row
// that a person's edit of its record overrides does not: the list shows it as
// such, and the record keeps what the person typed.
std::vector<RowToWrite> ConverterWork::rowsToWrite() const
{
    std::vector<RowToWrite> rows;
    rows.reserve(m_results.size());
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        if (m_results.overridden(i))
            continue;
        const AddressChange &row = m_results.at(i);
        std::optional<std::string> loadedCode;
        if (const auto code = m_loadedKeys.at(row.custCode))
            loadedCode = std::string(*code);
        rows.push_back({row.custCode, loadedCode, std::to_string(row.custCode), row.newLines});
    }
    return rows;
}

SaveOutcome ConverterWork::save()
{
    // The question names the file and how many of its records change.
    std::vector<RowToWrite> rows = rowsToWrite();
    std::unordered_set<std::int64_t> records;
    for (const RowToWrite &row : rows)
        if (row.custCode)
            records.insert(*row.custCode);
    std::string question = ToCp932("オリジナルファイルを更新します\nよろしいですか？");
    try {
        if (const auto file = ChosenDataFile(m_settings, m_registry))
            question += "\n\n" + shownFile(file) + ToCp932("の ") + std::to_string(records.size())
                        + ToCp932(" 件のレコードを書き換えます。");
    } catch (const std::exception &) {
        // The registry's fault is Save's own to report.
    }
    if (!Confirm(m_window, question))
        return {SaveResult::Declined, 0};
    m_busy = true;
    const ScopeExit notBusy([&] { m_busy = false; });
    try {
        const SaveOutcome outcome = m_writeBack.save(rows);
        if (outcome.result == SaveResult::Completed)
            flags().resultsSaved = true;
        return outcome;
    } catch (const DatabaseError &e) {
        throw m_database.namedError(e);
    }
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
    if (m_results.empty() || flags().resultsSaved)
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
    // The rows of another run that holds the work database are not this window's to clear.
    if (!takeRunLock())
        return;
    try {
        m_database.ClearAtClose(m_window);
    } catch (const DatabaseError &e) {
        throw m_database.namedError(e);
    }
    m_runLock.reset();
}

} // namespace mirvel
