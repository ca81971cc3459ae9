/*
 * Fetches a URL into a body file with curl while the calling thread's Qt events keep running, and
 * follows redirects itself, with a new Transfer for each hop. Curl names the sockets and the
 * timeout it waits for; the notifiers and the timer then call act(), which drives curl on. Curl's
 * callbacks fill the Answer, the body buffer and a queue of events, and act() emits the signals
 * only after curl has returned. The hops of one get() share the deadline, the abort flag and the
 * body file, all held by the client. Within a hop start() must succeed before run(), and result()
 * counts only after run().
 */
#include "updater/http_client.h"

#include "updater/http_request.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace mirvel::updater {

// What one answer said about where to go next.
struct Answer
{
    int status = 0;
    std::string location;
    std::vector<std::string> setCookies;
};

namespace {

struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureCurl()
{
    // A function-local static is initialised once, even with concurrent callers, so curl's global
    // setup precedes the first handle and is not repeated.
    static CurlGlobal once;
}

} // namespace

// One request and its answer: a curl easy handle in its own multi handle,
// watched through socket notifiers and a timer of the calling thread.
class HttpClient::Transfer
{
public:
    Transfer(HttpClient &client, const HttpUrl &url, const std::string &cookie, Answer &answer)
        : m_client(client)
        , m_host(url.host)
        , m_answer(answer)
    {
        // Failures to create the handles are not reported here: start() tests the pointers, and
        // the destructor copes with those that are null.
        ensureCurl();
        m_buffer.reserve(kChunkSize);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        m_deadlineTimer.setSingleShot(true);
        QObject::connect(&m_deadlineTimer, &QTimer::timeout, &m_deadlineTimer, [this] {
            // Curl is not told of the expiry, so m_curlResult stays CURLE_OK; result() relies on
            // this flag to know that the transfer was cut off.
            m_totalExpired = true;
            m_done = true;
            quit();
        });

        m_multi = curl_multi_init();
        m_easy = curl_easy_init();
        // curl_slist_append() copies the text, so the temporary lines may go after the loop; the
        // list itself must live as long as the easy handle uses it.
        for (const std::string &line : requestHeaderLines(url, cookie))
            m_headers = curl_slist_append(m_headers, line.c_str());
        m_target = url.path;
        m_url = connectionUrl(url);
    }

    ~Transfer()
    {
        // The order matters. The timers call into curl, so they stop first; the easy handle leaves
        // the multi handle before either is freed; the header list goes after the handle that
        // refers to it. Curl may still call onSocket() during this, which works because the
        // members are destroyed only after this body.
        m_timer.stop();
        m_deadlineTimer.stop();
        if (m_added)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
        curl_slist_free_all(m_headers);
        closeBody();
    }

    // Curl and the connected lambdas hold this object's address, so it can be neither copied nor
    // moved.
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    bool start(std::string &error)
    {
        if (!m_multi || !m_easy || !m_headers) {
            error = "curl could not be set up";
            return false;
        }
        // These must be set before curl_multi_add_handle(), which already asks for a first timeout
        // through onTimer(). That timeout is what gets the transfer going once run() enters its
        // loop.
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Transfer::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);

