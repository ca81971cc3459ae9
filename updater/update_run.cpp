/*
 * Carries out one update from fetch to installation and turns each way it can end into log lines,
 * a message box and an outcome. run() calls the stages in order; a stage returns nothing to go on
 * or a Stop that ends the run, and stopWith() reports it. The stages hand on their results through
 * a plan of files and through members such as m_infoLines, m_fileLines and m_signedSeq, so their
 * order is fixed. Downloads go to numbered files first, and the program's own files are replaced
 * only after the whole plan has arrived and been checked again. The directory lock is held from
 * before the first request until the numbered files are gone.
 */
#include "updater/update_run.h"

#include "common/error.h"
#include "common/scope_exit.h"
#include "common/sjis.h"
#include "updater/regular_file.h"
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
#include <thread>

namespace mirvel::updater {
namespace {

// The system's own text `utf8` (a literal of this file) in CP932, with the
// CP932 texts `args` in place of its "%s" markers, in order.
std::string say(std::string_view utf8, std::initializer_list<std::string_view> args = {})
{
    // Only the literal is converted here. The arguments must be CP932 already, which is why UTF-8
    // texts of this machine go through localText() first.
    return FormatText(ToCp932(utf8), args);
}

std::string number(long long value)
{
    return std::to_string(value);
}

const std::string &abortedLine()
{
    // Converted once, on the first call, and returned by reference. stopWith() uses the same text
    // for the progress display and for the last log line.
    static const std::string text = ToCp932("操作を中断しました");
    return text;
}

std::string receiveFailed()
{
    return ToCp932("ファイルの受信に失敗しました");
}

std::string receiveAborted()
{
    return ToCp932("ファイルの受信を中断しました");
}

std::string invalidInfo()
{
    return ToCp932("アップデート情報が不正です");
}

std::string updateInfoTooLarge()
{
    return say("アップデート情報が大きすぎます (%s バイトまで)", {number(kMaxUpdateInfoSize)});
}

std::string signatureRefusedBox(std::string_view why)
{
    return say("アップデート情報の署名を確かめられないため、更新しません\n%s", {why});
}

// A text of this machine (UTF-8) for a message: characters that CP932 lacks
// become "?".
std::string localText(std::string_view utf8)
{
    try {
        return Utf8ToCp932(utf8);
    } catch (const EncodingError &) {
        std::string text;
        for (const char c : utf8)
            text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        return text;
    }
}

bool isHttpsUrl(std::string_view url)
{
    // A URL that does not parse counts as not https, so planUpdate() refuses a line that has such
    // a URL and no digest.
    const std::optional<HttpUrl> parsed = parseUrl(url);
    return parsed && parsed->scheme == "https";
}

} // namespace

// Chooses the words by result.failure and fills in the limits that were in force: with
// lowSpeedTime 30 and lowSpeedLimit 100 the text names 30 seconds and 100 bytes per second. The
// limit for the whole transfer is not taken from `limits` but handed in as totalSeconds, which
// transferStop() asks of the client that made the transfer.
std::string TransferFailureText(const HttpClient::Result &result, const TransferLimits &limits, long long totalSeconds)
{
    using Failure = HttpClient::Failure;
    std::string words;
    switch (result.failure) {
    case Failure::Url:
        words = say("URLが正しくないか、httpでもhttpsでもありません");
        break;
    case Failure::HostNotFound:
        words = say("サーバーが見つかりません。URLのサーバー名をお確かめください");
        break;
    case Failure::ConnectionRefused:
        words = say("サーバーが接続を断りました。サーバーが止まっているか、URLのポートが違います");
        break;
    case Failure::Connect:
        words = say("サーバーに接続できません");
        break;
    case Failure::ConnectTimeout:
        words = say("接続の時間切れ: サーバーが %s 秒待っても接続に応じません", {number(limits.connectTimeout)});
        break;
    case Failure::LowSpeed:
        words = say("サーバーからの受信が %s 秒のあいだ毎秒 %s バイトに届かないため、打ち切りました",
                    {number(limits.lowSpeedTime), number(limits.lowSpeedLimit)});
        break;
    case Failure::TotalTime:
        words = say("全体の時間切れ: 受信が %s 秒で終わらないため、打ち切りました", {number(totalSeconds)});
        break;
    case Failure::Certificate:
        words = say("サーバーの証明書を確かめられないため、安全に接続できません");
        break;
    case Failure::Broken:
        words = say("サーバーとの接続が途中で切れました");
        break;
    case Failure::CutShort:
        words = say("受信が途中で途切れました。予告された長さに足りません");
        break;
    case Failure::RedirectLoop:
        words = say("転送のループ: 転送が繰り返され、終わりません");
        break;
    case Failure::RedirectRefused:
        words = say("転送先が使えません。httpとhttpsの転送先だけを受け付けます");
        break;
    case Failure::Status:
        words = say("サーバーがファイルを渡しませんでした");
        break;
    case Failure::DiskFull:
        words = say("ディスクがいっぱいです");
        break;
    case Failure::BodyFile:
        words = say("受信したファイルを書き込めません");
        break;
    case Failure::TooLarge:
        words = say("ファイルが大きすぎます");
        break;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out one added later. Without a case of its own it would leave `words` empty.
    case Failure::None:
    case Failure::Other:
        words = say("通信に失敗しました");
        break;
    }
    // The client's own error text follows in parentheses, shortened by shown(). Without one the
    // parentheses are left out too.
    if (result.error.empty())
        return say("受信できませんでした: %s", {words});
    return say("受信できませんでした: %s (%s)", {words, UpdateRun::shown(result.error)});
}

std::string UpdateRun::shown(std::string_view cp932Text)
{
    // A line's layout costs time that grows with the square of its length,
    // and the window waits for it. Counted in characters of one or two
    // bytes, from the first byte.
    constexpr std::size_t kHead = 120;
    constexpr std::size_t kTail = 60;
    std::vector<std::size_t> starts; // of each character
    // The walk has to start at the first byte: the trail byte of a double-byte character can have
    // the value of an ASCII character or of a lead byte, so a position in the middle does not tell
    // where a character begins. A lead byte at the very end steps past the size and just ends the
    // loop.
    for (std::size_t i = 0; i < cp932Text.size();) {
        starts.push_back(i);
        i += IsLeadByte(static_cast<unsigned char>(cp932Text[i])) ? 2 : 1;
    }
    // Texts of up to 120 + 60 + 1 = 181 characters stay whole, since putting the ellipsis in place
    // of a single character would shorten nothing. One of 182 characters loses its middle two and
    // comes out as 181.
    if (starts.size() <= kHead + kTail + 1)
        return std::string(cp932Text);
    // Both cuts use recorded character starts, so neither splits a double-byte character:
    // starts[120] is where the 121st character begins, and the tail begins 60 characters before
    // the end.
    return std::string(cp932Text.substr(0, starts[kHead])) + ToCp932("…")
        + std::string(cp932Text.substr(starts[starts.size() - kTail]));
}

// The working files stand beside the program and take its name: /opt/app/kelpo.exe gives
// kelpo.ini, kelpo.tmp, kelpo.num, kelpo.sig and kelpo.seq in /opt/app/. m_programDir ends in "/"
// because relative destinations are appended to it directly. Members are initialised in the order
// of their declaration, so m_programDir and m_recordFile must be declared before m_numbered, which
// is built from them.
UpdateRun::UpdateRun(UpdatePort &port, const std::string &programPath)
    : m_port(port)
    , m_programDir(QFileInfo(QString::fromStdString(programPath)).absolutePath().toStdString() + "/")
    , m_settingsFile(changeExtension(programPath, ".ini"))
    , m_updateInfoFile(changeExtension(programPath, "tmp"))
    , m_recordFile(changeExtension(programPath, "num"))
    , m_signatureFile(changeExtension(programPath, "sig"))
    , m_sequenceFile(changeExtension(programPath, ".seq"))
    , m_lockBase(changeExtension(programPath, ""))
    , m_numbered(m_programDir, m_recordFile)
{
    // The description and the signature have one fixed file each. m_fileClient gets only its limit
    // here, because downloadFile() gives it a new body file for each transfer.
    m_descriptionClient.setBody(m_updateInfoFile);
    m_descriptionClient.setBodyLimit(static_cast<qint64>(kMaxUpdateInfoSize));
    m_signatureClient.setBody(m_signatureFile);
    m_signatureClient.setBodyLimit(static_cast<qint64>(kMaxSignatureFileSize));
    m_fileClient.setBodyLimit(kMaxUpdateFileSize);

    // These handlers replace the last log line, so they rely on the "接続中..." line that run()
    // appends, and takeLock() restores, being the last one. The "受信中" line appended on connection
    // is replaced in turn by processUpdate(). The lambdas hold `this`, so the object must stay at
    // its address while its clients live.
    QObject::connect(&m_descriptionClient, &HttpClient::hostResolved, &m_descriptionClient,
                     [this] { m_port.replaceLastLogLine(say("ホストが見つかりました")); });
    QObject::connect(&m_descriptionClient, &HttpClient::connected, &m_descriptionClient, [this] {
        m_port.replaceLastLogLine(say("接続完了"));
        m_port.appendLogLine(say("ホストアドレス: %s", {shown(m_descriptionClient.host())}));
        m_port.appendLogLine(say("受信中"));
    });
    for (HttpClient *client : {&m_descriptionClient, &m_signatureClient, &m_fileClient}) {
        QObject::connect(client, &HttpClient::packetReceived, client,
                         [this](qint64 received, qint64 total) { m_port.showProgress(received, total); });
    }
}

UpdateRun::~UpdateRun() = default;

void UpdateRun::setSettings(const KelpoSettings &settings)
{
    // Kept as well as passed on: transferStop() words its time-limit messages from
    // m_settings.limits, which must therefore be the limits that the clients work with.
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
    // The flag is for the moments when no transfer is in progress: the wait for the lock and the
    // gaps before the signature and before each file. It is set before the clients are stopped, so
    // transferStop() finds it when a get() returns because of the abort. Nothing reads it after
    // the last download, so Abort does not interrupt the replacing of files.
    m_aborted = true;
    for (HttpClient *client : {&m_descriptionClient, &m_signatureClient, &m_fileClient})
        client->abort();
}

UpdateOutcome UpdateRun::run(const QString &url)
{
    m_running = true;
    // Declared outside the try block, so m_running stays true until stopWith() has finished, its
    // modal box included.
    const ScopeExit idle([this] { m_running = false; });
    m_aborted = false;
    // A number left from an earlier run on this object would make an unsigned run look signed:
    // sequenceStillNewer() would compare it, and processUpdate() would record it as installed.
    m_signedSeq.reset();

    StageResult stop;
    // The lock lives in this block, so it is released before stopWith() opens its box. Another
    // kelpo waiting for the directory does not have to wait for someone to press OK.
    try {
        // The lock goes last, after the numbered files and kelpo.seq.
        const ScopeExit unlock([this] { m_lock.reset(); });
        // Settings that refuse every update refuse it before anything is
        // fetched.
        stop = unsignedAllowed();
        // From here on a stage runs only while `stop` is empty, so the first Stop is the one that
        // gets reported.
        if (!stop) {
            m_port.appendLogLine(say("接続中..."));
            stop = takeLock();
        }
        if (!stop)
            stop = receiveDescription(url);
        if (!stop)
            stop = processUpdate();
    } catch (const std::exception &error) {
        // What no stage foresaw (memory, say) ends the run like a failure,
        // with its reason; the stages' clean-ups have run.
        stop = Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(),
                    {say("更新を続けられません (%s)", {error.what()})}};
    }
    return stop ? stopWith(*stop) : UpdateOutcome::Installed;
}

