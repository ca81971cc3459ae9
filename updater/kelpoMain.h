#pragma once
// TForm1, the only window of the update utility. It holds the settings read
// from kelpo.ini, downloads the update description into kelpotmp beside the
// program, then every file it lists into the numbered files 1, 2, ... there,
// checks their MD5 digests and installs them. The decisions are the pure
// functions of update_info.h, file_digest.h and install.h; the window wires
// them to its controls, its two HTTP clients and its message boxes.
//
// Transfers run nested: Button1Click waits in NMHTTP1->get(), whose success
// signal runs NMHTTP1Success, which waits in NMHTTP2->get() for each file.
// The window's events keep running inside each get, so Abort and closing the
// window reach a run in progress.

#include "common/deployment_settings.h"
#include "updater/http_client.h"
#include "updater/message_boxes.h"
#include "updater/numbered_files.h"
#include "updater/update_info.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace mirvel::updater {

class TForm1 : public QWidget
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
    void NMHTTP1HostResolved();
    void NMHTTP1Connect();
    void NMHTTP1PacketRecvd(qint64 received, qint64 total);
    void NMHTTP1Success();
    void NMHTTP2Success();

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
    HttpClient *NMHTTP1; // the update description
    HttpClient *NMHTTP2; // the listed files

    // Settings lines after start-up, the update description's lines after it
    // has arrived; all CP932 bytes.
    std::vector<std::string> InfoLines;
    std::string ProgramTitle;
    std::string ProgramFile;
    bool LaunchOnExit = false;
    bool FileReceived = false;
    bool Aborted = false;

signals:
    // The window has closed for good: the program may end.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();

    // One file line of the description that names a file.
    struct PlannedFile
    {
        int number; // its line number after the header, that of its numbered file
        UpdateFileEntry entry;
        std::string destination; // relative path of this file system
    };

    void buildControls();
    void showBox(BoxKind kind, const QString &text);
    // Shows the box, logs "操作を中断しました"; the run then ends.
    void failWith(BoxKind kind, const QString &text);
    // Logs why, then fails with "アップデート情報が不正です".
    void refuseUpdateInfo(const QString &why);

    // The stages of a run once the description has arrived, in order; each
    // but the last returns false when it has ended the run with a failure.
    void processUpdate();
    bool readUpdateInfo();
    std::optional<std::vector<PlannedFile>> planUpdate();
    bool destinationsInstallable(const std::vector<PlannedFile> &plan);
    bool numberedFilesFree(const std::vector<PlannedFile> &plan);
    bool downloadFiles(const std::vector<PlannedFile> &plan);
    bool downloadFile(const PlannedFile &file);
    bool installFiles(const std::vector<PlannedFile> &plan);
    void finishUpdate();

    std::vector<std::string> ownFiles() const; // kelpotmp and kelponum, by name
    bool isWorkingFile(std::string_view name) const;
    void startProgram();

    MessageBoxes &m_boxes;
    QString m_programTitle;       // the program file's name without extension
    std::string m_programDir;     // with its trailing "/"
    std::string m_settingsFile;
    std::string m_updateInfoFile; // kelpotmp
    std::string m_recordFile;     // kelponum, the record of the numbered files
    std::unique_ptr<NumberedFiles> m_numbered;
    int m_fileLines = 0;          // N, the lines after the header
    bool m_running = false;
    bool m_processingFailed = false; // an error NMHTTP1Success did not report itself
    bool m_closeRequested = false;   // closed during a run: stop, clean up, then close
    bool m_closingAfterUpdate = false;
};

} // namespace mirvel::updater
