#include "converter_work.h"

#include "work_database_candidates.h"

#include "common/error.h"
#include "common/first_failure.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/productdata/Adrm.h"
#include "converter/productdata/Btrieve_torvi2.h"
#include "converter/productdata/Kokm.h"
#include "platform/file_names.h"

#include <charconv>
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

} // namespace

std::filesystem::path BackupPath(const std::filesystem::path &dataFile)
{
    std::filesystem::path backup = dataFile;
    backup.replace_extension(".old");
    return backup;
}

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
    static const std::string question = Sjis("中断しますか?");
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
    ClearResultList(m_window);
    const auto file = nativeDataFile(DataFilePath(m_settings, m_registry));
    std::error_code ec;
    if (file && std::filesystem::is_regular_file(*file, ec)) {
        m_window.setActionEnabled(WindowAction::Load, true);
        m_window.setActionEnabled(WindowAction::Convert, true);
        m_window.appendLogLine(Sjis("■開始ボタンをクリックしてコンバートを開始してください"));
        flags().resultsSaved = true;
        return true;
    }
    m_window.appendLogLine(Sjis("▲対象データファイルが見つかりません"));
    m_window.showMessage(MessageKind::Error, Sjis("対象データファイルが見つかりません。"), MessageButtons::Ok);
    return false;
}

