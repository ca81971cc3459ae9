#pragma once
// One update, from the URL of its description to the installed files: take
// the program directory's lock (kelpo.run), fetch the description into
// kelpotmp, and with a key in kelpo.ini its signature (kelposig), which must
// hold before a line of the description is read and must carry a seq above
// the one installed (kelpo.seq); without a key the description is refused
// unless kelpo.ini allows unsigned updates; check the
// description against kelpo.ini, plan the files,
// check every destination, download each into its numbered file and check its
// MD5, install them all, and say so. It knows nothing of windows: it talks to
// its window through UpdatePort, and its two HTTP clients run the thread's
// events while they wait, so Abort reaches it at any time.
//
// Each stage ends in an outcome that carries its reason; a run that stops logs
// the reasons, shows one box and ends with "操作を中断しました".
//
// One run at a time in a program directory, whichever process runs it: the
// lock is held from before the description is fetched until kelpo.seq is
// written and the numbered files are gone, so no run reads, replaces or
// removes another's working files, and the seq compared is the one installed.
// A run that finds the lock held waits for it (lockWait, Abort answers), then
// gives up naming the holder.

#include "updater/http_client.h"
#include "updater/kelpo_settings.h"
#include "updater/numbered_files.h"
#include "updater/update_info.h"
#include "updater/update_port.h"

#include "platform/run_lock.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::updater {

// How a run ended (kelpo --headless turns it into its exit status).
enum class UpdateOutcome {
    Installed,
    UpToDate,         // the signed description is the one installed last: nothing to do
    Refused,          // the description is invalid, unsigned or signed wrongly, older than the one
                      // installed, expired, or not for this program, or a file failed its check
    Failed,           // a transfer failed, or a working file could not be written: nothing installed
    Aborted,          // Abort (Ctrl-C) or closing the window: nothing installed
    PartlyInstalled,  // an installation failed after some files were replaced
};

class UpdateRun
{
public:
    // `programPath` is the running program's file: its directory is the
    // program directory, where kelpo.ini, kelpotmp, the numbered files and
    // every destination live. `port` must outlive the run.
    UpdateRun(UpdatePort &port, const std::string &programPath);
    ~UpdateRun();

    UpdateRun(const UpdateRun &) = delete;
    UpdateRun &operator=(const UpdateRun &) = delete;

    const std::string &settingsFile() const { return m_settingsFile; }
    const std::string &updateInfoFile() const { return m_updateInfoFile; }
    const std::string &signatureFile() const { return m_signatureFile; }
    const std::string &sequenceFile() const { return m_sequenceFile; }
    // The lock of the program directory: the lock file is this path + ".run".
    const std::string &lockBase() const { return m_lockBase; }
    const std::string &programDirectory() const { return m_programDir; }

    // kelpo.ini's title, program and limits; the limits go to both clients.
    void setSettings(const KelpoSettings &settings);
    const KelpoSettings &settings() const { return m_settings; }
    // CA certificates that https servers are checked against instead of the
    // system's store (when not empty).
    void setCertificateAuthority(const std::string &caFile);
    // How long a run waits for another run's lock on the program directory.
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }
    static constexpr std::chrono::milliseconds kDefaultLockWait{60000};

    // Removes kelpotmp unless another run (of any process) holds the lock and
    // so owns it now.
    void removeUpdateInfoFile();

    // The client of the description, that of its signature and that of the
    // listed files; their signals reach the port through the run, and
    // whoever connects later.
    HttpClient &descriptionClient() { return m_descriptionClient; }
    HttpClient &signatureClient() { return m_signatureClient; }
    HttpClient &fileClient() { return m_fileClient; }

    // One whole run for the description at `url`, as typed.
    UpdateOutcome run(const QString &url);

    // Ends the transfer in progress at once, and the run before its next one.
    void abort();
    bool running() const { return m_running; }

    // A text from outside (a URL, a destination, a host), CP932 as it came,
    // as the log shows it: one longer than a log line should be keeps its
    // beginning and its end.
    static std::string shown(std::string_view cp932Text);

private:
    // One file line of the description that names a file.
    struct PlannedFile
    {
        int number; // its line number after the header, that of its numbered file
        UpdateFileEntry entry;
        std::string destination; // relative path of this file system, letter case as found
    };

    // Why a run stops: the reasons for the log, then one box; CP932 texts.
    struct Stop
    {
        UpdateOutcome outcome;
        MessageKind kind;
        std::string message;
        std::vector<std::string> why;
    };
    using StageResult = std::optional<Stop>; // nothing: the run goes on

    StageResult unsignedAllowed() const;
    StageResult takeLock();
    StageResult receiveDescription(const QString &typedUrl);
    StageResult processUpdate();
    StageResult readDescription(std::string &description);
    StageResult checkSignature(std::string_view description);
    StageResult receiveSignature(std::string &signature);
    StageResult checkSequence(long long seq, const std::string &expires);
    StageResult readUpdateInfo(std::string_view description);
    StageResult planUpdate(std::vector<PlannedFile> &plan);
    StageResult destinationsInstallable(std::vector<PlannedFile> &plan);
    StageResult numberedFilesFree(const std::vector<PlannedFile> &plan);
    StageResult downloadFile(const PlannedFile &file);
    StageResult sequenceStillNewer();
    StageResult installFiles(const std::vector<PlannedFile> &plan);
    UpdateOutcome stopWith(const Stop &stop);

    // A transfer that did not end in success, as a stop of the run.
    Stop transferStop(const HttpClient &client, const HttpClient::Result &result) const;
    static Stop invalid(std::string why);

    std::vector<std::string> ownFiles() const; // kelpotmp, kelponum, kelposig, kelpo.seq, kelpo.run, by name
    bool isWorkingFile(std::string_view name) const;

    UpdatePort &m_port;
    std::string m_programDir;     // with its trailing "/"
    std::string m_settingsFile;
    std::string m_updateInfoFile; // kelpotmp
    std::string m_recordFile;     // kelponum, the record of the numbered files
    std::string m_signatureFile;  // kelposig, the description's signature while it arrives
    std::string m_sequenceFile;   // kelpo.seq, the seq of the last signed update installed
    std::string m_lockBase;       // kelpo: its lock file is kelpo.run
    std::unique_ptr<RunLock> m_lock; // while a run holds the program directory
    std::chrono::milliseconds m_lockWait = kDefaultLockWait;
    NumberedFiles m_numbered;
    KelpoSettings m_settings;
    HttpClient m_descriptionClient;
    HttpClient m_signatureClient;
    HttpClient m_fileClient;
    std::string m_descriptionUrl;          // as it went on the wire, CP932
    std::optional<long long> m_signedSeq;  // the seq of this run's signed description
    std::vector<std::string> m_infoLines;
    int m_fileLines = 0; // N, the file lines after the header
    bool m_running = false;
    bool m_aborted = false;
};

// The log line for a transfer that failed (CP932), in words for the shop's
// staff with the client's own words in brackets.
std::string TransferFailureText(const HttpClient::Result &result, const TransferLimits &limits, long long totalSeconds);

} // namespace mirvel::updater
