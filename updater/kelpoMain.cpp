/*
 * Builds and runs the update window: the URL goes to m_run, and what the run reports comes back
 * through the UpdatePort methods. Button1Click stays inside m_run.run() for the whole update,
 * while window events can enter Button2Click or closeEvent, so both must cope with a run in
 * progress. m_closeRequested puts off a close until that call has returned; m_closingAfterUpdate
 * lets the close after an installation through at once. LaunchOnExit carries the outcome to the
 * destructor, which starts the program. The run's texts are code page 932 and are converted just
 * before they are shown.
 */
#include "updater/kelpoMain.h"

#include "common/sjis.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"
#include "updater/kelpo_startup.h"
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
#include <system_error>

namespace mirvel::updater {

// m_run takes the window as its port before any control exists, so it may call back only after
// buildControls has set the control pointers, which have no initial value.
TForm1::TForm1(MessageBoxes &boxes, const QString &programPath, QWidget *parent)
    : QWidget(parent)
    , m_boxes(boxes)
    , m_programTitle(QFileInfo(programPath).completeBaseName())
    , m_run(*this, QFileInfo(programPath).absoluteFilePath().toStdString())
{
    buildControls();
    FormCreate();
}

TForm1::~TForm1()
{
    // The destructor's body runs before the members are destroyed, so m_run and ProgramFile are
    // still usable here.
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
    // CustomizeWindowHint drops the default title-bar hints, so only those listed here apply and
    // the window gets no maximize button.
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
    // This range holds only until the first showProgress, which sets one made from the byte count.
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

    // Both clients are borrowed: m_run owns them, and the window must not delete them.
    NMHTTP1 = &m_run.descriptionClient();
    NMHTTP2 = &m_run.fileClient();
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    // rect() starts at 0,0, so its centre is 256,148. An available area of 1920 by 1040 at the
    // origin has its centre at 959,519, which puts the window at 703,371.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::FormCreate()
{
    LaunchOnExit = false;
    for (const StartupNotice &notice : ReadRunSettings(m_run)) {
        if (notice.settingsMissing)
            m_boxes.showTitled(this, notice.kind, m_programTitle, fromCp932(notice.text), MessageButtons::Ok);
        else
            m_boxes.show(this, notice.kind, fromCp932(notice.text), MessageButtons::Ok);
    }
    // Copied after ReadRunSettings, which stores the parsed kelpo.ini in m_run; copied earlier,
    // they would miss it.
    ProgramTitle = m_run.settings().programTitle;
    ProgramFile = m_run.settings().programFile;
}

void TForm1::FormDestroy()
{
    m_run.removeUpdateInfoFile();
    if (LaunchOnExit)
        startProgram();
}

void TForm1::startProgram()
{
    // Started directly, not through a shell: the name is not interpreted.
    const QString program = QString::fromStdString(m_run.programDirectory() + localPathOf(ProgramFile));
    // startDetached lets the program outlive kelpo; with the empty working directory it inherits
    // kelpo's current one.
    QProcess::startDetached(program, {}, QString());
}

void TForm1::applySettings(const DeploymentSettings &settings)
{
    m_run.setCertificateAuthority(settings.value(Setting::UpdateCaFile));
}

QStringList TForm1::logLines() const
{
    const QString text = Memo1->toPlainText();
    // Splitting an empty text would give one empty line, so an empty log is answered with an empty
    // list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

namespace {

QString fitForLog(const QString &line)
{
    if (line.size() <= TForm1::kMaxLogLineLength)
        return line;
    // Both ends stay readable: a line of 1500 characters becomes its first 939, the ellipsis and
    // its last 60, exactly 1000.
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
    // A cursor made from a block stands at its start; moving to the end with KeepAnchor selects
    // the line's text, which insertText then replaces without adding a block.
    QTextCursor cursor(Memo1->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(fitForLog(line));
}

void TForm1::appendLogLine(const std::string &line)
{
    appendLine(fromCp932(line));
}

void TForm1::replaceLastLogLine(const std::string &line)
{
    replaceLastLine(fromCp932(line));
}

void TForm1::showMessage(MessageKind kind, const std::string &text)
{
    // A window that is being closed asks nothing more.
    if (!m_closeRequested)
        m_boxes.show(this, kind, fromCp932(text), MessageButtons::Ok);
}

void TForm1::letMessagesRun()
{
    QCoreApplication::processEvents();
}

void TForm1::showProgress(qint64 received, qint64 total)
{
    // The bar counts in int: large files are shown in coarser units.
    int shift = 0;
    // Both numbers are shifted alike, so their proportion holds: a total of 5,000,000,000 needs a
    // shift of 2 and becomes 1,250,000,000. The label below still shows the real bytes.
    while ((total >> shift) > INT_MAX || (received >> shift) > INT_MAX)
        ++shift;
    ProgressBar1->setRange(0, static_cast<int>(total >> shift));
    ProgressBar1->setValue(static_cast<int>(received >> shift));
    Label2->setText(QStringLiteral("%1 / %2 バイト 受信中...").arg(received).arg(total));
}

void TForm1::setProgressText(const std::string &text)
{
    Label2->setText(fromCp932(text));
}

void TForm1::updateInstalled()
{
    showMessage(MessageKind::Information, ProgramTitle + ToCp932("を起動します"));
    // Both flags must be set before close(), which runs closeEvent before it returns; without
    // m_closingAfterUpdate a run still in progress would turn this close into an abort.
    LaunchOnExit = true;
    m_closingAfterUpdate = true;
    close();
}

void TForm1::Button1Click()
{
    // Abort enables Start at once while the aborted run is still unwinding.
    if (m_run.running())
        return;
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    m_run.run(Edit1->text());
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    QCoreApplication::processEvents();

    // This repeats the close that closeEvent refused, now that run() has returned and the window
    // may go.
    if (m_closeRequested)
        close();
}

void TForm1::Button2Click()
{
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    m_run.abort();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_run.running() && !m_closingAfterUpdate) {
        // Closed during a run: abort it; Start closes the window once the run
        // has cleaned up after itself. Nothing is started.
        m_closeRequested = true;
        Button2Click();
        event->ignore();
        return;
    }
    event->accept();
    // main turns off quitting with the last window and ends the program on this signal instead, so
    // each accepted close has to emit it.
    emit closed();
}

} // namespace mirvel::updater
