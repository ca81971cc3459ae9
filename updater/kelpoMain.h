#pragma once
// TForm1, the only window of the update utility: the URL, Start and Abort, the
// progress display and the log. The update itself is an UpdateRun that the
// window owns and draws through UpdatePort; the window adds what is its own:
// the settings box at start-up, the buttons' states, closing during a run, and
// starting the program once the window is destroyed after an update.
//
// Transfers run nested: Button1Click waits in the run, whose HTTP clients run
// the window's events while they wait, so Abort and closing the window reach
// a run in progress.

#include "common/deployment_settings.h"
#include "updater/update_port.h"
#include "updater/update_run.h"

#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace mirvel {
class MessageBoxes;
}

namespace mirvel::updater {

class TForm1 : public QWidget, private UpdatePort
{
    Q_OBJECT

public:
    // `programPath` is the running program's file: its directory is the
    // program directory, where the settings file, kelpotmp, the numbered files
    // and every Destination live. `boxes` must outlive the window.
    TForm1(MessageBoxes &boxes, const QString &programPath, QWidget *parent = nullptr);
    ~TForm1() override; // runs FormDestroy

    // Handlers, public so that tests drive the window as a user would.
    void Button1Click();
    void Button2Click();

    // The log's lines as shown, and its two operations. A text from outside
    // (a URL, a destination, a host) longer than a log line should be is
    // shown shortened; so is any line longer than kMaxLogLineLength.
    QStringList logLines() const;
    void appendLine(const QString &line);
    void replaceLastLine(const QString &line);
    static constexpr int kMaxLogLineLength = 1000;

    // The deployment settings kelpo uses: UpdateCaFile, the CA certificates
    // that both clients check https servers against instead of the system's
    // store (when not empty).
    void applySettings(const DeploymentSettings &settings);

    QLabel *Label1;
    QLineEdit *Edit1;
    QPushButton *Button1;
    QPushButton *Button2;
    QLabel *Label2;
    QProgressBar *ProgressBar1;
    QPlainTextEdit *Memo1;
    HttpClient *NMHTTP1; // the update description, the run's
    HttpClient *NMHTTP2; // the listed files, the run's

    std::string ProgramTitle; // kelpo.ini line 1, CP932
    std::string ProgramFile;  // kelpo.ini line 2, CP932
    bool LaunchOnExit = false;

signals:
    // The window has closed for good: the program may end.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    void buildControls();
    void startProgram();

    // UpdatePort
    void appendLogLine(const std::string &line) override;
    void replaceLastLogLine(const std::string &line) override;
    void showProgress(qint64 received, qint64 total) override;
    void setProgressText(const std::string &text) override;
    void showMessage(MessageKind kind, const std::string &text) override;
    void letMessagesRun() override;
    void updateInstalled() override;

    MessageBoxes &m_boxes;
    QString m_programTitle; // the program file's name without extension
    UpdateRun m_run;
    bool m_closeRequested = false; // closed during a run: stop, clean up, then close
    bool m_closingAfterUpdate = false;
};

} // namespace mirvel::updater