void ConverterWork::load(WorkDatabaseCandidates &candidates)
{
    m_window.setBusy(true);
    flags().loadingRecords = true;
    std::unique_ptr<TKokm> kokm;
    std::unique_ptr<TAdrm> adrm;
    FirstFailure failure;

    // Once the transaction has begun, the clean-up runs in every case: what
    // was inserted before an error is committed and stays.
    bool started = false;
    failure.run([&] {
        m_database.StartTransaction();
        started = true;
        m_window.appendLogLine(Sjis("□対象データの読み込み..."));
        m_window.letMessagesRun();
        m_database.ClearCustomers();
        m_database.PrepareInsert();

        kokm = std::make_unique<TKokm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
        adrm = std::make_unique<TAdrm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));

        static const std::string counting = Sjis("□対象データの読み込み... ");
        static const std::string unit = Sjis(" 件");
        std::int64_t n = 0;
        auto readAll = [&](auto &file, auto address) {
            file.PrepareKey(0);
            file.SetLockMode(0);
            file.GetRecord(TBtrieve::GetFirst);
            while (file.Status == 0) {
                const std::string city = file.GetCity();
                const std::string town = file.GetTown();
                const std::string addressText = address(file);
                m_database.InsertCustomer(n, file.GetCode(), file.GetName(), city, town, addressText);
                candidates.mirrorLoadedRow(city, town, addressText);
                ++n;
                m_window.replaceLastLogLine(counting + std::to_string(n) + unit);
                m_window.letMessagesRun();
                file.GetRecord(TBtrieve::GetNext);
            }
        };
        if (m_settings.TargetData == CustomerMaster)
            readAll(*kokm, [](TKokm &k) { return k.GetAddress(); });
        else if (m_settings.TargetData == AddressMaster)
            readAll(*adrm, [](TAdrm &) { return std::string(); });
    });

    m_trimmedRecords = m_database.trimmedRecords();
    if (started) {
        failure.run([&] { m_database.Commit(); });
        failure.run([&] {
            m_window.replaceLastLogLine(Sjis("■データの読み込み完了"));
            m_window.appendLogLine(Sjis("■コンバートの準備が完了しました。"));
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
    m_window.setLogText(Sjis("□データベースに接続中..."));
    m_window.letMessagesRun();
    m_database.Connect();
    m_window.replaceLastLogLine(Sjis("■データベース接続完了"));

    m_busy = true;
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

        m_window.appendLogLine(Sjis("□変換データ読み込み中..."));
        m_window.letMessagesRun();
        const std::vector<std::string> lines = ReadConversionLines(m_conversionData.file, m_conversionData.key);
        m_window.replaceLastLogLine(Sjis("■変換データ読み込み完了"));

        m_window.appendLogLine(Sjis("□データ解析を開始します..."));
        m_window.appendLogLine(Sjis("□検索中..."));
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
    m_window.replaceLastLogLine(flags().abortRequested ? Sjis("■データ解析を中止しました") : Sjis("■データ解析完了"));
    failure.run([&] {
        if (m_database.InTransaction())
            m_database.Commit();
    });
    flags().analysisStopped = true;
    m_window.appendLogLine(Sjis("□データベース切断..."));
    m_window.repaintLog();
    failure.run([&] {
        m_database.Disconnect();
        m_window.replaceLastLogLine(Sjis("■データベース切断完了"));
    });
    m_window.setActionEnabled(WindowAction::Load, true);
    m_window.setActionEnabled(WindowAction::Abort, false);
    m_window.setActionEnabled(WindowAction::Save, m_window.resultRowCount() > 0);
    m_window.setActionEnabled(WindowAction::Convert, true);
    m_window.letMessagesRun();
    failure.rethrow();
}

void ConverterWork::save()
{
    if (!Confirm(m_window, Sjis("オリジナルファイルを更新します\nよろしいですか？")))
        return;
    m_busy = true;
    struct Busy
    {
        bool &flag;
        ~Busy() { flag = false; }
    } busy{m_busy};

    TBtrieve_torvi2 product(m_settings, m_registry);
    m_window.appendLogLine(Sjis("□バックアップファイルの作成中..."));
    m_window.letMessagesRun();

    if (m_settings.TargetData != CustomerMaster && m_settings.TargetData != AddressMaster) {
        m_window.showMessage(MessageKind::Confirmation, Sjis("データの種類が有効ではありません。"), MessageButtons::Ok);
        return;
    }
    product.GetDataDirectory(); // raises for a value of the wrong type, as the record classes will

    // Nothing is written without a backup: the write-back cannot be undone otherwise.
    const std::string dataFileText = DataFilePath(m_settings, m_registry);
    const auto dataFile = nativeDataFile(dataFileText);
    std::filesystem::path backup;
    std::string reason;
    if (!dataFile) {
        reason = Sjis("対象データファイルが見つかりません。");
    } else {
        backup = BackupPath(*dataFile);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*dataFile, ec))
            reason = Sjis("対象データファイルが見つかりません。");
        else if (!std::filesystem::copy_file(*dataFile, backup, std::filesystem::copy_options::overwrite_existing,
                                             ec))
            reason = Utf8ToCp932(ec.message());
    }
    if (!reason.empty()) {
        m_window.replaceLastLogLine(Sjis("▲バックアップファイルを作成できません"));
        const std::string shown = backup.empty() ? dataFileText : shownPath(backup);
        m_window.showMessage(MessageKind::Error,
                             Sjis("バックアップファイル「") + shown + Sjis("」を作成できないため、オリジナルファイルは更新しませんでした。\n")
                                 + reason,
                             MessageButtons::Ok);
        return;
    }
    m_window.replaceLastLogLine(Sjis("■バックアップファイルの作成完了"));

    const std::vector<std::string> notWritten = writeBack();

    flags().resultsSaved = true;
    m_window.setActionEnabled(WindowAction::Save, false);
    std::string text = Sjis("ファイル名「") + shownPath(backup) + Sjis("」にオリジナルファイルをバックアップしました");
    if (!notWritten.empty()) {
        text += Sjis("\n\n次の行はレコードが見つからないか他のプログラムが使用中のため、書き込みませんでした:\n");
        for (std::size_t i = 0; i < notWritten.size(); ++i)
            text += (i ? Sjis("、") : std::string()) + notWritten[i];
    }
    m_window.showMessage(MessageKind::Information, text, MessageButtons::Ok);
}

