#include "updater/kelpoMain.h"

#include "common/sjis.h"
#include "updater/file_digest.h"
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
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace mirvel::updater {
namespace {

QString fromCp932(std::string_view text)
{
    return QString::fromStdString(Cp932ToUtf8Lossy(text));
}

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(content).str();
}

// Runs `done` when the scope ends, however it ends.
template <typename F>
class ScopeExit
{
public:
    explicit ScopeExit(F done)
        : m_done(std::move(done))
    {
    }
    ~ScopeExit() { m_done(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_done;
};

const QString kAborted = QStringLiteral("操作を中断しました");
const QString kReceiveFailed = QStringLiteral("ファイルの受信に失敗しました");
const QString kReceiveAborted = QStringLiteral("ファイルの受信を中断しました");
const QString kInvalidInfo = QStringLiteral("アップデート情報が不正です");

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
    LaunchOnExit = false;
    InfoLines.clear();

    const std::optional<std::string> settings = readFile(m_settingsFile);
    if (!settings) {
        m_boxes.show(this, BoxKind::Error,
                     QStringLiteral("ファイル %1 は開けません.").arg(QString::fromStdString(m_settingsFile)),
                     m_programTitle);
        return;
    }
    InfoLines = readLines(*settings);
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

std::string TForm1::numberedFile(int i) const
{
    return m_programDir + std::to_string(i);
}

QStringList TForm1::logLines() const
{
    const QString text = Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TForm1::appendLine(const QString &line)
{
    Memo1->appendPlainText(line);
}

void TForm1::replaceLastLine(const QString &line)
{
    if (Memo1->document()->isEmpty()) {
        appendLine(line);
        return;
    }
    QTextCursor cursor(Memo1->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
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
        result = NMHTTP1->get(Utf8ToCp932(Edit1->text().toStdString()));
    } catch (const EncodingError &) {
        result = HttpClient::Result{HttpClient::Outcome::Failed, 0, "URL is not CP932 text"};
    }
    // A transfer that ends without success, like one that fails, ends the run
    // here; so does an error that NMHTTP1Success could not report itself.
    if (result.outcome != HttpClient::Outcome::Success || m_processingFailed) {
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
    appendLine(QStringLiteral("ホストアドレス: ") + fromCp932(NMHTTP1->host()));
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

    const std::optional<std::string> info = readFile(m_updateInfoFile);
    if (!info)
        throw std::runtime_error("the update description cannot be read");
    InfoLines = readLines(*info);
    if (InfoLines.size() < 2) {
        failWith(BoxKind::Error, kInvalidInfo);
        return;
    }

    const int count = static_cast<int>(InfoLines.size()) - 1;
    const ScopeExit removeNumbered([this, count] {
        for (int i = 1; i <= count; ++i) {
            std::error_code ignored;
            std::filesystem::remove(numberedFile(i), ignored);
        }
    });

    const std::optional<std::string> target = updateTargetOf(InfoLines[0]);
    if (!target) {
        failWith(BoxKind::Error, kInvalidInfo);
        return;
    }
    if (!sameUpdateTarget(*target, fileNamePart(ProgramFile))) {
        failWith(BoxKind::Warning, QStringLiteral("アップデート対象が異なります"));
        return;
    }

    // Download pass: every listed file into its numbered file, each checked.
    for (int i = 1; i <= count; ++i) {
        const std::optional<UpdateFileEntry> entry = fileEntryOf(InfoLines[i]);
        if (!entry)
            continue;
        // Nothing unchecked is installed: a file without its digest makes the
        // description as invalid as a destination outside the program directory
        // or over the run's own working files.
        const std::optional<std::string> destination = destinationPath(entry->Destination);
        if (!destination || namesWorkingFile(*destination, count, fileNamePart(m_updateInfoFile))
            || entry->Digest.empty()) {
            failWith(BoxKind::Error, kInvalidInfo);
            return;
        }
        // Abort pressed between two transfers stops the run here.
        if (Aborted) {
            failWith(BoxKind::Information, kReceiveAborted);
            return;
        }
        NMHTTP2->setBody(numberedFile(i));
        const QString url = fromCp932(entry->Url);
        appendLine(QStringLiteral("ファイル%1を受信中... (%2 / %3)").arg(url).arg(i).arg(count));
        FileReceived = false;
        const HttpClient::Result result = NMHTTP2->get(entry->Url);
        if (result.outcome == HttpClient::Outcome::Failed || result.outcome == HttpClient::Outcome::Aborted) {
            if (Aborted)
                failWith(BoxKind::Information, kReceiveAborted);
            else
                failWith(BoxKind::Error, kReceiveFailed);
            return;
        }
        if (!FileReceived) {
            failWith(BoxKind::Error, kReceiveFailed);
            return;
        }
        replaceLastLine(QStringLiteral("ファイル%1を受信完了").arg(url));

        appendLine(QStringLiteral("ファイルを検査中... "));
        if (fileDigestText(numberedFile(i)) != entry->Digest) {
            failWith(BoxKind::Error, QStringLiteral("ファイルのハッシュ値が一致しません"));
            return;
        }
        replaceLastLine(QStringLiteral("ファイルを検査中... OK"));
    }

    // Installation pass, in the order of the lines. A failed copy stops it;
    // what was copied before stays replaced.
    for (int i = 1; i <= count; ++i) {
        const std::optional<UpdateFileEntry> entry = fileEntryOf(InfoLines[i]);
        if (!entry)
            continue;
        const QString destination = fromCp932(entry->Destination);
        appendLine(QStringLiteral("ファイル%1を更新中... ").arg(destination));
        const std::error_code ec = installFile(numberedFile(i), m_programDir + *destinationPath(entry->Destination));
        if (ec) {
            failWith(BoxKind::Error, QStringLiteral("ファイル%1を更新できませんでした\n%2")
                                         .arg(destination, QString::fromStdString(ec.message())));
            return;
        }
        replaceLastLine(QStringLiteral("ファイル%1を更新中... OK").arg(destination));
    }

    appendLine(QStringLiteral("更新が終了しました"));
    showBox(BoxKind::Information, fromCp932(ProgramTitle) + QStringLiteral("を起動します"));
    LaunchOnExit = true;
    m_closingAfterUpdate = true;
    close();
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