        CURL *e = m_easy;
        // The request line carries m_target as it stands, in place of the path curl would take
        // from the URL. Curl copies these strings.
        bool ok = curl_easy_setopt(e, CURLOPT_URL, m_url.c_str()) == CURLE_OK
            && curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, m_target.c_str()) == CURLE_OK
            && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        if (!ok) {
            error = "curl does not take the URL";
            return false;
        }
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(e, CURLOPT_PROXY, ""); // never through a proxy from the environment
        // Keeps curl from using signals for its timeouts, since signals would concern the whole
        // process and not just this transfer.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // The multi handle ends with this transfer, so a connection kept open would have no later
        // user.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
        const TransferLimits &limits = m_client.m_limits;
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectTimeout));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.lowSpeedLimit));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime));
        // Curl writes here until the easy handle is gone, so the buffer is a member and not a
        // local of this method.
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText);
        if (!m_client.m_caFile.empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, m_client.m_caFile.c_str());
        // A header or body callback that returns fewer bytes than it was given makes curl end the
        // transfer with a write error. The callbacks use this to stop, after setting the flag that
        // tells result() the real cause.
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        // Called once the connection stands, TLS included, and before the request is sent.
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

        if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
            error = "curl could not start the transfer";
            return false;
        }
        m_added = true;
        armDeadline();
        return true;
    }

    // Runs the thread's events until the transfer is over or aborted.
    void run()
    {
        QEventLoop loop;
        m_loop = &loop;
        // The flags decide, not the return of exec(): a loop that was left for another reason is
        // entered again.
        while (!m_done && !m_client.m_abortRequested) {
            // -1: the application is quitting and no loop will run again.
            if (loop.exec() == -1)
                m_client.m_abortRequested = true;
        }
        m_loop = nullptr;
        flushBody();
        // close() can report a write error that was held back until then, so it has to come before
        // result() looks at m_bodyError.
        closeBody();
    }

    void quit()
    {
        // The loop exists only while run() is at work; at other times there is nothing to leave.
        if (m_loop)
            m_loop->quit();
    }

    Result result() const
    {
        Result r;
        r.status = m_answer.status;
        // The order of these tests matters. After the deadline curl has reported nothing, and
        // without the first test a half-received body with status 200 would pass for a finished
        // one. The size and file flags come before m_curlResult because curl then knows only that
        // a callback refused its data.
        if (m_totalExpired) {
            r.outcome = Outcome::Failed;
            r.failure = Failure::TotalTime;
            r.error = "not over after " + std::to_string(m_client.m_totalSeconds) + " s";
        } else if (m_tooLarge) {
            r.outcome = Outcome::TooLarge;
            r.failure = Failure::TooLarge;
            r.error = "the body is larger than " + std::to_string(m_client.m_bodyLimit) + " bytes";
        } else if (m_bodyError) {
            r.outcome = Outcome::Failed;
            r.failure = m_bodyErrno == ENOSPC || m_bodyErrno == EDQUOT ? Failure::DiskFull : Failure::BodyFile;
            r.error = m_client.m_body + ": " + std::strerror(m_bodyErrno);
        } else if (m_curlResult != CURLE_OK) {
            r.outcome = Outcome::Failed;
            r.failure = failureOf(m_curlResult);
            // The buffer holds the more precise text, but curl does not fill it for each error.
            r.error = m_errorText[0] ? m_errorText : curl_easy_strerror(m_curlResult);
        } else {
            r.outcome = Outcome::NoSuccess; // get() decides by the status
        }
        return r;
    }

