#include "updater/update_run.h"

#include "common/scope_exit.h"
#include "common/sjis.h"
#include "common/whole_file.h"
#include "updater/description_signature.h"
#include "updater/file_digest.h"
#include "updater/http_request.h"
#include "updater/install.h"
#include "updater/installed_sequence.h"

#include <QFileInfo>

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

namespace mirvel::updater {
namespace {

const QString kAborted = QStringLiteral("操作を中断しました");
const QString kReceiveFailed = QStringLiteral("ファイルの受信に失敗しました");
const QString kReceiveAborted = QStringLiteral("ファイルの受信を中断しました");
const QString kInvalidInfo = QStringLiteral("アップデート情報が不正です");

QString fromCp932Text(std::string_view cp932)
{
    return QString::fromStdString(Cp932ToUtf8Lossy(cp932));
}

QString updateInfoTooLarge()
{
    return QStringLiteral("アップデート情報が大きすぎます (%1 バイトまで)").arg(kMaxUpdateInfoSize);
}

bool isHttpsUrl(std::string_view url)
{
    const std::optional<HttpUrl> parsed = parseUrl(url);
    return parsed && parsed->scheme == "https";
}

} // namespace

QString TransferFailureText(const HttpClient::Result &result, const TransferLimits &limits, long long totalSeconds)
{
    using Failure = HttpClient::Failure;
    QString words;
    switch (result.failure) {
    case Failure::Url:
        words = QStringLiteral("URLが正しくないか、httpでもhttpsでもありません");
        break;
    case Failure::HostNotFound:
        words = QStringLiteral("サーバーが見つかりません。URLのサーバー名をお確かめください");
        break;
    case Failure::ConnectionRefused:
        words = QStringLiteral("サーバーが接続を断りました。サーバーが止まっているか、URLのポートが違います");
        break;
    case Failure::Connect:
        words = QStringLiteral("サーバーに接続できません");
        break;
    case Failure::ConnectTimeout:
        words = QStringLiteral("接続の時間切れ: サーバーが %1 秒待っても接続に応じません").arg(limits.connectTimeout);
        break;
    case Failure::LowSpeed:
        words = QStringLiteral("サーバーからの受信が %1 秒のあいだ毎秒 %2 バイトに届かないため、打ち切りました")
                    .arg(limits.lowSpeedTime)
                    .arg(limits.lowSpeedLimit);
        break;
    case Failure::TotalTime:
        words = QStringLiteral("全体の時間切れ: 受信が %1 秒で終わらないため、打ち切りました").arg(totalSeconds);
        break;
    case Failure::Certificate:
        words = QStringLiteral("サーバーの証明書を確かめられないため、安全に接続できません");
        break;
    case Failure::Broken:
        words = QStringLiteral("サーバーとの接続が途中で切れました");
        break;
    case Failure::CutShort:
        words = QStringLiteral("受信が途中で途切れました。予告された長さに足りません");
        break;
    case Failure::RedirectLoop:
        words = QStringLiteral("転送のループ: 転送が繰り返され、終わりません");
        break;
    case Failure::RedirectRefused:
        words = QStringLiteral("転送先が使えません。httpとhttpsの転送先だけを受け付けます");
        break;
    case Failure::Status:
        words = QStringLiteral("サーバーがファイルを渡しませんでした");
        break;
    case Failure::DiskFull:
        words = QStringLiteral("ディスクがいっぱいです");
        break;
    case Failure::BodyFile:
        words = QStringLiteral("受信したファイルを書き込めません");
        break;
    case Failure::TooLarge:
        words = QStringLiteral("ファイルが大きすぎます");
        break;
    case Failure::None:
    case Failure::Other:
        words = QStringLiteral("通信に失敗しました");
        break;
    }
    if (result.error.empty())
        return QStringLiteral("受信できませんでした: ") + words;
    return QStringLiteral("受信できませんでした: %1 (%2)").arg(words, UpdateRun::shown(result.error));
}

QString UpdateRun::shown(std::string_view cp932Text)
{
    // A line's layout costs time that grows with the square of its length,
    // and the window waits for it.
    constexpr int kHead = 120;
    constexpr int kTail = 60;
    const QString text = fromCp932Text(cp932Text);
    if (text.size() <= kHead + kTail + 1)
        return text;
    return text.left(kHead) + QStringLiteral("…") + text.right(kTail);
}

UpdateRun::UpdateRun(UpdatePort &port, const std::string &programPath)
    : m_port(port)
    , m_programDir(QFileInfo(QString::fromStdString(programPath)).absolutePath().toStdString() + "/")
    , m_settingsFile(changeExtension(programPath, ".ini"))
    , m_updateInfoFile(changeExtension(programPath, "tmp"))
    , m_recordFile(changeExtension(programPath, "num"))
    , m_signatureFile(changeExtension(programPath, "sig"))
    , m_sequenceFile(changeExtension(programPath, ".seq"))
    , m_numbered(m_programDir, m_recordFile)
{
    m_descriptionClient.setBody(m_updateInfoFile);
    m_descriptionClient.setBodyLimit(static_cast<qint64>(kMaxUpdateInfoSize));
    m_signatureClient.setBody(m_signatureFile);
    m_signatureClient.setBodyLimit(static_cast<qint64>(kMaxSignatureFileSize));
    m_fileClient.setBodyLimit(kMaxUpdateFileSize);

    QObject::connect(&m_descriptionClient, &HttpClient::hostResolved, &m_descriptionClient,
                     [this] { m_port.replaceLastLogLine(QStringLiteral("ホストが見つかりました")); });
    QObject::connect(&m_descriptionClient, &HttpClient::connected, &m_descriptionClient, [this] {
        m_port.replaceLastLogLine(QStringLiteral("接続完了"));
        m_port.appendLogLine(QStringLiteral("ホストアドレス: ") + shown(m_descriptionClient.host()));
        m_port.appendLogLine(QStringLiteral("受信中"));
    });
    for (HttpClient *client : {&m_descriptionClient, &m_signatureClient, &m_fileClient}) {
        QObject::connect(client, &HttpClient::packetReceived, client,
                         [this](qint64 received, qint64 total) { m_port.showProgress(received, total); });
    }
}

UpdateRun::~UpdateRun() = default;

void UpdateRun::setSettings(const KelpoSettings &settings)
{
    m_settings = settings;
    for (HttpClient *client : {&m_descriptionClient, &m_signatureClient, &m_fileClient})
        client->setLimits(settings.limits);
}

void UpdateRun::setCertificateAuthority(const std::string &caFile)
{
    for (HttpClient *client : {&m_descriptionClient, &m_signatureClient, &m_fileClient})
        client->setCertificateAuthority(caFile);
}

void UpdateRun::abort()
{
    m_aborted = true;
    for (HttpClient *client : {&m_descriptionClient, &m_signatureClient, &m_fileClient})
        client->abort();
}

UpdateOutcome UpdateRun::run(const QString &url)
{
    m_running = true;
    const ScopeExit idle([this] { m_running = false; });
    m_port.appendLogLine(QStringLiteral("接続中..."));
    m_aborted = false;
    m_signedSeq.reset();

    StageResult stop;
    try {
        stop = receiveDescription(url);
        if (!stop)
            stop = processUpdate();
    } catch (const std::exception &error) {
        // What no stage foresaw (memory, say) ends the run like a failure,
        // with its reason; the stages' clean-ups have run.
        stop = Stop{UpdateOutcome::Failed, MessageKind::Error, kReceiveFailed,
                    {QStringLiteral("更新を続けられません (%1)").arg(fromCp932Text(error.what()))}};
    }
    return stop ? stopWith(*stop) : UpdateOutcome::Installed;
}

UpdateOutcome UpdateRun::stopWith(const Stop &stop)
{
    for (const QString &line : stop.why)
        m_port.appendLogLine(line);
    m_port.showMessage(stop.kind, stop.message);
    // Nothing to do is no interrupted run.
    if (stop.outcome != UpdateOutcome::UpToDate)
        m_port.appendLogLine(kAborted);
    return stop.outcome;
}

UpdateRun::Stop UpdateRun::invalid(QStringList why)
{
    return Stop{UpdateOutcome::Refused, MessageKind::Error, kInvalidInfo, std::move(why)};
}

UpdateRun::Stop UpdateRun::transferStop(const HttpClient &client, const HttpClient::Result &result) const
{
    // Abort ends the transfer in progress, whatever else went wrong with it.
    if (m_aborted)
        return Stop{UpdateOutcome::Aborted, MessageKind::Information, kReceiveAborted, {}};
    return Stop{UpdateOutcome::Failed, MessageKind::Error, kReceiveFailed,
                {TransferFailureText(result, m_settings.limits, client.totalSeconds())}};
}

UpdateRun::StageResult UpdateRun::receiveDescription(const QString &typedUrl)
{
    // URLs go on the wire in the system's code page; text that it lacks can
    // be in no URL of the system.
    std::string url;
    try {
        url = Utf8ToCp932(typedUrl.toStdString());
    } catch (const EncodingError &) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error, kReceiveFailed,
                    {QStringLiteral("URLにシフトJISで書けない文字があります")}};
    }
    if (url.size() > kMaxUrlLength)
        m_port.appendLogLine(QStringLiteral("URLが長すぎます (%1 バイトまで)").arg(kMaxUrlLength));
    m_descriptionUrl = url;
    const HttpClient::Result result = m_descriptionClient.get(url);
    if (result.outcome == HttpClient::Outcome::Success)
        return std::nullopt;
    if (!m_aborted && result.outcome == HttpClient::Outcome::TooLarge)
        return invalid({updateInfoTooLarge()}); // refused as it arrives
    if (!m_aborted && result.failure == HttpClient::Failure::CutShort) {
        return invalid({QStringLiteral("アップデート情報が途中で途切れました。予告された長さに足りません (%1)")
                            .arg(shown(result.error))});
    }
    return transferStop(m_descriptionClient, result);
}