UpdateOutcome UpdateRun::stopWith(const Stop &stop)
{
    // The reasons are logged before the box opens, because showMessage() returns only once it is
    // closed. The log can then be read while the box is still up.
    for (const std::string &line : stop.why)
        m_port.appendLogLine(line);
    // The progress line no longer says that something arrives.
    const std::string shownEnd = stop.outcome == UpdateOutcome::UpToDate ? say("すでに最新の状態です") : abortedLine();
    m_port.setProgressText(shownEnd);
    m_port.showMessage(stop.kind, stop.message);
    // Nothing to do is no interrupted run.
    if (stop.outcome != UpdateOutcome::UpToDate)
        m_port.appendLogLine(abortedLine());
    return stop.outcome;
}

UpdateRun::StageResult UpdateRun::unsignedAllowed() const
{
    // The box has room for the first error, the log gets the full list. This test comes before the
    // key is looked at, so a key that is present does not outweigh a faulty setting.
    if (!m_settings.errors.empty()) {
        return Stop{UpdateOutcome::Refused, MessageKind::Error,
                    say("kelpo.ini の設定が正しくないため、更新しません\n%s", {m_settings.errors.front()}),
                    m_settings.errors};
    }
    // Either one lets the run start, but they are not equal later: with a key set,
    // checkSignature() demands a signature even if allowUnsigned is on as well.
    if (!m_settings.updatePublicKey.empty() || m_settings.allowUnsigned)
        return std::nullopt;
    // Tells an UpdatePublicKey line that is there but empty from having no such line, so that the
    // reader knows whether to fill one in or add one.
    const std::string why = m_settings.publicKeyLine
        ? say("署名のないアップデートは受け付けません: kelpo.ini の UpdatePublicKey が空です。"
              "発行元の公開鍵を書くか、署名しない社内のサーバーなら AllowUnsignedUpdates=1 を書きます")
        : say("署名のないアップデートは受け付けません: kelpo.ini に UpdatePublicKey がありません。"
              "発行元の公開鍵を書くか、署名しない社内のサーバーなら AllowUnsignedUpdates=1 を書きます");
    return Stop{UpdateOutcome::Refused, MessageKind::Error, signatureRefusedBox(why), {why}};
}