private:
    Failure failureOf(CURLcode code) const
    {
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return Failure::Url;
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failure::HostNotFound;
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            // Curl has one code for all failed connects; the system's errno tells a refusal by the
            // host from the rest.
            curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
            return osError == ECONNREFUSED ? Failure::ConnectionRefused : Failure::Connect;
        }
        case CURLE_OPERATION_TIMEDOUT:
            // Curl uses the same code for the connect timeout and for the low-speed limit. Whether
            // onConnected() has run tells them apart.
            return m_connectedSeen ? Failure::LowSpeed : Failure::ConnectTimeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return Failure::Certificate;
        case CURLE_PARTIAL_FILE:
            return Failure::CutShort;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return Failure::Broken;
        default:
            return Failure::Other;
        }
    }

    // The whole get ends at the client's deadline, this transfer with it.
    void armDeadline()
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_client.m_deadline
                                                                                - std::chrono::steady_clock::now());
        // A deadline already past gives 0, which fires on the next pass of the loop. The upper
        // bound of 86,400,000 ms fits an int.
        const long long ms = std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000);
        m_deadlineTimer.start(static_cast<int>(ms));
    }

    // A signal waiting to be emitted. Only Packet uses the two counts; its total is 0 when the
    // server announced no length.
    struct Event
    {
        enum Kind { Resolved, Connected, Packet } kind;
        qint64 received = 0;
        qint64 total = 0;
    };

    // The notifiers of one socket, each null until curl first asks for its direction.
    struct Watch
    {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    // After every call into curl: write what arrived, note the end, and only
    // then tell the window.
    void act(curl_socket_t socket, int what)
    {
        int running = 0;
        // Curl runs the callbacks from inside this call: onSocket(), onTimer(), onHeader(),
        // onBody() and the others. They only record and queue, so no slot runs while curl is
        // working.
        curl_multi_socket_action(m_multi, socket, what, &running);
        flushBody();
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                m_done = true;
                m_curlResult = msg->data.result;
            }
        }
        std::vector<Event> events;
        // A slot may run events of its own and so enter act() again, which appends to m_events.
        // Taking the queue out first keeps this loop's iterators valid.
        events.swap(m_events);
        for (const Event &ev : events) {
            // A slot may have called abort(); the remaining events are then dropped.
            if (m_client.m_abortRequested)
                break;
            switch (ev.kind) {
            case Event::Resolved:
                emit m_client.hostResolved();
                break;
            case Event::Connected:
                emit m_client.connected();
                break;
            case Event::Packet:
                emit m_client.packetReceived(ev.received, ev.total);
                break;
            }
        }
        if (m_done || m_client.m_abortRequested)
            quit();
    }

    void watch(curl_socket_t socket, int what)
    {
        if (what == CURL_POLL_REMOVE) {
            auto it = m_watches.find(socket);
            if (it == m_watches.end())
                return;
            for (auto *n : {&it->second.read, &it->second.write}) {
                if (*n) {
                    (*n)->setEnabled(false);
                    // This may be running inside the notifier's own activated signal, by way of
                    // act() and curl. Deleting it here would destroy the sender during its
                    // emission, so it is only disabled and kept.
                    m_retired.push_back(std::move(*n));
                }
            }
            m_watches.erase(it);
            return;
        }
        Watch &w = m_watches[socket];
        // Enables or disables one direction. When curl goes from CURL_POLL_INOUT to CURL_POLL_IN,
        // the write notifier stays but is disabled; left enabled, it would wake the loop again and
        // again, as a socket is writable most of the time.
        auto set = [&](std::unique_ptr<QSocketNotifier> &n, QSocketNotifier::Type type, bool wanted, int select) {
            if (!wanted) {
                if (n)
                    n->setEnabled(false);
                return;
            }
            if (!n) {
                n = std::make_unique<QSocketNotifier>(socket, type);
                QObject::connect(n.get(), &QSocketNotifier::activated, n.get(),
                                 [this, socket, select] { act(socket, select); });
            }
            n->setEnabled(true);
        };
        set(w.read, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
        set(w.write, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
    }

    void headerLine(std::string_view line)
    {
        // A status line begins a new answer. After an interim one such as 100, the final answer
        // must not inherit its fields.
        if (line.rfind("HTTP/", 0) == 0) {
            m_answer = Answer{};
            m_answer.status = statusCodeOf(line);
            return;
        }
        // The blank line ends a block of headers. An interim answer has one too, so this can run
        // twice in a transfer: the earlier file is closed, and the new open truncates it. The body
        // of a redirect goes into the same file and is likewise replaced by the next hop's.
        if (line == "\r\n" || line == "\n") {
            curl_off_t length = -1;
            // Curl gives -1 for an unknown length, which becomes 0 in m_total. A length announced
            // above the limit ends the transfer before the body file is touched.
            curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            m_total = length > 0 ? length : 0;
            closeBody();
            if (tooLarge(m_total))
                return;
            if (m_total > 0 && m_total < m_bound) {
                // An announced length brings the end nearer.
                m_bound = m_total;
                const auto now = std::chrono::steady_clock::now();
                const long long seconds = m_client.m_limits.totalBound(m_total);
                if (now + std::chrono::seconds(seconds) < m_client.m_deadline) {
                    m_client.m_deadline = now + std::chrono::seconds(seconds);
                    // Counted from the start of get(), for the error text. If the headers come
                    // after exactly 5 s and the new bound is 600 s, the deadline is at 605 s and
                    // so is this number.
                    m_client.m_totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                                  m_client.m_deadline - m_client.m_started)
                                                  .count();
                    armDeadline();
                }
            }
            // A link planted in the body file's place is not followed, and a
            // pipe there is not written to (nor waited on for a reader).
            m_fd = ::open(m_client.m_body.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
            struct stat st = {};
            // O_NONBLOCK makes the open fail for a pipe without a reader, but one with a reader
            // does open, hence this look at the type.
            if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
                ::close(m_fd);
                m_fd = -1;
                // Set after close(), which may change errno; it is read just below.
                errno = EINVAL;
            }
            if (m_fd < 0) {
                m_bodyError = true;
                m_bodyErrno = errno;
            }
            return;
        }
        if (auto v = headerValue(line, "Location"))
            m_answer.location = *v;
        else if (auto v = headerValue(line, "Set-Cookie"))
            m_answer.setCookies.emplace_back(*v);
    }

    // A limit of 0 means none, and a body of exactly the limit is allowed. Once set, the flag
    // stays set.
    bool tooLarge(qint64 bytes)
    {
        if (m_client.m_bodyLimit > 0 && bytes > m_client.m_bodyLimit)
            m_tooLarge = true;
        return m_tooLarge;
    }

    bool bodyBytes(const char *data, std::size_t size)
    {
        // False makes onBody() return 0, which ends the transfer.
        if (m_fd < 0 || m_bodyError)
            return false;
        // Nothing beyond the limit is written, let alone held.
        if (tooLarge(m_received + static_cast<qint64>(m_buffer.size() + size)))
            return false;
        // With room for 100 bytes and 150 arriving, 100 complete the chunk, which is written and
        // cleared, and the other 50 begin the next. The buffer so never outgrows its reserved
        // size.
        while (size > 0) {
            const std::size_t n = std::min(size, kChunkSize - m_buffer.size());
            m_buffer.insert(m_buffer.end(), data, data + n);
            data += n;
            size -= n;
            if (m_buffer.size() == kChunkSize && !flushBody())
                return false;
        }
        return true;
    }

    bool flushBody()
    {
        // With nothing to write, the answer tells whether the body is still free of errors.
        if (m_buffer.empty() || m_fd < 0)
            return !m_bodyError;
        const char *p = m_buffer.data();
        std::size_t left = m_buffer.size();
        while (left > 0) {
            const ssize_t w = ::write(m_fd, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_bodyError = true;
                // A write of 0 bytes sets no errno, so it is counted as a full disk.
                m_bodyErrno = w < 0 ? errno : ENOSPC;
                // Dropped, so that a later flush does not write the rest behind a gap.
                m_buffer.clear();
                return false;
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        // Counts only what is in the file; the size check in bodyBytes() adds what is still
        // buffered.
        m_received += static_cast<qint64>(m_buffer.size());
        m_buffer.clear();
        m_events.push_back({Event::Packet, m_received, m_total});
        return true;
    }

    void closeBody()
    {
        // An earlier error is kept, as it is nearer to the cause.
        if (m_fd >= 0 && ::close(m_fd) != 0 && !m_bodyError) {
            m_bodyError = true;
            m_bodyErrno = errno;
        }
        // Forgotten even when close() failed: the number may already belong to another file, so a
        // second close could hit that one. It also makes repeated calls harmless.
        m_fd = -1;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        t->headerLine(std::string_view(data, size * count));
        return t->m_bodyError || t->m_tooLarge ? 0 : size * count;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<Transfer *>(self)->bodyBytes(data, size * count) ? size * count : 0;
    }

    static curl_socket_t onOpenSocket(void *self, curlsocktype, struct curl_sockaddr *address)
    {
        auto *t = static_cast<Transfer *>(self);
        // Curl asks for a socket only when it has an address, so the first request shows that the
        // name was resolved. Further addresses tried for the same host are not reported again, and
        // a dotted IPv4 host needed no lookup.
        if (!t->m_resolvedReported && !isDottedIPv4(t->m_host)) {
            t->m_resolvedReported = true;
            t->m_events.push_back({Event::Resolved});
        }
        // SOCK_CLOEXEC keeps the connection from programs this process starts.
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }

    static int onConnected(void *self, char *, char *, int, int)
    {
        static_cast<Transfer *>(self)->m_connectedSeen = true;
        static_cast<Transfer *>(self)->m_events.push_back({Event::Connected});
        return CURL_PREREQFUNC_OK;
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
    {
        static_cast<Transfer *>(self)->watch(socket, what);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        // Curl passes -1 to cancel the timer. A timeout of 0 also goes through the timer, because
        // curl must not be called again from inside its own callback.
        if (timeoutMs < 0)
            t->m_timer.stop();
        else
            t->m_timer.start(static_cast<int>(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    HttpClient &m_client;
    std::string m_host;
    // Belongs to get(), which reads it after this transfer is gone.
    Answer &m_answer;
    std::string m_url;
    std::string m_target;

    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    curl_slist *m_headers = nullptr;
    bool m_added = false;

    QTimer m_timer;
    QTimer m_deadlineTimer;
    std::map<curl_socket_t, Watch> m_watches;
    std::vector<std::unique_ptr<QSocketNotifier>> m_retired; // disabled, freed with the transfer
    QEventLoop *m_loop = nullptr;

    std::vector<Event> m_events;
    bool m_resolvedReported = false;
    bool m_done = false;
    CURLcode m_curlResult = CURLE_OK;
    char m_errorText[CURL_ERROR_SIZE] = {};
    bool m_connectedSeen = false;
    bool m_totalExpired = false;
    qint64 m_bound = std::numeric_limits<qint64>::max(); // the body size the deadline was last reckoned from

    int m_fd = -1;
    bool m_bodyError = false;
    int m_bodyErrno = 0;
    bool m_tooLarge = false;
    std::vector<char> m_buffer;
    qint64 m_received = 0;
    qint64 m_total = 0;
};

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
}

HttpClient::~HttpClient() = default;

bool HttpClient::isBusy() const
{
    // m_transfer is set only while transferOnce() runs the loop, so this is false between two hops
    // and when success() is emitted.
    return m_transfer != nullptr;
}

void HttpClient::abort()
{
    if (!m_transfer)
        return;
    // The flag ends run() even if a slot called this from inside act(). It outranks any result of
    // the transfer, and the next get() clears it.
    m_abortRequested = true;
    m_transfer->quit();
}

HttpClient::Result HttpClient::transferOnce(const HttpUrl &url, const std::string &cookie, Answer &answer)
{
    Transfer transfer(*this, url, cookie, answer);
    Result failed;
    failed.failure = Failure::Other;
    if (!transfer.start(failed.error))
        return failed;
    m_transfer = &transfer;
    transfer.run();
    // The transfer lives on this function's stack, so the pointer must not outlast it.
    m_transfer = nullptr;
    if (m_abortRequested)
        return Result{Outcome::Aborted, answer.status, "aborted"};
    return transfer.result();
}

HttpClient::Result HttpClient::get(std::string_view url)
{
    m_abortRequested = false;
    m_overHttps = false;
    std::string error;
    std::optional<HttpUrl> target = parseUrl(url, &error);
    if (!target)
        return Result{Outcome::Failed, 0, error, Failure::Url};
    // Without a body limit, the bound of the largest body a file may have.
    m_started = std::chrono::steady_clock::now();
    m_totalSeconds = m_limits.totalBound(m_bodyLimit > 0 ? m_bodyLimit : std::numeric_limits<qint32>::max());
    m_deadline = m_started + std::chrono::seconds(m_totalSeconds);

    std::string cookie;
    // Stays true only if each hop used https: a chain of https, http, https ends as false.
    bool overHttps = true;
    for (int redirects = 0;; ++redirects) {
        m_host = target->host;
        overHttps = overHttps && target->scheme == "https";
        Answer answer;
        Result r = transferOnce(*target, cookie, answer);
        // NoSuccess means here that the transfer ended without an error of its own, so the status
        // decides. Any other outcome is final.
        if (r.outcome != Outcome::NoSuccess)
            return r;
        const int status = answer.status;
        if (status >= 300 && status <= 302 && !answer.location.empty()) {
            // The count is of redirects already followed, so kMaxRedirects of them are allowed and
            // the next one is refused.
            if (redirects == kMaxRedirects)
                return Result{Outcome::Failed, status, "more than " + std::to_string(kMaxRedirects) + " redirects",
                              Failure::RedirectLoop};
            std::optional<HttpUrl> next = redirectTarget(*target, answer.location);
            if (!next)
                return Result{Outcome::Failed, status, "Location: " + answer.location, Failure::RedirectRefused};
            // A cookie is the business of the host that set it only.
            cookie = next->sameOrigin(*target) ? cookieOf(answer.setCookies) : std::string();
            target = std::move(next);
            continue;
        }
        if (status < 299) {
            // Set before the signal, so that a slot of success() already finds the right value.
            m_overHttps = overHttps;
            emit success();
            return Result{Outcome::Success, status, {}};
        }
        return Result{Outcome::NoSuccess, status, "HTTP " + std::to_string(status), Failure::Status};
    }
}

} // namespace mirvel::updater