UpdateRun::StageResult UpdateRun::processUpdate()
{
    const QString received = QStringLiteral("アップデート情報受信完了");
    m_port.setProgressText(received);
    m_port.replaceLastLogLine(received);
    m_port.letMessagesRun();

    // The description is read once, and what is checked is what is used.
    std::string description;
    if (StageResult stop = readDescription(description))
        return stop;
    if (StageResult stop = checkSignature(description))
        return stop;
    if (StageResult stop = readUpdateInfo(description))
        return stop;
    // However the run ends from here on, exactly the numbered files that it
    // made go with it, and those that a killed run left.
    m_numbered.removeLeftovers();
    const ScopeExit removeNumbered([this] { m_numbered.removeRecorded(); });

    std::vector<PlannedFile> plan;
    if (StageResult stop = planUpdate(plan))
        return stop;
    if (StageResult stop = destinationsInstallable(plan))
        return stop;
    if (StageResult stop = numberedFilesFree(plan))
        return stop;
    for (const PlannedFile &file : plan) {
        if (StageResult stop = downloadFile(file))
            return stop;
    }
    // The program directory may have changed during the downloads: asked
    // again, so that no file is replaced unless all can be.
    if (StageResult stop = destinationsInstallable(plan))
        return stop;
    if (StageResult stop = installFiles(plan))
        return stop;
    if (m_signedSeq) {
        if (const std::error_code ec = WriteInstalledSequence(m_sequenceFile, *m_signedSeq)) {
            // Every file is replaced, but this description and those between
            // it and the last recorded one could be installed again.
            return Stop{UpdateOutcome::PartlyInstalled, MessageKind::Error,
                        QStringLiteral("ファイルは更新しましたが、更新の番号を記録できませんでした"),
                        {QStringLiteral("更新の番号 seq=%1 を %2 に書き込めません (%3)")
                             .arg(*m_signedSeq)
                             .arg(QString::fromStdString(m_sequenceFile), QString::fromStdString(ec.message()))}};
        }
    }
    m_port.appendLogLine(QStringLiteral("更新が終了しました"));
    m_port.updateInstalled();
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::readDescription(std::string &description)
{
    // The client stops at the limit; a file that is larger anyway was not
    // written by it.
    try {
        description = ReadWholeFile(m_updateInfoFile, kMaxUpdateInfoSize);
    } catch (const FileReadError &e) {
        if (e.reason() == FileReadError::Reason::TooLarge)
            return invalid({updateInfoTooLarge()});
        return Stop{UpdateOutcome::Failed, MessageKind::Error, kReceiveFailed,
                    {QStringLiteral("受信したアップデート情報を読めません (%1)").arg(fromCp932Text(e.what()))}};
    }
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::checkSignature(std::string_view description)
{
    if (m_settings.updatePublicKey.empty()) {
        m_port.appendLogLine(QStringLiteral("署名のないアップデートです (kelpo.ini に UpdatePublicKey がありません)。署名を確かめずに受け付けます"));
        return std::nullopt;
    }
    auto refused = [](const QString &why) {
        return Stop{UpdateOutcome::Refused, MessageKind::Error,
                    QStringLiteral("アップデート情報の署名を確かめられないため、更新しません\n%1").arg(why), {why}};
    };
    const PublicKeyList keys = ParsePublicKeys(m_settings.updatePublicKey);
    if (keys.problem)
        return refused(QStringLiteral("kelpo.ini の ") + QString::fromStdString(*keys.problem));

    std::string signature;
    if (StageResult stop = receiveSignature(signature))
        return stop;
    m_port.appendLogLine(QStringLiteral("署名を検査中... "));
    const SignatureCheck check = VerifyDescription(description, signature, keys.keys);
    if (check.failure != SignatureFailure::None)
        return refused(QString::fromStdString(check.problem));
    m_port.replaceLastLogLine(QStringLiteral("署名を検査中... OK (%1)").arg(shown(check.trustedComment)));
    return checkSequence(check.seq, check.expires);
}

UpdateRun::StageResult UpdateRun::receiveSignature(std::string &signature)
{
    // Read into memory and gone from the disk before it is checked.
    const ScopeExit removeSignature([this] {
        std::error_code ignored;
        std::filesystem::remove(m_signatureFile, ignored);
    });
    const std::string url = SignatureUrlOf(m_descriptionUrl);
    const QString shownUrl = shown(url);
    m_port.appendLogLine(QStringLiteral("署名%1を受信中...").arg(shownUrl));
    if (m_aborted)
        return Stop{UpdateOutcome::Aborted, MessageKind::Information, kReceiveAborted, {}};
    const HttpClient::Result result = m_signatureClient.get(url);
    if (result.outcome != HttpClient::Outcome::Success && !m_aborted) {
        const QString title = QStringLiteral("アップデート情報の署名を確かめられないため、更新しません\n%1");
        QString why;
        if (result.outcome == HttpClient::Outcome::TooLarge)
            why = QStringLiteral("署名%1が大きすぎます (%2 バイトまで)").arg(shownUrl).arg(kMaxSignatureFileSize);
        else if (result.outcome == HttpClient::Outcome::NoSuccess)
            why = QStringLiteral("署名%1がありません (HTTP %2)").arg(shownUrl).arg(result.status);
        if (!why.isEmpty())
            return Stop{UpdateOutcome::Refused, MessageKind::Error, title.arg(why), {why}};
    }
    if (result.outcome != HttpClient::Outcome::Success)
        return transferStop(m_signatureClient, result);
    try {
        signature = ReadWholeFile(m_signatureFile, kMaxSignatureFileSize);
    } catch (const FileReadError &e) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error, kReceiveFailed,
                    {QStringLiteral("受信した署名を読めません (%1)").arg(fromCp932Text(e.what()))}};
    }
    m_port.replaceLastLogLine(QStringLiteral("署名%1を受信完了").arg(shownUrl));
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::checkSequence(long long seq, const std::string &expires)
{
    if (!expires.empty() && TodayUtc() > expires) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning,
                    QStringLiteral("アップデート情報の有効期限が切れているため、更新しません"),
                    {QStringLiteral("アップデート情報の有効期限 %1 を過ぎています (今日は %2、UTC)")
                         .arg(QString::fromStdString(expires), QString::fromStdString(TodayUtc()))}};
    }
    const InstalledSequence installed = ReadInstalledSequence(m_sequenceFile);
    if (installed.problem) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error,
                    QStringLiteral("更新の記録を読めないため、更新しません"),
                    {QString::fromStdString(*installed.problem)}};
    }
    if (installed.seq && seq < *installed.seq) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning,
                    QStringLiteral("このアップデート情報はインストール済みの更新より古いため、更新しません"),
                    {QStringLiteral("アップデート情報の番号 seq=%1 は、インストール済みの seq=%2 より前のものです")
                         .arg(seq)
                         .arg(*installed.seq)}};
    }
    if (installed.seq && seq == *installed.seq) {
        return Stop{UpdateOutcome::UpToDate, MessageKind::Information,
                    QStringLiteral("すでに最新の状態です。更新するファイルはありません"),
                    {QStringLiteral("このアップデート (seq=%1) はインストール済みです").arg(seq)}};
    }
    m_signedSeq = seq;
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::readUpdateInfo(std::string_view description)
{
    if (const std::optional<std::size_t> line = MisplacedNul(description))
        return invalid({QStringLiteral("アップデート情報の %1 行目にNUL文字があります").arg(*line)});
    m_infoLines = readLines(description);
    if (m_infoLines.size() < 2)
        return invalid({QStringLiteral("アップデート情報にファイルの行がありません")});
    m_fileLines = static_cast<int>(m_infoLines.size()) - 1;
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::planUpdate(std::vector<PlannedFile> &plan)
{
    if (const std::optional<std::string> overLimit = updateInfoOverLimit(m_infoLines))
        return invalid({QString::fromStdString(*overLimit)});
    const std::optional<std::string> target = updateTargetOf(m_infoLines[0]);
    if (!target)
        return invalid({QStringLiteral("アップデート情報の 1 行目に対象と版がありません")});
    const std::string_view own = fileNamePart(m_settings.programFile);
    if (!sameUpdateTarget(*target, own)) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning, QStringLiteral("アップデート対象が異なります"),
                    {QStringLiteral("アップデート情報の対象%1は、このプログラム%2と異なります")
                         .arg(shown(*target), shown(own))}};
    }

    // Complete, or nothing is downloaded.
    const DescriptionCheck check = CheckUpdateDescription(m_infoLines);
    if (check.problem)
        return invalid({QString::fromStdString(*check.problem)});
    m_fileLines = check.fileLines;

    for (int i = 1; i <= m_fileLines; ++i) {
        std::optional<UpdateFileEntry> entry = fileEntryOf(m_infoLines[i]);
        if (!entry)
            continue;
        const int line = i + 1;
        if (entry->Url.size() > kMaxUrlLength) {
            return invalid({QStringLiteral("アップデート情報の %1 行目のURLが長すぎます (%2 バイトまで)")
                                .arg(line)
                                .arg(kMaxUrlLength)});
        }
        // Outside the program directory, or over the run's own working files.
        const std::optional<std::string> destination = destinationPath(entry->Destination);
        if (!destination || namesWorkingFile(*destination, m_fileLines, ownFiles())) {
            return invalid({QStringLiteral("アップデート情報の %1 行目の更新先%2は使えません")
                                .arg(line)
                                .arg(shown(entry->Destination))});
        }
        // A file without its digest is installed unchecked: only when nobody
        // on the way could have changed it or the description.
        if (entry->Digest.empty() && !(m_descriptionClient.cameOverHttps() && isHttpsUrl(entry->Url))) {
            return invalid({QStringLiteral("アップデート情報の %1 行目のファイルにはハッシュ値がありません"
                                           " (検査しないファイルはhttpsでのみ受け取ります)")
                                .arg(line)});
        }
        plan.push_back(PlannedFile{i, std::move(*entry), *destination});
    }
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::destinationsInstallable(std::vector<PlannedFile> &plan)
{
    // As Windows would find them: "DATA\\cv_data.DAT" is data/CV_data.dat.
    std::vector<std::string> destinations;
    destinations.reserve(plan.size());
    for (PlannedFile &file : plan) {
        file.destination = ResolveDestinationCase(m_programDir, file.destination);
        destinations.push_back(file.destination);
    }
    const std::optional<DestinationProblem> problem = checkDestinations(
        m_programDir, destinations, [this](std::string_view name) { return isWorkingFile(name); });
    if (!problem)
        return std::nullopt;
    return invalid({QStringLiteral("ファイル%1は更新できません: %2")
                        .arg(shown(plan[problem->index].entry.Destination), QString::fromStdString(problem->reason))});
}