UpdateRun::StageResult UpdateRun::takeLock()
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + m_lockWait;
    bool waiting = false;
    for (;;) {
        // The lock is tried before the deadline is looked at, so even a wait of zero gives one
        // attempt. Each round makes a new RunLock, and a failed one is dropped before the pause,
        // after its holder's name has been copied for the messages.
        auto lock = std::make_unique<RunLock>(m_lockBase);
        if (lock->held()) {
            m_lock = std::move(lock);
            // Puts back the line that the waiting notice had pushed up, because the client's
            // hostResolved handler replaces whatever line is last.
            if (waiting)
                m_port.replaceLastLogLine(say("接続中..."));
            return std::nullopt;
        }
        // Nobody else holds the lock and still it could not be taken, so the trouble lies with the
        // directory or the lock itself. Waiting would not help, and the run ends at once.
        if (!lock->heldByOther()) {
            return Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(),
                        {say("プログラムのフォルダをロックできません (%s)", {localText(lock->problem())})}};
        }
        const std::string holder = localText(lock->holder());
        lock.reset();
        if (!waiting) {
            m_port.appendLogLine(say("ほかの kelpo がこのフォルダを更新中です。終わるのを待っています (%s)", {holder}));
            waiting = true;
        }
        if (steady_clock::now() >= deadline) {
            return Stop{UpdateOutcome::Failed, MessageKind::Error,
                        say("ほかの kelpo がこのフォルダを更新中のため、更新できません。\n"
                            "その更新が終わってから、もう一度開始してください"),
                        {say("%s 秒待っても、ほかの kelpo の更新が終わりません (%s)",
                             {number(duration_cast<seconds>(m_lockWait).count()), holder})}};
        }
        // Abort answers within a step.
        for (int i = 0; i < 10 && !m_aborted; ++i) {
            // Ten steps of 10 ms put about 100 ms between two attempts at the lock. Letting
            // messages run is what allows abort() to be called during the wait.
            m_port.letMessagesRun();
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (m_aborted)
            return Stop{UpdateOutcome::Aborted, MessageKind::Information, receiveAborted(), {}};
    }
}

