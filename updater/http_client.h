#pragma once
// A small HTTP/1.0 client over libcurl for the window's thread. get() runs a
// local event loop until its transfer is over, so the window keeps repainting
// and its buttons (Abort above all) keep working, and the signals below reach
// the window's handlers in the order things happen on the wire. They are
// emitted between curl calls, never from inside curl, so a handler may run
// events or call abort().
//
// Redirects (300, 301 and 302 only) and their cookies are followed here, not by
// curl: curl would also follow 303 and 307 and would order the header lines
// differently.

#include "updater/kelpo_settings.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace mirvel::updater {

struct HttpUrl;
struct Answer;

class HttpClient : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Success,   // status below 299, body complete and its file closed
        NoSuccess, // the transfer ended normally with another status
        Failed,    // bad URL, lookup, connection, socket, body file, too many redirects
        Aborted,   // abort() ended it
        TooLarge,  // the body grew beyond the limit; what arrived is cut there
    };

    // Why a transfer ended without its body, as the log says it to the staff.
    enum class Failure {
        None,
        Url,               // the URL (or a redirect's Location) cannot be fetched
        HostNotFound,
        ConnectionRefused, // nothing listens at that port
        Connect,           // the connection failed otherwise
        ConnectTimeout,    // TransferLimits::connectTimeout passed without one
        LowSpeed,          // slower than LowSpeedLimit for LowSpeedTime
        TotalTime,         // TransferLimits::totalBound passed
        Certificate,       // the https server's certificate or the TLS handshake
        Broken,            // the connection broke, or the server answered nothing
        CutShort,          // the connection closed before Content-Length bytes came
        RedirectLoop,      // more than kMaxRedirects redirects in a row
        RedirectRefused,   // a Location that is not http or https, or not a URL
        Status,            // the answer's status was no success
        DiskFull,          // the body file could not be written: no space
        BodyFile,          // the body file could not be made or written otherwise
        TooLarge,          // the body would grow beyond the limit
        Other,
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        int status = 0;
        std::string error; // curl's or the system's own words, for the log's brackets
        Failure failure = Failure::None;
    };

    // More redirects in a row than this end the transfer as failed.
    static constexpr int kMaxRedirects = 10;
    // The largest piece of body written to the file, and reported, at a time.
    static constexpr std::size_t kChunkSize = 65536;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // The file that receives the body. It is created, or emptied, when the
    // answer's header has been read.
    void setBody(std::string path) { m_body = std::move(path); }
    const std::string &body() const { return m_body; }

    // The host part of the URL last taken apart, without port.
    const std::string &host() const { return m_host; }

    // Certificates of https servers are checked against the system's store,
    // or against this file of CA certificates when one is set.
    void setCertificateAuthority(std::string path) { m_caFile = std::move(path); }

    // The most body bytes one answer may bring; 0 for no limit. A longer body
    // (or a Content-Length that announces one) ends the transfer as TooLarge.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }

    // The limits of every transfer: connecting, a stalled or crawling body,
    // and the whole transfer including its redirects (from the body limit).
    void setLimits(const TransferLimits &limits) { m_limits = limits; }
    const TransferLimits &limits() const { return m_limits; }

    // True when the last get went over https from its URL through every
    // redirect to its end: its body cannot have been changed on the way.
    bool cameOverHttps() const { return m_overHttps; }

    bool isBusy() const;

    // The bound of the last get, in seconds from its start (TransferLimits::totalBound).
    long long totalSeconds() const { return m_totalSeconds; }

    // One GET of `url` (bytes as they go on the wire), following redirects.
    // success() is emitted just before it returns Success.
    Result get(std::string_view url);

    // Ends the transfer in progress at once; get() then returns Aborted. Does
    // nothing when no transfer runs.
    void abort();

signals:
    void hostResolved();
    void connected();
    // Body bytes written so far, and the answer's Content-Length (0 without one).
    void packetReceived(qint64 received, qint64 total);
    void success();

private:
    class Transfer;
    Result transferOnce(const HttpUrl &url, const std::string &cookie, Answer &answer);

    std::string m_body;
    std::string m_host;
    std::string m_caFile;
    qint64 m_bodyLimit = 0;
    TransferLimits m_limits;
    // When the get in progress ends for taking too long; a Content-Length
    // brings it nearer.
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_deadline;
    long long m_totalSeconds = 0; // from m_started to m_deadline
    bool m_overHttps = false;
    Transfer *m_transfer = nullptr; // the transfer in progress, owned by transferOnce
    bool m_abortRequested = false;
};

} // namespace mirvel::updater