UpdateRun::StageResult UpdateRun::numberedFilesFree(const std::vector<PlannedFile> &plan)
{
    std::vector<int> numbers;
    numbers.reserve(plan.size());
    for (const PlannedFile &file : plan)
        numbers.push_back(file.number);
    const std::optional<int> taken = m_numbered.firstTaken(numbers);
    if (!taken)
        return std::nullopt;
    return Stop{UpdateOutcome::Refused, MessageKind::Error,
                QStringLiteral("プログラムのフォルダにファイル%1があります。\n"
                               "更新の作業に使う名前のため、移動してからもう一度開始してください")
                    .arg(*taken),
                {QStringLiteral("ファイル%1が既にあります").arg(*taken)}};
}

UpdateRun::StageResult UpdateRun::downloadFile(const PlannedFile &file)
{
    // Abort pressed between two transfers stops the run here.
    if (m_aborted)
        return Stop{UpdateOutcome::Aborted, MessageKind::Information, kReceiveAborted, {}};
    if (const std::error_code ec = m_numbered.willMake(file.number)) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error, kReceiveFailed,
                    {QStringLiteral("作業用の記録 %1 に書き込めません (%2)")
                         .arg(QString::fromStdString(m_recordFile), QString::fromStdString(ec.message()))}};
    }
    m_fileClient.setBody(m_numbered.path(file.number));
    const QString url = shown(file.entry.Url);
    m_port.appendLogLine(QStringLiteral("ファイル%1を受信中... (%2 / %3)").arg(url).arg(file.number).arg(m_fileLines));
    const HttpClient::Result result = m_fileClient.get(file.entry.Url);
    if (result.outcome != HttpClient::Outcome::Success) {
        Stop stop = transferStop(m_fileClient, result);
        if (stop.outcome == UpdateOutcome::Failed && result.outcome == HttpClient::Outcome::TooLarge)
            stop.why = {QStringLiteral("ファイル%1が大きすぎます (%2 バイトまで)").arg(url).arg(kMaxUpdateFileSize)};
        return stop;
    }
    m_port.replaceLastLogLine(QStringLiteral("ファイル%1を受信完了").arg(url));

    if (file.entry.Digest.empty()) {
        // A redirect may have left https on the way.
        if (!m_fileClient.cameOverHttps())
            return invalid({QStringLiteral("ファイル%1はhttpsで届かなかったため、検査せずには更新できません").arg(url)});
        return std::nullopt;
    }
    m_port.appendLogLine(QStringLiteral("ファイルを検査中... "));
    const std::string digest = fileDigestText(m_numbered.path(file.number));
    if (digest != file.entry.Digest) {
        return Stop{UpdateOutcome::Refused, MessageKind::Error, QStringLiteral("ファイルのハッシュ値が一致しません"),
                    {QStringLiteral("ファイル%1のハッシュ値は %2 で、アップデート情報の %3 と異なります")
                         .arg(url, QString::fromStdString(digest), shown(file.entry.Digest))}};
    }
    m_port.replaceLastLogLine(QStringLiteral("ファイルを検査中... OK"));
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::installFiles(const std::vector<PlannedFile> &plan)
{
    // In the order of the lines. What can still fail here (a full disk, a
    // file in use) stops the pass; the log then lists what was replaced and
    // what was not.
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const PlannedFile &file = plan[k];
        const QString destination = shown(file.entry.Destination);
        m_port.appendLogLine(QStringLiteral("ファイル%1を更新中... ").arg(destination));
        std::error_code ec = createFoldersFor(m_programDir, file.destination);
        if (!ec)
            ec = installFile(m_numbered.path(file.number), m_programDir + file.destination);
        if (!ec) {
            m_port.replaceLastLogLine(QStringLiteral("ファイル%1を更新中... OK").arg(destination));
            continue;
        }
        QStringList why;
        for (std::size_t j = 0; j < plan.size(); ++j)
            why.append((j < k ? QStringLiteral("更新したファイル: %1") : QStringLiteral("更新していないファイル: %1"))
                           .arg(shown(plan[j].entry.Destination)));
        return Stop{k == 0 ? UpdateOutcome::Failed : UpdateOutcome::PartlyInstalled, MessageKind::Error,
                    QStringLiteral("ファイル%1を更新できませんでした\n%2\n\n"
                                   "更新したファイル %3 件、更新していないファイル %4 件 (ログをご覧ください)")
                        .arg(destination, QString::fromStdString(InstallErrorText(ec)))
                        .arg(k)
                        .arg(plan.size() - k),
                    why};
    }
    return std::nullopt;
}

std::vector<std::string> UpdateRun::ownFiles() const
{
    const std::string sequence(fileNamePart(m_sequenceFile));
    return {std::string(fileNamePart(m_updateInfoFile)), std::string(fileNamePart(m_recordFile)),
            std::string(fileNamePart(m_signatureFile)), sequence, sequence + ".new"};
}

bool UpdateRun::isWorkingFile(std::string_view name) const
{
    return namesWorkingFile(name, m_fileLines, ownFiles());
}

} // namespace mirvel::updater