std::vector<std::string> ConverterWork::writeBack()
{
    struct Busy
    {
        MainWindowPort &window;
        ~Busy() { window.setBusy(false); }
    } busy{m_window};
    m_window.setBusy(true);
    m_window.setLogText(Sjis("□データベースに接続中..."));
    m_window.letMessagesRun();
    m_database.Connect();
    m_window.replaceLastLogLine(Sjis("■データベース接続完了"));

    std::unique_ptr<TKokm> kokm;
    std::unique_ptr<TAdrm> adrm;
    try {
        m_database.StartTransaction();
        m_window.appendLogLine(Sjis("□データの更新処理中..."));
        m_window.letMessagesRun();
        m_database.PrepareCodeLookup();
        kokm = std::make_unique<TKokm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
        adrm = std::make_unique<TAdrm>(m_settings, m_registry, static_cast<RecordMessages &>(*this));
    } catch (...) {
        // Leave no connection behind, so that the next piece of work can connect.
        try {
            m_database.Disconnect();
        } catch (...) {
        }
        throw;
    }

    std::vector<std::string> notWritten;
    FirstFailure failure;
    failure.run([&] {
        const bool customers = m_settings.TargetData == CustomerMaster;
        const std::string writeError = customers ? Sjis("書き込みエラー 顧客コード") : Sjis("書き込みエラー 住所コード");
        for (std::size_t i = 0; i < m_window.resultRowCount(); ++i) {
            const ResultRow &row = m_window.resultRow(i);
            const auto custCode = custCodeOf(row.caption);
            if (!custCode)
                continue;
            const std::optional<std::string> code = m_database.LookupCode(*custCode);
            const std::string &line1 = row.subItems[ResultRow::NewLine1];
            const std::string &line2 = row.subItems[ResultRow::NewLine2];
            const std::string &line3 = row.subItems[ResultRow::NewLine3];
            auto writeTo = [&](auto &file, auto setFields) {
                file.SetCode(code.value_or(std::string()));
                file.PrepareKey(0);
                file.SetLockMode(1);
                file.GetRecord(TBtrieve::GetEqual);
                if (file.Status != 0 || !code) {
                    notWritten.push_back(code ? *code : row.caption);
                    return;
                }
                setFields(file);
                if (file.WriteRecord() != 0)
                    m_window.showMessage(MessageKind::Error, writeError + file.GetCode(), MessageButtons::Ok);
            };
            if (customers) {
                writeTo(*kokm, [&](TKokm &k) {
                    k.SetCity(line1);
                    k.SetTown(line2);
                    k.SetAddress(line3);
                });
            } else {
                writeTo(*adrm, [&](TAdrm &a) {
                    a.SetCity(line1);
                    a.SetTown(line2);
                });
            }
            m_database.CloseStatement();
        }
    });

    failure.run([&] { m_database.Commit(); });
    m_window.appendLogLine(Sjis("□データベース切断..."));
    m_window.repaintLog();
    failure.run([&] {
        m_database.Disconnect();
        m_window.replaceLastLogLine(Sjis("■データベース切断完了"));
    });
    kokm.reset();
    adrm.reset();
    m_window.replaceLastLogLine(Sjis("■データの更新処理完了"));
    if (!notWritten.empty())
        m_window.appendLogLine(Sjis("▲書き込めなかった行: ") + std::to_string(notWritten.size()) + Sjis(" 件"));
    failure.rethrow();
    return notWritten;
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
        m_window.showMessage(MessageKind::Confirmation, Sjis("データ取り込み中は終了できません"), MessageButtons::Ok);
        return false;
    }
    if (m_window.resultRowCount() == 0 || flags().resultsSaved)
        return true;
    switch (m_window.showMessage(MessageKind::Confirmation, Sjis("コンバート結果を元のファイルに反映しますか？"),
                                 MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes:
        try {
            save();
        } catch (const std::exception &e) {
            m_window.showMessage(MessageKind::Error, e.what(), MessageButtons::Ok);
            return false;
        }
        return true;
    case MessageAnswer::No:
        return true;
    default:
        return false;
    }
}

void ConverterWork::clearAtClose()
{
    m_database.ClearAtClose(*this);
}

} // namespace mirvel