void UpdateRun::removeUpdateInfoFile()
{
    // Another run's description is not this one's to remove.
    const RunLock lock(m_lockBase);
    // Only another holder keeps the file in place. If the lock fails for some other reason, the
    // removal is still tried.
    if (!lock.held() && lock.heldByOther())
        return;
    // With an error_code the removal does not throw on a file system error, and a file that is not
    // there is no error at all.
    std::error_code ignored;
    std::filesystem::remove(m_updateInfoFile, ignored);
}

// The box keeps to the general sentence; `why`, which names the line or the rule that was broken,
// goes to the log.
UpdateRun::Stop UpdateRun::invalid(std::string why)
{
    return Stop{UpdateOutcome::Refused, MessageKind::Error, invalidInfo(), {std::move(why)}};
}

UpdateRun::Stop UpdateRun::transferStop(const HttpClient &client, const HttpClient::Result &result) const
{
    // Abort ends the transfer in progress, whatever else went wrong with it.
    if (m_aborted)
        return Stop{UpdateOutcome::Aborted, MessageKind::Information, receiveAborted(), {}};
    return Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(),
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
        return Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(),
                    {say("URLにシフトJISで書けない文字があります")}};
    }
    // This only adds a reason to the log. Whether the run goes on is decided by the result of
    // get() below.
    if (url.size() > kMaxUrlLength)
        m_port.appendLogLine(say("URLが長すぎます (%s バイトまで)", {number(kMaxUrlLength)}));
    // receiveSignature() derives the address of the signature from this, so it must be set before
    // checkSignature() runs.
    m_descriptionUrl = url;
    const HttpClient::Result result = m_descriptionClient.get(url);
    if (result.outcome == HttpClient::Outcome::Success)
        return std::nullopt;
    // Too large and cut short say something about the description itself, so they end as Refused
    // with the invalid-description message and not as a failed transfer. An abort goes before both
    // and is left to transferStop().
    if (!m_aborted && result.outcome == HttpClient::Outcome::TooLarge)
        return invalid(updateInfoTooLarge()); // refused as it arrives
    if (!m_aborted && result.failure == HttpClient::Failure::CutShort) {
        return invalid(say("アップデート情報が途中で途切れました。予告された長さに足りません (%s)", {shown(result.error)}));
    }
    return transferStop(m_descriptionClient, result);
}

