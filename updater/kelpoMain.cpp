#include "updater/kelpoMain.h"

#include "common/scope_exit.h"
#include "common/sjis.h"
#include "common/whole_file.h"
#include "qtsupport/qt_text.h"
#include "updater/file_digest.h"
#include "updater/http_request.h"
#include "updater/install.h"
#include "updater/update_info.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>

#include <climits>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace mirvel::updater {
namespace {

// kelpo.ini holds a title, a program and a URL: a few hundred bytes.
constexpr std::uintmax_t kMaxSettingsFileSize = 64 * 1024;

const QString kAborted = QStringLiteral("操作を中断しました");
const QString kReceiveFailed = QStringLiteral("ファイルの受信に失敗しました");
const QString kReceiveAborted = QStringLiteral("ファイルの受信を中断しました");
const QString kInvalidInfo = QStringLiteral("アップデート情報が不正です");

// A text from outside (a URL, a destination, a host) as the log shows it: one
// longer than a log line should be keeps its beginning and its end. A line's
// layout costs time that grows with the square of its length, and the window
// waits for it.
QString shown(const QString &text)
{
    constexpr int kHead = 120;
    constexpr int kTail = 60;
    if (text.size() <= kHead + kTail + 1)
        return text;
    return text.left(kHead) + QStringLiteral("…") + text.right(kTail);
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

TForm1::TForm1(MessageBoxes &boxes, const QString &programPath, QWidget *parent)
    : QWidget(parent)
    , m_boxes(boxes)
{
    const QFileInfo program(programPath);
    m_programTitle = program.completeBaseName();
    m_programDir = program.absolutePath().toStdString() + "/";
    const std::string path = program.absoluteFilePath().toStdString();
    m_settingsFile = changeExtension(path, ".ini");
    m_updateInfoFile = changeExtension(path, "tmp");
    m_recordFile = changeExtension(path, "num");
    m_numbered = std::make_unique<NumberedFiles>(m_programDir, m_recordFile);

    buildControls();
    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::buildControls()
{
    // The window's font is not on Linux; IPA P Gothic has the same metrics.
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    setFont(font);

    setWindowTitle(QStringLiteral("ピルカーナ・アップデート"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(513, 298);

    Label1 = new QLabel(QStringLiteral("送られたURLを入力してください。"), this);
    Label1->move(20, 28);
    Label1->adjustSize();

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(20, 44, 469, 20);

    Button1 = new QPushButton(QStringLiteral("開始(&S)"), this);
    Button1->setGeometry(280, 72, 101, 25);

    Button2 = new QPushButton(QStringLiteral("中止(&A)"), this);
    Button2->setGeometry(388, 72, 101, 25);
    Button2->setEnabled(false);

    // A fixed width instead of growing with each progress text.
    Label2 = new QLabel(this);
    Label2->setGeometry(28, 96, 457, 14);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(28, 112, 457, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(24, 148, 461, 129);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, ProgressBar1);
    setTabOrder(ProgressBar1, Button2);

    NMHTTP1 = new HttpClient(this);
    NMHTTP2 = new HttpClient(this);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(NMHTTP1, &HttpClient::hostResolved, this, &TForm1::NMHTTP1HostResolved);
    connect(NMHTTP1, &HttpClient::connected, this, &TForm1::NMHTTP1Connect);
    connect(NMHTTP1, &HttpClient::packetReceived, this, &TForm1::NMHTTP1PacketRecvd);
    connect(NMHTTP1, &HttpClient::success, this, &TForm1::NMHTTP1Success);
    connect(NMHTTP2, &HttpClient::packetReceived, this, &TForm1::NMHTTP1PacketRecvd);
    connect(NMHTTP2, &HttpClient::success, this, &TForm1::NMHTTP2Success);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::FormCreate()
{
    NMHTTP1->setBody(m_updateInfoFile);
    NMHTTP1->setBodyLimit(static_cast<qint64>(kMaxUpdateInfoSize));
    NMHTTP2->setBodyLimit(kMaxUpdateFileSize);
    LaunchOnExit = false;
    InfoLines.clear();

    std::string settings;
    try {
        settings = ReadWholeFile(m_settingsFile, kMaxSettingsFileSize);
    } catch (const FileReadError &) {
        m_boxes.show(this, BoxKind::Error,
                     QStringLiteral("ファイル %1 は開けません.").arg(QString::fromStdString(m_settingsFile)),
                     m_programTitle);
        return;
    }
    InfoLines = readLines(settings);
    if (InfoLines.size() >= 2) {
        ProgramTitle = InfoLines[0];
        ProgramFile = InfoLines[1];
    }
}

void TForm1::FormDestroy()
{
    std::error_code ignored;
    std::filesystem::remove(m_updateInfoFile, ignored);
    InfoLines.clear();
    if (LaunchOnExit)
        startProgram();
}

void TForm1::startProgram()
{
    // Started directly, not through a shell: the name is not interpreted.
    const QString program = QString::fromStdString(m_programDir + localPathOf(ProgramFile));
    QProcess::startDetached(program, {}, QString());
}

void TForm1::applySettings(const DeploymentSettings &settings)
{
    const std::string caFile = settings.value(Setting::UpdateCaFile);
    NMHTTP1->setCertificateAuthority(caFile);
    NMHTTP2->setCertificateAuthority(caFile);
}

QStringList TForm1::logLines() const
{
    const QString text = Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

namespace {

QString fitForLog(const QString &line)
{
    if (line.size() <= TForm1::kMaxLogLineLength)
        return line;
    return line.left(TForm1::kMaxLogLineLength - 61) + QStringLiteral("…") + line.right(60);
}

} // namespace

void TForm1::appendLine(const QString &line)
{
    Memo1->appendPlainText(fitForLog(line));
}

void TForm1::replaceLastLine(const QString &line)
{
    if (Memo1->document()->isEmpty()) {
        appendLine(line);
        return;
    }
    QTextCursor cursor(Memo1->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(fitForLog(line));
}

void TForm1::showBox(BoxKind kind, const QString &text)
{
    // A window that is being closed asks nothing more.
    if (!m_closeRequested)
        m_boxes.show(this, kind, text, boxCaption(kind));
}

void TForm1::failWith(BoxKind kind, const QString &text)
{
    showBox(kind, text);
    appendLine(kAborted);
}

void TForm1::Button1Click()
{
    // Abort enables Start at once while the aborted run is still unwinding.
    if (m_running)
        return;
    m_running = true;
    m_processingFailed = false;

    Button1->setEnabled(false);
    Button2->setEnabled(true);
    appendLine(QStringLiteral("接続中..."));
    Aborted = false;

    HttpClient::Result result;
    try {
        const std::string url = Utf8ToCp932(Edit1->text().toStdString());
        if (url.size() > kMaxUrlLength)
            appendLine(QStringLiteral("URLが長すぎます (%1 バイトまで)").arg(kMaxUrlLength));
        result = NMHTTP1->get(url);
    } catch (const EncodingError &) {
        result = HttpClient::Result{HttpClient::Outcome::Failed, 0, "URL is not CP932 text"};
    }
    if (result.outcome == HttpClient::Outcome::TooLarge && !Aborted) {
        // A description that grows beyond its limit is refused as it arrives.
        refuseUpdateInfo(updateInfoTooLarge());
        Button1->setEnabled(true);
        Button2->setEnabled(false);
    } else if (result.outcome != HttpClient::Outcome::Success || m_processingFailed) {
        // A transfer that ends without success, like one that fails, ends the
        // run here; so does an error that NMHTTP1Success could not report itself.
        if (Aborted)
            showBox(BoxKind::Information, kReceiveAborted);
        else
            showBox(BoxKind::Error, kReceiveFailed);
        appendLine(kAborted);
        Button1->setEnabled(true);
        Button2->setEnabled(false);
    }
    QCoreApplication::processEvents();
    m_running = false;

    if (m_closeRequested)
        close();
}

void TForm1::Button2Click()
{
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    Aborted = true;
    NMHTTP1->abort();
    NMHTTP2->abort();
}

void TForm1::NMHTTP1HostResolved()
{
    replaceLastLine(QStringLiteral("ホストが見つかりました"));
}

void TForm1::NMHTTP1Connect()
{
    replaceLastLine(QStringLiteral("接続完了"));
    appendLine(QStringLiteral("ホストアドレス: ") + shown(fromCp932(NMHTTP1->host())));
    appendLine(QStringLiteral("受信中"));
}

void TForm1::NMHTTP1PacketRecvd(qint64 received, qint64 total)
{
    // The bar counts in int: large files are shown in coarser units.
    int shift = 0;
    while ((total >> shift) > INT_MAX || (received >> shift) > INT_MAX)
        ++shift;
    ProgressBar1->setRange(0, static_cast<int>(total >> shift));
    ProgressBar1->setValue(static_cast<int>(received >> shift));
    Label2->setText(QStringLiteral("%1 / %2 バイト 受信中...").arg(received).arg(total));
}

void TForm1::NMHTTP2Success()
{
    FileReceived = true;
}

void TForm1::NMHTTP1Success()
{
    try {
        processUpdate();
    } catch (const std::exception &) {
        m_processingFailed = true;
    }
}

void TForm1::processUpdate()
{
    const QString received = QStringLiteral("アップデート情報受信完了");
    Label2->setText(received);
    replaceLastLine(received);

    const ScopeExit idle([this] {
        Button1->setEnabled(true);
        Button2->setEnabled(false);
    });
    QCoreApplication::processEvents();

    if (!readUpdateInfo())
        return;
    // However the run ends from here on, exactly the numbered files that it
    // made go with it, and those that a killed run left.
    m_numbered->removeLeftovers();
    const ScopeExit removeNumbered([this] { m_numbered->removeRecorded(); });

    const std::optional<std::vector<PlannedFile>> plan = planUpdate();
    if (!plan || !destinationsInstallable(*plan) || !numberedFilesFree(*plan) || !downloadFiles(*plan))
        return;
    // The program directory may have changed during the downloads: asked
    // again, so that no file is replaced unless all can be.
    if (!destinationsInstallable(*plan) || !installFiles(*plan))
        return;
    finishUpdate();
}

bool TForm1::readUpdateInfo()
{
    // The client stops at the limit; a file that is larger anyway was not
    // written by it.
    std::string info;
    try {
        info = ReadWholeFile(m_updateInfoFile, kMaxUpdateInfoSize);
    } catch (const FileReadError &e) {
        if (e.reason() != FileReadError::Reason::TooLarge)
            throw std::runtime_error("the update description cannot be read");
        refuseUpdateInfo(updateInfoTooLarge());
        return false;
    }
    InfoLines = readLines(info);
    if (InfoLines.size() < 2) {
        failWith(BoxKind::Error, kInvalidInfo);
        return false;
    }
    m_fileLines = static_cast<int>(InfoLines.size()) - 1;
    return true;
}

std::optional<std::vector<TForm1::PlannedFile>> TForm1::planUpdate()
{
    if (const std::optional<std::string> overLimit = updateInfoOverLimit(InfoLines)) {
        refuseUpdateInfo(QString::fromStdString(*overLimit));
        return std::nullopt;
    }
    const std::optional<std::string> target = updateTargetOf(InfoLines[0]);
    if (!target) {
        failWith(BoxKind::Error, kInvalidInfo);
        return std::nullopt;
    }
    if (!sameUpdateTarget(*target, fileNamePart(ProgramFile))) {
        failWith(BoxKind::Warning, QStringLiteral("アップデート対象が異なります"));
        return std::nullopt;
    }

    std::vector<PlannedFile> plan;
    for (int i = 1; i <= m_fileLines; ++i) {
        std::optional<UpdateFileEntry> entry = fileEntryOf(InfoLines[i]);
        if (!entry)
            continue;
        const int line = i + 1;
        if (entry->Url.size() > kMaxUrlLength) {
            refuseUpdateInfo(QStringLiteral("アップデート情報の %1 行目のURLが長すぎます (%2 バイトまで)")
                                 .arg(line)
                                 .arg(kMaxUrlLength));
            return std::nullopt;
        }
        // Outside the program directory, or over the run's own working files.
        const std::optional<std::string> destination = destinationPath(entry->Destination);
        if (!destination || namesWorkingFile(*destination, m_fileLines, ownFiles())) {
            refuseUpdateInfo(QStringLiteral("アップデート情報の %1 行目の更新先%2は使えません")
                                 .arg(line)
                                 .arg(shown(fromCp932(entry->Destination))));
            return std::nullopt;
        }
        // A file without its digest is installed unchecked: only when nobody
        // on the way could have changed it or the description.
        if (entry->Digest.empty() && !(NMHTTP1->cameOverHttps() && isHttpsUrl(entry->Url))) {
            refuseUpdateInfo(QStringLiteral("アップデート情報の %1 行目のファイルにはハッシュ値がありません"
                                            " (検査しないファイルはhttpsでのみ受け取ります)")
                                 .arg(line));
            return std::nullopt;
        }
        plan.push_back(PlannedFile{i, std::move(*entry), *destination});
    }
    return plan;
}

bool TForm1::destinationsInstallable(const std::vector<PlannedFile> &plan)
{
    std::vector<std::string> destinations;
    destinations.reserve(plan.size());
    for (const PlannedFile &file : plan)
        destinations.push_back(file.destination);
    const std::optional<DestinationProblem> problem = checkDestinations(
        m_programDir, destinations, [this](std::string_view name) { return isWorkingFile(name); });
    if (!problem)
        return true;
    refuseUpdateInfo(QStringLiteral("ファイル%1は更新できません: %2")
                         .arg(shown(fromCp932(plan[problem->index].entry.Destination)),
                              QString::fromStdString(problem->reason)));
    return false;
}

bool TForm1::numberedFilesFree(const std::vector<PlannedFile> &plan)
{
    std::vector<int> numbers;
    numbers.reserve(plan.size());
    for (const PlannedFile &file : plan)
        numbers.push_back(file.number);
    const std::optional<int> taken = m_numbered->firstTaken(numbers);
    if (!taken)
        return true;
    appendLine(QStringLiteral("ファイル%1が既にあります").arg(*taken));
    failWith(BoxKind::Error, QStringLiteral("プログラムのフォルダにファイル%1があります。\n"
                                            "更新の作業に使う名前のため、移動してからもう一度開始してください")
                                 .arg(*taken));
    return false;
}

bool TForm1::downloadFiles(const std::vector<PlannedFile> &plan)
{
    for (const PlannedFile &file : plan) {
        if (!downloadFile(file))
            return false;
    }
    return true;
}

bool TForm1::downloadFile(const PlannedFile &file)
{
    // Abort pressed between two transfers stops the run here.
    if (Aborted) {
        failWith(BoxKind::Information, kReceiveAborted);
        return false;
    }
    if (const std::error_code ec = m_numbered->willMake(file.number))
        throw std::system_error(ec, "the record of the numbered files cannot be written");
    NMHTTP2->setBody(m_numbered->path(file.number));
    const QString url = shown(fromCp932(file.entry.Url));
    appendLine(QStringLiteral("ファイル%1を受信中... (%2 / %3)").arg(url).arg(file.number).arg(m_fileLines));
    FileReceived = false;
    const HttpClient::Result result = NMHTTP2->get(file.entry.Url);
    if (result.outcome == HttpClient::Outcome::TooLarge && !Aborted)
        appendLine(QStringLiteral("ファイル%1が大きすぎます (%2 バイトまで)").arg(url).arg(kMaxUpdateFileSize));
    if (result.outcome != HttpClient::Outcome::Success && result.outcome != HttpClient::Outcome::NoSuccess) {
        if (Aborted)
            failWith(BoxKind::Information, kReceiveAborted);
        else
            failWith(BoxKind::Error, kReceiveFailed);
        return false;
    }
    if (!FileReceived) {
        failWith(BoxKind::Error, kReceiveFailed);
        return false;
    }
    replaceLastLine(QStringLiteral("ファイル%1を受信完了").arg(url));

    if (file.entry.Digest.empty()) {
        // A redirect may have left https on the way.
        if (!NMHTTP2->cameOverHttps()) {
            refuseUpdateInfo(QStringLiteral("ファイル%1はhttpsで届かなかったため、検査せずには更新できません").arg(url));
            return false;
        }
        return true;
    }
    appendLine(QStringLiteral("ファイルを検査中... "));
    if (fileDigestText(m_numbered->path(file.number)) != file.entry.Digest) {
        failWith(BoxKind::Error, QStringLiteral("ファイルのハッシュ値が一致しません"));
        return false;
    }
    replaceLastLine(QStringLiteral("ファイルを検査中... OK"));
    return true;
}

bool TForm1::installFiles(const std::vector<PlannedFile> &plan)
{
    // In the order of the lines. What can still fail here (a full disk, a
    // file in use) stops the pass; the log then lists what was replaced and
    // what was not.
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const PlannedFile &file = plan[k];
        const QString destination = shown(fromCp932(file.entry.Destination));
        appendLine(QStringLiteral("ファイル%1を更新中... ").arg(destination));
        std::error_code ec = createFoldersFor(m_programDir, file.destination);
        if (!ec)
            ec = installFile(m_numbered->path(file.number), m_programDir + file.destination);
        if (!ec) {
            replaceLastLine(QStringLiteral("ファイル%1を更新中... OK").arg(destination));
            continue;
        }
        for (std::size_t j = 0; j < plan.size(); ++j)
            appendLine((j < k ? QStringLiteral("更新したファイル: %1") : QStringLiteral("更新していないファイル: %1"))
                           .arg(shown(fromCp932(plan[j].entry.Destination))));
        failWith(BoxKind::Error, QStringLiteral("ファイル%1を更新できませんでした\n%2\n\n"
                                                "更新したファイル %3 件、更新していないファイル %4 件 (ログをご覧ください)")
                                     .arg(destination, QString::fromStdString(ec.message()))
                                     .arg(k)
                                     .arg(plan.size() - k));
        return false;
    }
    return true;
}

void TForm1::finishUpdate()
{
    appendLine(QStringLiteral("更新が終了しました"));
    showBox(BoxKind::Information, fromCp932(ProgramTitle) + QStringLiteral("を起動します"));
    LaunchOnExit = true;
    m_closingAfterUpdate = true;
    close();
}

std::vector<std::string> TForm1::ownFiles() const
{
    return {std::string(fileNamePart(m_updateInfoFile)), std::string(fileNamePart(m_recordFile))};
}

bool TForm1::isWorkingFile(std::string_view name) const
{
    return namesWorkingFile(name, m_fileLines, ownFiles());
}

void TForm1::refuseUpdateInfo(const QString &why)
{
    appendLine(why);
    failWith(BoxKind::Error, kInvalidInfo);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_running && !m_closingAfterUpdate) {
        // Closed during a run: abort it; Start closes the window once the run
        // has cleaned up after itself. Nothing is started.
        m_closeRequested = true;
        Button2Click();
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

} // namespace mirvel::updater
