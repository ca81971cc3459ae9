#include "converter_work.h"

#include "master_records.h"
#include "work_database_candidates.h"

#include "common/error.h"
#include "common/first_failure.h"
#include "common/scope_exit.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/layouts.h"
#include "platform/btrcall.h"

#include <memory>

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

// Every record of the product file into the work database, numbered from 0 in
// key order, and into the in-memory copy the searches use. `fileRead` says,
// from the first read on, whether the file could be read (an empty one included).
void loadRecords(MasterRecords &records, bool &fileRead, WorkDatabase &database, WorkDatabaseCandidates &candidates,
                 MainWindowPort &window)
{
    static const std::string counting = ToCp932("□対象データの読み込み... ");
    static const std::string unit = ToCp932(" 件");
    std::int64_t n = 0;
    TBtrieve_torvi2 &file = records.file();
    file.PrepareKey(0);
    file.SetLockMode(0);
    file.GetRecord(TBtrieve::GetFirst);
    fileRead = file.Status == 0 || file.Status == btr::StatusEndOfFile;
    while (file.Status == 0) {
        const auto [city, town, address] = records.lines();
        database.InsertCustomer(n, records.code(), records.name(), city, town, address);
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
    std::unique_ptr<MasterRecords> records;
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

        records = std::make_unique<MasterRecords>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
        if (records->chosen())
            loadRecords(*records, m_productFileRead, m_database, candidates, m_window);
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
    records.reset();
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
    WorkDatabaseCandidates candidates(m_database, *this);
    flags().abortRequested = false;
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
    m_window.setActionEnabled(WindowAction::Save, !m_results.empty());
    m_window.setActionEnabled(WindowAction::Convert, true);
    m_window.letMessagesRun();
    failure.rethrow();
}

// The rows of the list as the write-back takes them. A row whose new address
// does not fit its fields is left out: the record keeps its address rather
// than a cut one.
std::vector<RowToWrite> ConverterWork::rowsToWrite() const
{
    std::vector<RowToWrite> rows;
    rows.reserve(m_results.size());
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        const AddressChange &row = m_results.at(i);
        if (m_results.fit(i) != LineFit::TooLong)
            rows.push_back({row.custCode, std::to_string(row.custCode), row.newLines});
    }
    return rows;
}

SaveOutcome ConverterWork::save()
{
    if (!Confirm(m_window, ToCp932("オリジナルファイルを更新します\nよろしいですか？")))
        return {SaveResult::Declined, 0};
    m_busy = true;
    const ScopeExit notBusy([&] { m_busy = false; });
    SaveOutcome outcome = m_writeBack.save(rowsToWrite());
    const std::size_t tooLong = m_results.counts().tooLong;
    outcome.notWritten += tooLong;
    if (tooLong > 0 && outcome.result != SaveResult::Failed) {
        std::string codes;
        for (std::size_t i = 0, listed = 0; i < m_results.size() && listed < 10; ++i)
            if (m_results.fit(i) == LineFit::TooLong)
                codes += (listed++ ? ToCp932("、") : std::string()) + std::to_string(m_results.at(i).custCode);
        if (tooLong > 10)
            codes += ToCp932("、…");
        m_window.appendLogLine(ToCp932("▲住所が欄に収まらないため書き込まなかった行: ") + std::to_string(tooLong)
                               + ToCp932(" 件 (行 ") + codes + ")");
    }
    return outcome;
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
    m_database.ClearAtClose(*this);
}

} // namespace mirvel