UpdateRun::StageResult UpdateRun::processUpdate()
{
    const std::string received = say("アップデート情報受信完了");
    m_port.setProgressText(received);
    m_port.replaceLastLogLine(received);
    m_port.letMessagesRun();

    // The description is read once, and what is checked is what is used.
    std::string description;
    if (StageResult stop = readDescription(description))
        return stop;
    // The signature is checked on the raw bytes before they are split into lines, so no target,
    // URL or destination is acted on before the check has passed.
    if (StageResult stop = checkSignature(description))
        return stop;
    if (StageResult stop = readUpdateInfo(description))
        return stop;
    // However the run ends from here on, exactly the numbered files that it
    // made go with it, and those that a killed run left.
    m_numbered.removeLeftovers();
    // Runs when this function returns, which is after updateInstalled() and still under the lock,
    // since run() releases that later.
    const ScopeExit removeNumbered([this] { m_numbered.removeRecorded(); });

    std::vector<PlannedFile> plan;
    if (StageResult stop = planUpdate(plan))
        return stop;
    if (StageResult stop = destinationsInstallable(plan))
        return stop;
    // Has to come before the first download, which writes to these very names.
    if (StageResult stop = numberedFilesFree(plan))
        return stop;
    for (const PlannedFile &file : plan) {
        // The whole plan is downloaded and checked before the first file is replaced, so a
        // transfer that fails at the last file leaves the installed program as it was.
        if (StageResult stop = downloadFile(file))
            return stop;
    }
    // The program directory may have changed during the downloads: asked
    // again, so that no file is replaced unless all can be.
    if (StageResult stop = destinationsInstallable(plan))
        return stop;
    if (StageResult stop = sequenceStillNewer())
        return stop;
    if (StageResult stop = installFiles(plan))
        return stop;
    // The number is recorded only after every file is in place. If seq 7 were written first and
    // the installation then stopped halfway, the next run would take 7 for installed and report
    // that nothing is to be done.
    if (m_signedSeq) {
        if (const std::optional<std::string> problem = WriteInstalledSequence(m_sequenceFile, *m_signedSeq)) {
            // Every file is replaced, but this description and those between
            // it and the last recorded one could be installed again.
            return Stop{UpdateOutcome::PartlyInstalled, MessageKind::Error,
                        say("ファイルは更新しましたが、更新の番号を記録できませんでした"),
                        {say("更新の番号 seq=%s を記録できません: %s", {number(*m_signedSeq), *problem})}};
        }
    }
    m_port.appendLogLine(say("更新が終了しました"));
    m_port.updateInstalled();
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::readDescription(std::string &description)
{
    // The client stops at the limit; a file that is larger anyway was not
    // written by it.
    try {
        description = ReadRegularFile(m_updateInfoFile, kMaxUpdateInfoSize);
    } catch (const FileReadError &e) {
        // A file over the limit is a fault of the description and counts as refused; other read
        // errors are failures of this machine's files.
        if (e.reason() == FileReadError::Reason::TooLarge)
            return invalid(updateInfoTooLarge());
        return Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(),
                    {say("受信したアップデート情報を読めません (%s)", {e.what()})}};
    }
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::checkSignature(std::string_view description)
{
    // The key alone decides here. An empty one means the run got past unsignedAllowed() through
    // allowUnsigned, and then neither a sequence number nor an expiry date is checked and
    // m_signedSeq stays empty.
    if (m_settings.updatePublicKey.empty()) {
        // unsignedAllowed() let the run come this far.
        m_port.appendLogLine(say("署名のないアップデートです。kelpo.ini の AllowUnsignedUpdates=1 により、署名を確かめずに受け付けます"));
        return std::nullopt;
    }
    auto refused = [](const std::string &why) {
        return Stop{UpdateOutcome::Refused, MessageKind::Error, signatureRefusedBox(why), {why}};
    };
    const PublicKeyList keys = ParsePublicKeys(m_settings.updatePublicKey);
    if (keys.problem) // settings made in code; kelpo.ini's are refused at the start
        return refused(say("kelpo.ini の %s", {*keys.problem}));

    std::string signature;
    if (StageResult stop = receiveSignature(signature))
        return stop;
    m_port.appendLogLine(say("署名を検査中... "));
    const SignatureCheck check = VerifyDescription(description, signature, keys.keys);
    if (check.failure != SignatureFailure::None)
        return refused(check.problem);
    m_port.replaceLastLogLine(say("署名を検査中... OK (%s)", {ShownCommentText(check.trustedComment)}));
    // Words that are not known are logged and otherwise passed over; they do not stop the update.
    for (const std::string &word : check.unknownWords)
        m_port.appendLogLine(say("署名の信頼済みコメントの %s は知らない語のため、使いません", {word}));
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
    const std::string shownUrl = shown(url);
    m_port.appendLogLine(say("署名%sを受信中...", {shownUrl}));
    // processUpdate() lets window messages run once the description has arrived, so Abort may have
    // come while there was no transfer for it to end.
    if (m_aborted)
        return Stop{UpdateOutcome::Aborted, MessageKind::Information, receiveAborted(), {}};
    const HttpClient::Result result = m_signatureClient.get(url);
    // A signature that is too large or that the server does not hand out is a refusal, with the
    // HTTP status in the log for the latter. `why` stays empty for other errors, which fall
    // through to transferStop() as ordinary transfer failures, and so does an abort.
    if (result.outcome != HttpClient::Outcome::Success && !m_aborted) {
        std::string why;
        if (result.outcome == HttpClient::Outcome::TooLarge)
            why = say("署名%sが大きすぎます (%s バイトまで)", {shownUrl, number(kMaxSignatureFileSize)});
        else if (result.outcome == HttpClient::Outcome::NoSuccess)
            why = say("署名%sがありません (HTTP %s)", {shownUrl, number(result.status)});
        if (!why.empty())
            return Stop{UpdateOutcome::Refused, MessageKind::Error, signatureRefusedBox(why), {why}};
    }
    if (result.outcome != HttpClient::Outcome::Success)
        return transferStop(m_signatureClient, result);
    try {
        signature = ReadRegularFile(m_signatureFile, kMaxSignatureFileSize);
    } catch (const FileReadError &e) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(),
                    {say("受信した署名を読めません (%s)", {e.what()})}};
    }
    m_port.replaceLastLogLine(say("署名%sを受信完了", {shownUrl}));
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::checkSequence(long long seq, const std::string &expires)
{
    // Dates are compared as text, which gives their order only while both have the same
    // fixed-width form with the year first. The day named by `expires` is still accepted, and an
    // empty one sets no limit.
    if (!expires.empty() && TodayUtc() > expires) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning,
                    say("アップデート情報の有効期限が切れているため、更新しません"),
                    {say("アップデート情報の有効期限 %s を過ぎています (今日は %s、UTC)", {expires, TodayUtc()})}};
    }
    const InstalledSequence installed = ReadInstalledSequence(m_sequenceFile);
    // A record that cannot be read stops the run. Treating it like no record would let an older
    // description in.
    if (installed.problem) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error, say("更新の記録を読めないため、更新しません"),
                    {*installed.problem}};
    }
    // With 7 recorded, a description with 6 is refused, 7 ends the run as up to date and 8 goes
    // on. Where no number is recorded yet, any is accepted.
    if (installed.seq && seq < *installed.seq) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning,
                    say("このアップデート情報はインストール済みの更新より古いため、更新しません"),
                    {say("アップデート情報の番号 seq=%s は、インストール済みの seq=%s より前のものです",
                         {number(seq), number(*installed.seq)})}};
    }
    if (installed.seq && seq == *installed.seq) {
        return Stop{UpdateOutcome::UpToDate, MessageKind::Information,
                    say("すでに最新の状態です。更新するファイルはありません"),
                    {say("このアップデート (seq=%s) はインストール済みです", {number(seq)})}};
    }
    // Set only once the signature and the number have passed, so a value here also tells the later
    // stages that the run is a signed one.
    m_signedSeq = seq;
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::sequenceStillNewer()
{
    // Asked again just before the first file is replaced: kelpo.seq may have
    // been changed since the signature was checked (by hand, or by a kelpo
    // that takes no lock), and no older description may go in over a newer one.
    if (!m_signedSeq)
        return std::nullopt;
    const long long seq = *m_signedSeq;
    const InstalledSequence installed = ReadInstalledSequence(m_sequenceFile);
    if (installed.problem) {
        return Stop{UpdateOutcome::Failed, MessageKind::Error, say("更新の記録を読めないため、更新しません"),
                    {*installed.problem}};
    }
    // Unlike checkSequence(), an equal number is refused here too: this run had found its number
    // to be newer, so 8 against a recorded 8 means that the record changed in the meantime.
    if (installed.seq && seq <= *installed.seq) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning,
                    say("このアップデート情報はインストール済みの更新より古いため、更新しません"),
                    {say("アップデート情報の番号 seq=%s は、受信中にインストールされた seq=%s より新しくありません",
                         {number(seq), number(*installed.seq)})}};
    }
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::readUpdateInfo(std::string_view description)
{
    // Must come before readLines(), which ends the text at the first NUL and would drop the lines
    // after it unnoticed.
    if (const std::optional<std::size_t> line = MisplacedNul(description))
        return invalid(say("アップデート情報の %s 行目にNUL文字があります", {number(static_cast<long long>(*line))}));
    m_infoLines = readLines(description);
    if (m_infoLines.size() < 2)
        return invalid(say("アップデート情報にファイルの行がありません"));
    // A provisional count that still includes the end mark: a header, two file lines and the END
    // line give 3 here. planUpdate() sets it to 2 once the description has been checked.
    m_fileLines = static_cast<int>(m_infoLines.size()) - 1;
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::planUpdate(std::vector<PlannedFile> &plan)
{
    if (const std::optional<std::string> overLimit = updateInfoOverLimit(m_infoLines))
        return invalid(*overLimit);
    const std::optional<std::string> target = updateTargetOf(m_infoLines[0]);
    if (!target)
        return invalid(say("アップデート情報の 1 行目に対象と版がありません"));
    // Only the file name is compared, so the directory the program stands in plays no part.
    const std::string_view own = fileNamePart(m_settings.programFile);
    if (!sameUpdateTarget(*target, own)) {
        return Stop{UpdateOutcome::Refused, MessageKind::Warning, say("アップデート対象が異なります"),
                    {say("アップデート情報の対象%sは、このプログラム%sと異なります", {shown(*target), shown(own)})}};
    }

    // Complete, or nothing is downloaded.
    const DescriptionCheck check = CheckUpdateDescription(m_infoLines);
    if (check.problem)
        return invalid(*check.problem);
    // The final count. It must be set before the loop, because it decides which numbered names a
    // destination may not use, and downloadFile() shows it as the total.
    m_fileLines = check.fileLines;

    for (int i = 1; i <= m_fileLines; ++i) {
        std::optional<UpdateFileEntry> entry = fileEntryOf(m_infoLines[i]);
        // A blank line makes no entry but keeps its number: with a blank second file line, the
        // files on either side of it are numbered 1 and 3.
        if (!entry)
            continue;
        const int line = i + 1;
        if (entry->Url.size() > kMaxUrlLength) {
            return invalid(say("アップデート情報の %s 行目のURLが長すぎます (%s バイトまで)",
                               {number(line), number(kMaxUrlLength)}));
        }
        // Outside the program directory, or over the run's own working files.
        const std::optional<std::string> destination = destinationPath(entry->Destination);
        if (!destination || namesWorkingFile(*destination, m_fileLines, ownFiles())) {
            return invalid(say("アップデート情報の %s 行目の更新先%sは使えません",
                               {number(line), shown(entry->Destination)}));
        }
        // A file without its digest is installed unchecked: only when nobody
        // on the way could have changed it or the description.
        if (entry->Digest.empty() && !(m_descriptionClient.cameOverHttps() && isHttpsUrl(entry->Url))) {
            // This judges the URL as it is listed. downloadFile() asks again how the file really
            // came, since a redirect can lead elsewhere.
            return invalid(say("アップデート情報の %s 行目のファイルにはハッシュ値がありません"
                               " (検査しないファイルはhttpsでのみ受け取ります)",
                               {number(line)}));
        }
        // The entry keeps the Destination as written, for messages, while the converted path
        // beside it is the one used on the file system.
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
        // Writes the resolved spelling back into the plan, so installFiles() replaces the file
        // that is already there and does not create a second one that differs only in case. The
        // second call, after the downloads, resolves the names afresh.
        file.destination = ResolveDestinationCase(m_programDir, file.destination);
        destinations.push_back(file.destination);
    }
    const std::optional<DestinationProblem> problem = checkDestinations(
        m_programDir, destinations, [this](std::string_view name) { return isWorkingFile(name); });
    if (!problem)
        return std::nullopt;
    // problem->index can be used on the plan because `destinations` was filled in the same order,
    // one name per file.
    return invalid(say("ファイル%sは更新できません: %s", {shown(plan[problem->index].entry.Destination), problem->reason}));
}

UpdateRun::StageResult UpdateRun::numberedFilesFree(const std::vector<PlannedFile> &plan)
{
    std::vector<int> numbers;
    numbers.reserve(plan.size());
    for (const PlannedFile &file : plan)
        numbers.push_back(file.number);
    // A file that still has one of these numbers after removeLeftovers() is not overwritten. The
    // run stops before downloading anything and names it, so that its owner can move it away.
    const std::optional<int> taken = m_numbered.firstTaken(numbers);
    if (!taken)
        return std::nullopt;
    return Stop{UpdateOutcome::Refused, MessageKind::Error,
                say("プログラムのフォルダにファイル%sがあります。\n"
                    "更新の作業に使う名前のため、移動してからもう一度開始してください",
                    {number(*taken)}),
                {say("ファイル%sが既にあります", {number(*taken)})}};
}

UpdateRun::StageResult UpdateRun::downloadFile(const PlannedFile &file)
{
    // Abort pressed between two transfers stops the run here.
    if (m_aborted)
        return Stop{UpdateOutcome::Aborted, MessageKind::Information, receiveAborted(), {}};
    // The number is announced to m_numbered before the transfer creates the file. If the run is
    // killed in between, the next one can still tell the file as its own leftover.
    if (std::optional<std::string> problem = m_numbered.willMake(file.number))
        return Stop{UpdateOutcome::Failed, MessageKind::Error, receiveFailed(), {std::move(*problem)}};
    m_fileClient.setBody(m_numbered.path(file.number));
    const std::string url = shown(file.entry.Url);
    m_port.appendLogLine(say("ファイル%sを受信中... (%s / %s)", {url, number(file.number), number(m_fileLines)}));
    const HttpClient::Result result = m_fileClient.get(file.entry.Url);
    if (result.outcome != HttpClient::Outcome::Success) {
        Stop stop = transferStop(m_fileClient, result);
        // An aborted transfer keeps its own Stop; only a failure gets the more exact reason with
        // the size limit.
        if (stop.outcome == UpdateOutcome::Failed && result.outcome == HttpClient::Outcome::TooLarge)
            stop.why = {say("ファイル%sが大きすぎます (%s バイトまで)", {url, number(kMaxUpdateFileSize)})};
        return stop;
    }
    m_port.replaceLastLogLine(say("ファイル%sを受信完了", {url}));

    // Without a digest, arriving over https is the only condition left, and it is judged by the
    // transfer that took place.
    if (file.entry.Digest.empty()) {
        // A redirect may have left https on the way.
        if (!m_fileClient.cameOverHttps())
            return invalid(say("ファイル%sはhttpsで届かなかったため、検査せずには更新できません", {url}));
        return std::nullopt;
    }
    m_port.appendLogLine(say("ファイルを検査中... "));
    const std::string digest = fileDigestText(m_numbered.path(file.number));
    // Compared byte for byte, without folding case, which is why the format asks for lower-case
    // digits.
    if (digest != file.entry.Digest) {
        return Stop{UpdateOutcome::Refused, MessageKind::Error, say("ファイルのハッシュ値が一致しません"),
                    {say("ファイル%sのハッシュ値は %s で、アップデート情報の %s と異なります",
                         {url, digest, shown(file.entry.Digest)})}};
    }
    m_port.replaceLastLogLine(say("ファイルを検査中... OK"));
    return std::nullopt;
}

UpdateRun::StageResult UpdateRun::installFiles(const std::vector<PlannedFile> &plan)
{
    // In the order of the lines. What can still fail here (a full disk, a
    // file in use) stops the pass; the log then lists what was replaced and
    // what was not.
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const PlannedFile &file = plan[k];
        const std::string destination = shown(file.entry.Destination);
        m_port.appendLogLine(say("ファイル%sを更新中... ", {destination}));
        std::optional<std::string> problem = createFoldersFor(m_programDir, file.destination);
        // Tried only when the folders are there, so `problem` holds the first thing that went
        // wrong.
        if (!problem)
            problem = installFile(m_numbered.path(file.number), m_programDir + file.destination);
        if (!problem) {
            m_port.replaceLastLogLine(say("ファイル%sを更新中... OK", {destination}));
            continue;
        }
        std::vector<std::string> why;
        // If the third of five files fails, k is 2: the log lists two files as replaced and three
        // as not, the failed one among the latter. At k = 0 nothing was replaced, and the outcome
        // is Failed and not PartlyInstalled.
        for (std::size_t j = 0; j < plan.size(); ++j)
            why.push_back(say(j < k ? "更新したファイル: %s" : "更新していないファイル: %s",
                              {shown(plan[j].entry.Destination)}));
        return Stop{k == 0 ? UpdateOutcome::Failed : UpdateOutcome::PartlyInstalled, MessageKind::Error,
                    say("ファイル%sを更新できませんでした\n%s\n\n"
                        "更新したファイル %s 件、更新していないファイル %s 件 (ログをご覧ください)",
                        {destination, *problem, number(static_cast<long long>(k)),
                         number(static_cast<long long>(plan.size() - k))}),
                    why};
    }
    return std::nullopt;
}

std::vector<std::string> UpdateRun::ownFiles() const
{
    // Bare file names, because they are compared with destinations relative to the program
    // directory. A working file added to the run has to be listed here, or a description could
    // name it as a destination.
    const std::string sequence(fileNamePart(m_sequenceFile));
    return {std::string(fileNamePart(m_updateInfoFile)), std::string(fileNamePart(m_recordFile)),
            std::string(fileNamePart(m_signatureFile)), sequence, sequence + ".new",
            std::string(fileNamePart(m_lockBase)) + ".run"};
}

bool UpdateRun::isWorkingFile(std::string_view name) const
{
    // Depends on m_fileLines: with 3 file lines the names 1 to 3 are taken as well as ownFiles().
    // It gives the right answer only after planUpdate() has set the final count.
    return namesWorkingFile(name, m_fileLines, ownFiles());
}

} // namespace mirvel::updater
