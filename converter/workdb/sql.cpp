/*
 * Runs SQL on a Firebird database through the client library's interfaces. A statement's lines are
 * joined, its named parameters become "?" marks, the server prepares the text, the values go out
 * in an input message and rows come back in a buffer that text() and integer() decode. The order
 * is attach, startTransaction, prepare, set the values, execute, next, commit. The connection
 * knows its statements, so that a commit closes their cursors and a detach takes their handles. An
 * interrupt check lets a second thread cancel long calls; commit and detach run in threads of
 * their own under a time limit.
 */
#include "sql.h"

#include <firebird/Interface.h>

#include "common/sjis.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Firebird;

namespace mirvel {
namespace {

// The room a text value gets at first when the server's parameter is not a text, for example a
// number handed over as digits.
constexpr unsigned kDefaultTextCapacity = 32;
// The longest VARCHAR that Firebird takes, in bytes. setText() refuses more, and the doubling loop
// in buildInputMessage() relies on that: with a longer value it would never end.
constexpr unsigned kMaxVaryingLength = 32765;

// The client library reads FIREBIRD_LOCK when it first needs its lock
// directory, so the variable is settled before the master interface is taken.
IMaster *master()
{
    // The static makes this run once, whichever thread comes first. If the lock directory cannot
    // be used, the exception leaves the static unset and the next call tries again.
    static IMaster *const instance = [] {
        PrepareFirebirdLockDirectory();
        return fb_get_master_interface();
    }();
    return instance;
}

// Folds a name to capitals so that look-ups ignore case: ":code" and "Code" both end as "CODE".
// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F are where char is signed.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// One status object per call sequence; raises DatabaseError on failure.
class Status
{
public:
    // The wrapper is built on the status object, so m_status has to stay declared before
    // m_wrapper. A CheckStatusWrapper does not throw: a failed call is only recorded, and goes
    // unnoticed unless failed() or check() is asked afterwards.
    Status()
        : m_status(master()->getStatus())
        , m_wrapper(m_status)
    {
    }
    ~Status() { m_status->dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    // Lets a Status be passed to the library as "&status". The price is that the address of a
    // Status itself cannot be taken this way.
    CheckStatusWrapper *operator&() { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & IStatus::STATE_ERRORS) != 0; }
    void check()
    {
        if (failed())
            throw error();
    }

    // Turns the recorded failure into an exception object without throwing it, so that detach()
    // can keep the commit's error while it goes on with the rollback.
    DatabaseError error()
    {
        const intptr_t *vector = m_wrapper.getErrors();
        std::vector<long> codes;
        // The vector is a row of tagged entries closed by isc_arg_end. An entry takes two places,
        // tag and value, except isc_arg_cstring, which takes three: tag, length and pointer. For a
        // code followed by one plain string, i goes 0, 2 and stops at 4, with one code collected.
        for (std::size_t i = 0; vector[i] != isc_arg_end;) {
            const intptr_t type = vector[i];
            if (type == isc_arg_gds)
                codes.push_back(static_cast<long>(vector[i + 1]));
            i += type == isc_arg_cstring ? 3 : 2;
        }
        // Zeroed, and its last byte kept from formatStatus, so the text is terminated however long
        // the message is.
        char text[2048] = {};
        master()->getUtilInterface()->formatStatus(text, sizeof text - 1, &m_wrapper);
        std::string message(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        const long sqlCode = isc_sqlcode(vector);
        // Five characters of SQLSTATE and the terminating zero.
        char state[6] = {};
        fb_sqlstate(state, vector);
        return DatabaseError(std::move(message), std::move(codes), sqlCode, std::string(state));
    }

private:
    IStatus *m_status;
    CheckStatusWrapper m_wrapper;
};

// The XPB builder is disposed of, not released.
struct FirebirdDispose
{
    void operator()(IDisposable *object) const noexcept { object->dispose(); }
};

// After a call that ends `handle`: when it succeeded the call gave the
// reference back; when it failed the holder releases it. Either way the
// handle is gone.
template<typename Interface>
void handBack(FirebirdHandle<Interface> &handle, const Status &status) noexcept
{
    if (status.failed())
        handle.reset();
    else
        (void)handle.release(); // unique_ptr::release: forget, without a Firebird release()
}

bool isTextType(unsigned type)
{
    return type == SQL_TEXT || type == SQL_VARYING;
}

// Writes a stored whole number with its decimal scale. With scale -2, 12345 becomes "123.45"; 5 is
// first filled up to "005", so that a digit stands before the point, and becomes "0.05". A
// positive scale appends zeros: 7 with scale 2 is "700".
std::string scaledDecimal(std::int64_t value, int scale)
{
    // The sign is taken off in unsigned arithmetic because the smallest 64-bit value has no
    // positive counterpart in the signed type.
    const unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    if (scale < 0) {
        const std::size_t places = static_cast<std::size_t>(-scale);
        if (digits.size() <= places)
            digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, 1, '.');
    } else {
        digits.append(static_cast<std::size_t>(scale), '0');
    }
    return value < 0 ? "-" + digits : digits;
}

// One flag for the whole process, set by abandon() and not reset: from then on attachOrCreate()
// refuses each new connection.
std::atomic<bool> g_abandoned{false};

// How long a call that an interrupt found running may go on before it is
// cancelled, and before an ending call that still runs is given up.
constexpr auto kCancelAfter = std::chrono::milliseconds(400);
// Counted, like kCancelAfter, from the moment the interrupt is noticed, so a cancelled call has
// about 400 ms left to come to its end before the waiter leaves it.
constexpr auto kGiveUpAfter = std::chrono::milliseconds(800);

} // namespace

// Watches the calls of one connection from a thread of its own: while a call
// runs and the interrupt check says yes, the call is cancelled, once. The
// attachment of the call running is referenced meanwhile, so that a cancel
// never reaches one that its detach has just freed.
class CallWatch
{
public:
    explicit CallWatch(std::function<bool()> interrupted)
        : m_interrupted(std::move(interrupted))
        , m_thread([this] { run(); })
    {
    }
    // The flag is set under the mutex that run() holds while testing it. The join keeps the
    // members alive until the thread has stopped using them.
    ~CallWatch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    CallWatch(const CallWatch &) = delete;
    CallWatch &operator=(const CallWatch &) = delete;

    bool interrupted() const { return m_interrupted(); }
    void begin(IAttachment *attachment)
    {
        // Calls do not nest: a second begin() before end() would overwrite m_attachment and lose
        // the reference taken here.
        const std::lock_guard lock(m_mutex);
        attachment->addRef();
        m_attachment = attachment;
        m_cancelled = false;
        // A call that begins after the interrupt is part of the program's
        // orderly end (what was done is stored, the batch committed): only
        // a call that the interrupt finds running is cancelled.
        m_interruptedBefore = m_interrupted();
        m_noticed.reset();
    }
    void end()
    {
        // Waits here while run() is sending a cancel, since run() keeps the mutex for that. The
        // reference is therefore given back only after the cancel is through.
        const std::lock_guard lock(m_mutex);
        if (m_attachment)
            m_attachment->release();
        m_attachment = nullptr;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // The wait lets go of the mutex, which is when begin() and end() get in. They do not
            // wake this thread, so a running call is looked at on the next 50 ms tick.
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
            if (!m_attachment || m_cancelled || m_interruptedBefore || !m_interrupted())
                continue;
            // A call of a few microseconds ends by itself: half a second
            // after the interrupt found it, it is cancelled.
            const auto now = std::chrono::steady_clock::now();
            // The time of the first tick that saw the interrupt during this call. Noticed at 50
            // ms, the call is cancelled on the first tick at or after 450 ms.
            if (!m_noticed)
                m_noticed = now;
            if (now - *m_noticed < kCancelAfter)
                continue;
            // Set before the cancel goes out, so there is one per call. The cancelled call reports
            // the failure through its own status in its own thread; the status used here is not
            // looked at.
            m_cancelled = true;
            Status status;
            m_attachment->cancelOperation(&status, fb_cancel_raise);
        }
    }

    // Asked from the thread that makes the calls (begin, interrupted) and from the watch thread
    // (run), so the function must work from both.
    std::function<bool()> m_interrupted;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    IAttachment *m_attachment = nullptr;
    bool m_cancelled = false;
    bool m_interruptedBefore = false;
    std::optional<std::chrono::steady_clock::time_point> m_noticed;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts when the rest is ready
};

namespace {

// A call of the client library on `attachment`, watched while it runs.
class WatchedCall
{
public:
    // Without an interrupt check, or without an attachment, m_watch stays null and the object does
    // nothing. Ending the watch in the destructor also covers the callers' status.check() that
    // throws.
    WatchedCall(CallWatch *watch, IAttachment *attachment)
        : m_watch(attachment ? watch : nullptr)
    {
        if (m_watch)
            m_watch->begin(attachment);
    }
    ~WatchedCall()
    {
        if (m_watch)
            m_watch->end();
    }
    WatchedCall(const WatchedCall &) = delete;
    WatchedCall &operator=(const WatchedCall &) = delete;

private:
    CallWatch *m_watch;
};

} // namespace

// The calls that end a piece of work (a commit, a rollback, a detach), run
// in a thread of their own: what they and the thread that waits for them
// share, kept alive by both, as a call that does not end outlives its waiter.
struct SqlConnection::EndingCall
{
    // The job's thread writes the three statuses without the mutex. The waiter may read them only
    // after it has seen `done` under the mutex; abandon() has not, and so reads firstError alone.
    Status status;         // of the commit
    Status rollbackStatus; // of the rollback after a failed commit
    Status detachStatus;
    std::optional<DatabaseError> firstError; // the failed commit's, under the mutex
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // Written and read by the waiting thread, for the number of seconds in abandon()'s message.
    std::chrono::steady_clock::duration waited{};
};

// ---------------------------------------------------------------------------

DatabaseError::DatabaseError(std::string message, std::vector<long> iscCodes, long sqlCode, std::string sqlState)
    : Error(std::move(message))
    , m_iscCodes(std::move(iscCodes))
    , m_sqlCode(sqlCode)
    , m_sqlState(std::move(sqlState))
{
}

// Looks through the whole chain of codes, as the telling one often stands behind a more general
// first code.
bool DatabaseError::hasIscCode(long code) const
{
    return std::find(m_iscCodes.begin(), m_iscCodes.end(), code) != m_iscCodes.end();
}

// ---------------------------------------------------------------------------

std::pair<std::string, std::vector<std::string>> MapNamedParameters(std::string_view sql)
{
    // Quotes, colons, hyphens and slashes are never trail bytes of a Shift-JIS
    // character, so a byte-wise scan is safe on CP932 text.
    std::string out;
    // One name for each "?" written, in the same order and with repeats: "A = :x OR B = :X" gives
    // "A = ? OR B = ?" and the names X, X. describeParameters() pairs them with the server's
    // parameters by position.
    std::vector<std::string> names;
    out.reserve(sql.size());
    // A digit cannot start a name, so the colon in ":1" is copied as ordinary text.
    const auto isNameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto isNamePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A literal (or quoted name); a doubled quote stays inside it.
            std::size_t j = i + 1;
            // Runs j to the closing quote. In 'it''s' the doubled quote is stepped over as a pair,
            // so a colon or question mark further on in the literal is still copied untouched.
            while (j < sql.size()) {
                if (sql[j] == c) {
                    if (j + 1 < sql.size() && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Steps past the closing quote. A literal that is never closed leaves j at the end of
            // the text, and the limit keeps it there; the server then gets the text as it was
            // written.
            j = std::min(j + 1, sql.size());
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // The line break is not part of the piece copied here; the next turn copies it, so the
            // comment still ends where it did.
            const std::size_t end = sql.find('\n', i);
            const std::size_t j = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            const std::size_t j = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == ':' && i + 1 < sql.size() && isNameStart(sql[i + 1])) {
            // For ":CODE," j stops at the comma: the name is "CODE", a single "?" goes out and the
            // scan continues with the comma.
            std::size_t j = i + 1;
            while (j < sql.size() && isNamePart(sql[j]))
                ++j;
            names.push_back(upper(sql.substr(i + 1, j - i - 1)));
            out += '?';
            i = j;
        } else if (c == '?') {
            // A bare "?" has no name for the setters to find, and it would shift the pairing of
            // names and server parameters.
            throw Error("SQL text with a positional parameter \"?\": name every parameter (\":NAME\")");
        } else {
            out += c;
            ++i;
        }
    }
    return {std::move(out), std::move(names)};
}

// Settles the directory for the library's lock files and returns it. A value already in
// FIREBIRD_LOCK wins, which also covers a second call, since the first one sets it; an empty value
// counts as not set.
std::string PrepareFirebirdLockDirectory()
{
    if (const char *set = std::getenv("FIREBIRD_LOCK"); set && *set)
        return set;
    std::string dir;
    // The session's runtime directory serves only when it exists and belongs to the effective
    // user. Otherwise the name in /tmp carries the user number, so that two users do not meet in
    // one directory.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        dir = std::string(runtime) + "/mirvel-firebird";
    else
        dir = "/tmp/mirvel-firebird-" + std::to_string(::geteuid());
    ::mkdir(dir.c_str(), 0700);
    // In a shared /tmp someone else could have made the name first: use it only
    // when it is our own real directory.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw Error("cannot use " + dir + " as the database lock directory (FIREBIRD_LOCK)");
    // mkdir leaves a directory that exists already as it is, so its mode can be wider than 0700.
    // With 0755 the test gives 055, not zero, and the access of group and others is taken away.
    if ((st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    ::setenv("FIREBIRD_LOCK", dir.c_str(), 1);
    return dir;
}

// ---------------------------------------------------------------------------

SqlConnection::SqlConnection() = default;

// The old watch is stopped and its thread joined before a new one starts; an empty function just
// ends the watching. Not to be called while a call is running, because WatchedCall holds a plain
// pointer to the watch.
void SqlConnection::setInterruptCheck(std::function<bool()> interrupted)
{
    m_watch.reset();
    if (interrupted)
        m_watch = std::make_unique<CallWatch>(std::move(interrupted));
}

bool SqlConnection::anyAbandoned()
{
    return g_abandoned.load();
}

SqlConnection::~SqlConnection()
{
    // detach() throws when the commit fails or the engine does not finish, and a destructor must
    // not let that out. After a detach that ran through or was given up, the lines below find
    // nothing left to release.
    try {
        detach();
    } catch (...) {
        // Released below whatever the server said.
    }
    for (SqlStatement *s : m_statements)
        s->releaseHandles();
    m_transaction.reset();
    m_attachment.reset();
}

void SqlConnection::attach(const ConnectionParameters &parameters)
{
    attachOrCreate(parameters, false, 0, true);
}

void SqlConnection::createDatabase(const ConnectionParameters &parameters, unsigned pageSize, bool forcedWrites)
{
    attachOrCreate(parameters, true, pageSize, forcedWrites);
}

// The common part of attach() and createDatabase(). `pageSize` and `forcedWrites` count only with
// `create`; attach() passes fillers for them.
void SqlConnection::attachOrCreate(const ConnectionParameters &parameters, bool create, unsigned pageSize,
                                   bool forcedWrites)
{
    // One attachment per connection object: detach() must come before the next attach.
    if (m_attachment)
        throw Error("the database connection is open already");
    // The engine thread of a connection given up may hold the file still.
    if (g_abandoned)
        throw DatabaseError(ToCp932("前の接続を閉じられなかったため、作業データベースにはもう接続しません。"
                                    "プログラムを終了してから、もう一度実行してください"),
                            {}, 0, "");
    Status status;
    const std::unique_ptr<IXpbBuilder, FirebirdDispose> dpb(
        master()->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
    status.check();
    // The library never prompts for a login: the credentials come only from here.
    dpb->insertString(&status, isc_dpb_user_name, parameters.userName.c_str());
    if (!parameters.password.empty())
        dpb->insertString(&status, isc_dpb_password, parameters.password.c_str());
    dpb->insertString(&status, isc_dpb_lc_ctype, parameters.characterSet.c_str());
    dpb->insertInt(&status, isc_dpb_sql_dialect, parameters.dialect);
    if (create) {
        dpb->insertInt(&status, isc_dpb_page_size, static_cast<int>(pageSize));
        dpb->insertString(&status, isc_dpb_set_db_charset, parameters.characterSet.c_str());
        dpb->insertInt(&status, isc_dpb_force_write, forcedWrites ? 1 : 0);
    }
    // Settings for this one connection, as lines of the engine's configuration file: the providers
    // "Engine12" give "Providers=Engine12". An empty list or a page count of 0 writes no line,
    // which leaves the engine's own setting in force.
    std::string config;
    if (!parameters.providers.empty())
        config += "Providers=" + parameters.providers + "\n";
    if (parameters.pageBuffers != 0)
        config += "DefaultDbCachePages=" + std::to_string(parameters.pageBuffers) + "\n";
    if (!config.empty())
        dpb->insertString(&status, isc_dpb_config, config.c_str());
    status.check();

    const FirebirdHandle<IProvider> provider(master()->getDispatcher());
    const unsigned length = dpb->getBufferLength(&status);
    const unsigned char *buffer = dpb->getBuffer(&status);
    status.check();
    // Held in a local until the status is checked, so a failed attempt leaves m_attachment empty
    // and the connection can be attached again.
    AttachmentHandle attachment(create
        ? provider->createDatabase(&status, parameters.database.c_str(), length, buffer)
        : provider->attachDatabase(&status, parameters.database.c_str(), length, buffer));
    status.check();
    m_attachment = std::move(attachment);
    m_dialect = parameters.dialect;
}

// Closes the connection and does nothing when there is none. An active transaction is committed,
// not rolled back. Cursors go first, then statements, the transaction and last the attachment,
// since each depends on the ones after it. If the calls finish, the connection is closed even when
// an error is thrown.
void SqlConnection::detach()
{
    if (!m_attachment)
        return;
    // The statements are freed in the bounded calls too: freeing one may
    // write pages as well.
    std::vector<IResultSet *> cursors;
    std::vector<IStatement *> statements;
    // The statements forget their handles here, so each must be prepared again after the next
    // attach. Their lines stay.
    for (SqlStatement *s : m_statements)
        s->takeHandles(cursors, statements);
    const auto job = std::make_shared<EndingCall>();
    // The thread works on copied pointers and never on this object, which may be destroyed while a
    // call that was given up still runs. The members keep their values until the wait is over.
    ITransaction *const transaction = m_transaction.get();
    IAttachment *const attachment = m_attachment.get();
    const bool ended = endBounded(job, [job, transaction, attachment, cursors, statements] {
        for (IResultSet *cursor : cursors) {
            Status status;
            cursor->close(&status);
            // The same rule as in handBack(), on plain pointers: a successful close or free has
            // taken the reference, a failed one has left it to be released here.
            if (status.failed())
                cursor->release();
        }
        for (IStatement *statement : statements) {
            Status status;
            statement->free(&status);
            if (status.failed())
                statement->release();
        }
        if (transaction) {
            transaction->commit(&job->status);
            // The error is copied out before the rollback, so that the waiter can tell the cause
            // even if the rollback does not end.
            if (job->status.failed()) {
                // Only a transaction that has ended lets the attachment go.
                DatabaseError error = job->status.error();
                {
                    const std::lock_guard lock(job->mutex);
                    job->firstError = std::move(error);
                }
                transaction->rollback(&job->rollbackStatus);
                if (job->rollbackStatus.failed())
                    transaction->release();
            }
        }
        // The last release of an attachment whose detach failed detaches
        // again: here too, never in the waiting thread.
        attachment->detach(&job->detachStatus);
        if (job->detachStatus.failed())
            attachment->release();
    });
    if (!ended)
        throw abandon(job);
    // Both handed back by the calls, whether they succeeded or not.
    (void)m_transaction.release();
    (void)m_attachment.release();
    // The commit's failure goes first, as it means that data was not stored. A failure of the
    // detach is reported only when there was none before it.
    if (job->firstError)
        throw *job->firstError;
    job->detachStatus.check();
}

// Runs `calls` in a detached thread and waits for it until m_endLimit, or a shorter time once an
// interrupt is noticed. True means that the calls are over and their statuses may be read; false
// means the thread still runs, and the handles must be left to it as abandon() does.
bool SqlConnection::endBounded(const std::shared_ptr<EndingCall> &job, std::function<void()> calls)
{
    IAttachment *const attachment = m_attachment.get();
    attachment->addRef(); // alive for a cancel, whatever the calls do; theirs to release
    std::thread([job, attachment, calls = std::move(calls)] {
        calls();
        attachment->release();
        // `done` is set last and under the mutex, so a waiter that sees it also sees what the
        // calls have written.
        const std::lock_guard lock(job->mutex);
        job->done = true;
        job->ended.notify_all();
    }).detach();
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + m_endLimit;
    // As CallWatch does: only calls that an interrupt finds running are cut short.
    const bool interruptedBefore = !m_watch || m_watch->interrupted();
    std::optional<std::chrono::steady_clock::time_point> noticed;
    bool cancelled = false;
    std::unique_lock lock(job->mutex);
    // Wakes at least every 50 ms to look for an interrupt. Noticed at 100 ms, it brings the
    // deadline to 900 ms and the cancel goes out on the first tick from 500 ms on. A deadline that
    // is already nearer stays.
    while (!job->done && std::chrono::steady_clock::now() < deadline) {
        job->ended.wait_for(lock, std::chrono::milliseconds(50));
        if (job->done || interruptedBefore || !m_watch->interrupted())
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (!noticed) {
            noticed = now;
            deadline = std::min(deadline, now + kGiveUpAfter);
        } else if (!cancelled && now - *noticed >= kCancelAfter) {
            cancelled = true;
            Status quiet;
            attachment->cancelOperation(&quiet, fb_cancel_raise);
        }
    }
    job->waited = std::chrono::steady_clock::now() - started;
    // Read with the mutex still held, so the answer fits what the thread has finished at this
    // moment.
    return job->done;
}

// Gives up a connection whose ending calls are still running and returns the error for the caller
// to throw. The object is then without handles, as after a detach, but g_abandoned bars further
// connections in this process.
DatabaseError SqlConnection::abandon(const std::shared_ptr<EndingCall> &job)
{
    // Left to the engine's thread, which may still use them: neither released
    // nor used again.
    for (SqlStatement *s : m_statements)
        s->forgetHandles();
    (void)m_transaction.release();
    (void)m_attachment.release();
    g_abandoned = true;
    // Copied under the mutex because the job's thread may be storing it right now. A commit that
    // had failed before the wait ran out is the better explanation, so it replaces the message
    // about the time.
    std::optional<DatabaseError> first;
    {
        const std::lock_guard lock(job->mutex);
        first = job->firstError;
    }
    if (first)
        return *first;
    // Whole seconds, cut off: a wait of 2.9 s is reported as 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(job->waited).count();
    return DatabaseError(ToCp932("データベースエンジンが ") + std::to_string(seconds)
                             + ToCp932(" 秒たっても終わらないため、接続をあきらめました (ファイルに書き込めない状態が続いています)"),
                         {}, 0, "");
}

// One transaction at a time: the previous one must have been committed before this is called
// again.
void SqlConnection::startTransaction()
{
    if (!m_attachment)
        throw Error("the database is not connected");
    if (m_transaction)
        throw Error("a transaction is active already");
    const WatchedCall watched(m_watch.get(), m_attachment.get());
    Status status;
    // No parameter block is passed, so the transaction runs with the engine's default settings.
    TransactionHandle transaction(m_attachment->startTransaction(&status, 0, nullptr));
    status.check();
    m_transaction = std::move(transaction);
}

// Ends the transaction and keeps the statements prepared. There is no WatchedCall here, because
// endBounded() looks after the interrupt and the cancel itself.
void SqlConnection::commit()
{
    if (!m_transaction)
        throw Error("no transaction is active");
    // The cursors belong to the transaction that ends now. Closing them also clears the current
    // rows, so nothing can be read from them after the commit.
    for (SqlStatement *s : m_statements)
        s->closeCursorQuietly();
    // A commit writes the pages the transaction changed: bounded like the detach.
    const auto job = std::make_shared<EndingCall>();
    ITransaction *const transaction = m_transaction.get();
    if (!endBounded(job, [job, transaction] { transaction->commit(&job->status); }))
        throw abandon(job);
    job->status.check(); // a failed commit leaves the transaction active
    handBack(m_transaction, job->status);
}

// ---------------------------------------------------------------------------

SqlStatement::SqlStatement(SqlConnection &connection)
    : m_connection(connection)
{
    // The connection goes through this set in commit(), detach() and its destructor. The
    // destructor of the statement uses the connection again to leave the set, so the connection
    // must outlive its statements.
    m_connection.m_statements.insert(this);
}

SqlStatement::~SqlStatement()
{
    releaseHandles();
    m_connection.m_statements.erase(this);
}

void SqlStatement::clearLines()
{
    // Touches the text only. What is prepared stays, and prepare() uses it again if the same lines
    // are added once more.
    m_lines.clear();
}

void SqlStatement::addLine(std::string_view line)
{
    m_lines.emplace_back(line);
}

// Lines are joined with a line break, not a blank, so that a "--" comment ends with its own line
// and does not swallow the next.
std::string SqlStatement::text() const
{
    std::string out;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += m_lines[i];
    }
    return out;
}

// For places where a failed close must not stop the work, such as a commit or a new execution. The
// error is dropped, the handle is gone either way, and close() is the form that reports it.
void SqlStatement::closeCursorQuietly() noexcept
{
    if (m_cursor) {
        Status status;
        m_cursor->close(&status);
        handBack(m_cursor, status);
    }
    m_hasRow = false;
    m_singletonPending = false;
}

// Puts the statement back to unprepared: the cursor first, as it comes from the statement, then
// the statement itself. The lines are kept, so prepare() can start from them again. Doing it twice
// is harmless, as each handle is tested or empty.
void SqlStatement::releaseHandles() noexcept
{
    closeCursorQuietly();
    m_inputMetadata.reset();
    m_outputMetadata.reset();
    if (m_statement) {
        Status status;
        m_statement->free(&status);
        handBack(m_statement, status);
    }
    m_preparedOn = nullptr;
    m_preparedSource.clear();
    m_parameters.clear();
    m_columnNames.clear();
    m_inputLayoutStale = true;
}

void SqlStatement::release()
{
    releaseHandles();
}

// Hands the plain pointers to the caller, who must now close and free them. forgetHandles() leaves
// the two metadata references alone, so they are given back here.
void SqlStatement::takeHandles(std::vector<IResultSet *> &cursors, std::vector<IStatement *> &statements) noexcept
{
    if (m_cursor)
        cursors.push_back(m_cursor.get());
    if (m_statement)
        statements.push_back(m_statement.get());
    forgetHandles();
    m_inputMetadata.reset();
    m_outputMetadata.reset();
}

// Drops the handles without a call to the library. That is right only when somebody else ends them
// or when the engine may still be using them.
void SqlStatement::forgetHandles() noexcept
{
    (void)m_cursor.release();
    (void)m_statement.release();
    m_hasRow = false;
    m_singletonPending = false;
    m_preparedOn = nullptr;
    m_preparedSource.clear();
    m_parameters.clear();
    m_columnNames.clear();
    m_inputLayoutStale = true;
}

IAttachment *SqlStatement::requireTransaction() const
{
    IAttachment *attachment = m_connection.attachment();
    if (!attachment)
        throw Error("the database is not connected");
    if (!m_connection.transaction())
        throw Error("no transaction is active");
    return attachment;
}

// Compares the text before the mapping of names, so another parameter name means a new preparation
// even if the server would see the same "?" text. The attachment counts too, as a statement lives
// only in the one it was prepared on.
bool SqlStatement::preparedAs(const IAttachment *attachment, const std::string &source) const
{
    return m_statement && m_preparedOn == attachment && source == m_preparedSource;
}

StatementHandle SqlStatement::prepareOnServer(SqlConnection &connection, const std::string &sql)
{
    const WatchedCall watched(connection.m_watch.get(), connection.attachment());
    Status status;
    // Length 0 tells the library to read the text up to its terminating zero. The metadata is
    // fetched along with the statement because prepare() asks for it straight away.
    StatementHandle statement(connection.attachment()->prepare(&status, connection.transaction(), 0, sql.c_str(),
                                                               static_cast<unsigned>(connection.dialect()),
                                                               IStatement::PREPARE_PREFETCH_METADATA));
    status.check();
    return statement;
}

// The server's "?" parameters, which must be the ones the text names, in order.
void SqlStatement::describeParameters(const std::vector<std::string> &names)
{
    Status status;
    const MetadataHandle input(m_statement->getInputMetadata(&status));
    status.check();
    const unsigned count = input->getCount(&status);
    // A difference means that the server and MapNamedParameters() read the text differently. Going
    // on would put values into the wrong places.
    if (count != names.size())
        throw Error("the server sees " + std::to_string(count) + " parameters where the text names "
                    + std::to_string(names.size()));
    m_parameters.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Parameter &p = m_parameters[i];
        p.name = names[i];
        // The lowest bit of a type only says that it can be null: 449 is a nullable VARCHAR and
        // becomes 448, SQL_VARYING, which the comparisons here expect.
        p.serverType = input->getType(&status, i) & ~1u;
        p.serverLength = input->getLength(&status, i);
        p.serverCharSet = input->getCharSet(&status, i);
        status.check();
    }
}

// The server's output message: the buffer a row is fetched into and the column names.
void SqlStatement::describeColumns()
{
    Status status;
    m_outputMetadata.reset(m_statement->getOutputMetadata(&status));
    status.check();
    const unsigned columns = m_outputMetadata->getCount(&status);
    // Room for exactly one row. Each fetch overwrites it, so values must be read before the next
    // call of next().
    m_outputBuffer.assign(m_outputMetadata->getMessageLength(&status), 0);
    for (unsigned i = 0; i < columns; ++i) {
        const char *alias = m_outputMetadata->getAlias(&status, i);
        const char *field = m_outputMetadata->getField(&status, i);
        // The alias wins over the field name: "COUNT(*) AS N" is found as "N". A statement without
        // output leaves the list empty, and execute() takes that as returning no row.
        m_columnNames.push_back(upper(alias && *alias ? alias : (field ? field : "")));
    }
    status.check();
}

// Makes the statement ready for its present lines and needs an active transaction. With the same
// text on the same attachment only the cursor is closed, and parameter values set earlier remain;
// otherwise the old statement is released and its values are lost.
void SqlStatement::prepare()
{
    IAttachment *attachment = requireTransaction();
    std::string source = text();
    if (preparedAs(attachment, source)) {
        closeCursorQuietly();
        return;
    }
    releaseHandles();
    const auto [sql, names] = MapNamedParameters(source);
    m_statement = prepareOnServer(m_connection, sql);
    m_preparedOn = attachment;
    m_preparedSource = std::move(source);
    try {
        Status status;
        // Decides the path in execute(): a statement with a cursor is opened and fetched row by
        // row, another is run at once.
        m_hasCursor = (m_statement->getFlags(&status) & IStatement::FLAG_HAS_CURSOR) != 0;
        status.check();
        describeParameters(names);
        describeColumns();
    } catch (...) {
        // The statement already counts as prepared for this text at this point. Left like that,
        // the next prepare() would accept it without its parameters and columns.
        releaseHandles();
        throw;
    }
    m_inputLayoutStale = true;
}

SqlStatement::Parameter &SqlStatement::parameter(std::string_view name)
{
    const std::string key = upper(name);
    for (Parameter &p : m_parameters)
        if (p.name == key)
            return p;
    throw Error("the statement has no parameter :" + key);
}

// A name may stand in the text several times, and each of its places gets the value. parameter()
// comes first so that an unknown name raises an error instead of being passed over.
void SqlStatement::setInteger(std::string_view name, std::int64_t value)
{
    const std::string key = parameter(name).name;
    for (Parameter &p : m_parameters) {
        if (p.name != key)
            continue;
        // A place laid out for text cannot hold an integer, so the message has to be built again.
        // As long as the kind stays the same, repeated executions reuse the layout.
        if (p.layoutKind != Kind::Integer)
            m_inputLayoutStale = true;
        p.kind = Kind::Integer;
        p.integer = value;
    }
}

void SqlStatement::setText(std::string_view name, std::string_view bytes)
{
    if (bytes.size() > kMaxVaryingLength)
        throw Error("a parameter value is longer than " + std::to_string(kMaxVaryingLength) + " bytes");
    const std::string key = parameter(name).name;
    for (Parameter &p : m_parameters) {
        if (p.name != key)
            continue;
        // A shorter value fits the room that is there; only a longer one, or a change of kind,
        // costs a new layout.
        if (p.layoutKind != Kind::Text || bytes.size() > p.capacity)
            m_inputLayoutStale = true;
        p.kind = Kind::Text;
        p.text.assign(bytes);
    }
}

void SqlStatement::setNull(std::string_view name)
{
    const std::string key = parameter(name).name;
    for (Parameter &p : m_parameters) {
        if (p.name != key)
            continue;
        // A null is sent in whatever layout the parameter has already.
        if (p.layoutKind == Kind::Unset)
            m_inputLayoutStale = true;
        p.kind = Kind::Null;
    }
}

// Describes the input message to the library in the parameters' present kinds and takes over the
// offsets it works out. Runs only when a setter or a new preparation has marked the layout stale,
// and it covers all parameters, since one change can move the others.
void SqlStatement::buildInputMessage()
{
    m_inputMetadata.reset();
    const unsigned count = static_cast<unsigned>(m_parameters.size());
    Status status;
    const FirebirdHandle<IMetadataBuilder> builder(master()->getMetadataBuilder(&status, count));
    status.check();
    for (unsigned i = 0; i < count; ++i) {
        Parameter &p = m_parameters[i];
        // A null keeps the layout its parameter had. One that never had a value is laid out as
        // text, which does no harm because its value is not read.
        const Kind layout = p.kind == Kind::Null ? (p.layoutKind == Kind::Unset ? Kind::Text : p.layoutKind) : p.kind;
        if (layout == Kind::Integer) {
            // The added 1 makes the place nullable, so a later setNull() can keep this layout.
            builder->setType(&status, i, SQL_INT64 | 1);
            builder->setLength(&status, i, sizeof(std::int64_t));
            builder->setScale(&status, i, 0);
        } else {
            // Text goes as VARCHAR in the character set the server expects for
            // the parameter (its own conversion does the rest); room for at least
            // the parameter's declared size, grown when a longer value comes.
            unsigned capacity = std::max({p.capacity, isTextType(p.serverType) ? p.serverLength : kDefaultTextCapacity,
                                          1u});
            // Room doubles until the value fits: from 32, a value of 100 bytes leads to 64 and
            // then 128. The limit stops 16384 times two at 32765. The result is kept in p.capacity
            // and does not shrink while the statement stays prepared.
            while (capacity < p.text.size())
                capacity = std::min(capacity * 2, kMaxVaryingLength);
            p.capacity = capacity;
            builder->setType(&status, i, SQL_VARYING | 1);
            builder->setLength(&status, i, capacity);
            builder->setCharSet(&status, i, isTextType(p.serverType) ? p.serverCharSet : 0);
            builder->setSubType(&status, i, 0);
        }
        p.layoutKind = layout;
    }
    MetadataHandle metadata(builder->getMetadata(&status));
    status.check();
    for (unsigned i = 0; i < count; ++i) {
        // The offsets exist only once the library has laid out the whole message, hence the second
        // loop.
        m_parameters[i].offset = metadata->getOffset(&status, i);
        m_parameters[i].nullOffset = metadata->getNullOffset(&status, i);
    }
    m_inputBuffer.assign(metadata->getMessageLength(&status), 0);
    m_inputMetadata = std::move(metadata);
    status.check();
    m_inputLayoutStale = false;
}

void SqlStatement::writeInputMessage()
{
    unsigned char *buffer = m_inputBuffer.data();
    for (const Parameter &p : m_parameters) {
        // Firebird's null indicator is a 16-bit number beside the value: -1 for null, 0 for a
        // value.
        const std::int16_t isNull = p.kind == Kind::Null ? -1 : 0;
        std::memcpy(buffer + p.nullOffset, &isNull, sizeof isNull);
        if (p.kind == Kind::Null)
            continue;
        if (p.layoutKind == Kind::Integer) {
            std::memcpy(buffer + p.offset, &p.integer, sizeof p.integer);
        } else {
            // A VARCHAR is a 16-bit length followed by its bytes, without a terminator: "ABC" is
            // the number 3 and then three bytes. The cast loses nothing, as setText() stops at
            // 32765.
            const std::uint16_t length = static_cast<std::uint16_t>(p.text.size());
            std::memcpy(buffer + p.offset, &length, sizeof length);
            std::memcpy(buffer + p.offset + sizeof length, p.text.data(), p.text.size());
        }
    }
}

// Sends the values and runs the statement, which must be prepared and have each parameter set, if
// only to null. It can be repeated after changing some values; the others keep theirs. Rows are
// then read with next().
void SqlStatement::execute()
{
    if (!m_statement)
        throw Error("the statement is not prepared");
    if (!m_connection.transaction())
        throw Error("no transaction is active");
    closeCursorQuietly();
    // Checked before the server is called, so a forgotten value is reported by name.
    for (const Parameter &p : m_parameters)
        if (p.kind == Kind::Unset)
            throw Error("the parameter :" + p.name + " has no value");
    if (!m_parameters.empty()) {
        if (m_inputLayoutStale)
            buildInputMessage();
        writeInputMessage();
    }
    IMessageMetadata *input = m_parameters.empty() ? nullptr : m_inputMetadata.get();
    void *inputBuffer = m_parameters.empty() ? nullptr : m_inputBuffer.data();
    const WatchedCall watched(m_connection.m_watch.get(), m_connection.attachment());
    Status status;
    if (m_hasCursor) {
        CursorHandle cursor(m_statement->openCursor(&status, m_connection.transaction(), input, inputBuffer,
                                                    m_outputMetadata.get(), 0));
        status.check();
        m_cursor = std::move(cursor);
    } else {
        // Without a cursor the one row, if there is one, is written to m_outputBuffer by the call
        // itself; next() has nothing to fetch then.
        const bool returnsRow = !m_columnNames.empty();
        m_statement->execute(&status, m_connection.transaction(), input, inputBuffer,
                             returnsRow ? m_outputMetadata.get() : nullptr, returnsRow ? m_outputBuffer.data() : nullptr);
        status.check();
        m_singletonPending = returnsRow; // e.g. INSERT ... RETURNING: one row, no cursor
    }
}

bool SqlStatement::next()
{
    // Cleared first, so that after a failed fetch no half-written row can be read.
    m_hasRow = false;
    if (!m_cursor) {
        // The single row is announced once: the first call returns true and clears the mark, the
        // second returns false.
        m_hasRow = std::exchange(m_singletonPending, false);
        return m_hasRow;
    }
    const WatchedCall watched(m_connection.m_watch.get(), m_connection.attachment());
    Status status;
    const int result = m_cursor->fetchNext(&status, m_outputBuffer.data());
    status.check();
    // The end of the rows is a result of its own and not an error. The cursor stays open until it
    // is closed, the statement runs again or the transaction is committed.
    m_hasRow = result == IStatus::RESULT_OK;
    return m_hasRow;
}

// Ends the reading of rows early or after the last one and reports a failure. The handle is
// dropped before the check, so even then the cursor is gone.
void SqlStatement::close()
{
    m_hasRow = false;
    m_singletonPending = false;
    if (!m_cursor)
        return;
    Status status;
    m_cursor->close(&status);
    handBack(m_cursor, status);
    status.check();
}

int SqlStatement::columnCount() const
{
    return static_cast<int>(m_columnNames.size());
}

std::string SqlStatement::columnName(int position) const
{
    if (position < 0 || position >= columnCount())
        throw Error("no column at position " + std::to_string(position));
    return m_columnNames[static_cast<std::size_t>(position)];
}

// Case does not matter. When two columns carry the same name, the first one is found; the other
// can be reached by its position only.
int SqlStatement::columnPosition(std::string_view name) const
{
    const std::string key = upper(name);
    for (std::size_t i = 0; i < m_columnNames.size(); ++i)
        if (m_columnNames[i] == key)
            return static_cast<int>(i);
    throw Error("the statement has no column " + key);
}

void SqlStatement::requireRow() const
{
    if (!m_hasRow)
        throw Error("the statement has no current row");
}

bool SqlStatement::isNull(int position) const
{
    // Called just for its range check, which raises the error for a wrong position. text() and
    // integer() depend on this, as both begin with isNull().
    columnName(position);
    requireRow();
    Status status;
    const unsigned nullOffset = m_outputMetadata->getNullOffset(&status, static_cast<unsigned>(position));
    std::int16_t indicator = 0;
    std::memcpy(&indicator, m_outputBuffer.data() + nullOffset, sizeof indicator);
    return indicator != 0;
}

// A null gives the empty text, so isNull() is needed to tell the two apart. Texts come back as the
// server sent them, without conversion.
std::string SqlStatement::text(int position) const
{
    if (isNull(position))
        return {};
    Status status;
    const unsigned i = static_cast<unsigned>(position);
    const unsigned type = m_outputMetadata->getType(&status, i) & ~1u;
    const unsigned offset = m_outputMetadata->getOffset(&status, i);
    const unsigned length = m_outputMetadata->getLength(&status, i);
    const int scale = m_outputMetadata->getScale(&status, i);
    const unsigned char *p = m_outputBuffer.data() + offset;
    switch (type) {
    case SQL_VARYING: {
        std::uint16_t size = 0;
        std::memcpy(&size, p, sizeof size);
        return std::string(reinterpret_cast<const char *>(p + sizeof size), size);
    }
    case SQL_TEXT:
        // A CHAR column fills its declared length, so the blanks at its end are part of the
        // result; integer() trims them, this does not.
        return std::string(reinterpret_cast<const char *>(p), length);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // integer() gives the stored number without its scale and the point is put in here: 12345
        // in a column of scale -2 reads "123.45".
        return scaledDecimal(integer(position), scale);
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v = 0;
        std::memcpy(&v, p, sizeof v);
        // std::to_string writes six decimals, so 1.5 reads "1.500000".
        return std::to_string(v);
    }
    case SQL_FLOAT: {
        float v = 0;
        std::memcpy(&v, p, sizeof v);
        return std::to_string(v);
    }
    default:
        throw Error("the column " + columnName(position) + " cannot be read as text");
    }
}

// A null gives 0. A scaled column gives its stored digits, 12345 for 123.45, which text() builds
// on. The two call each other, but for different types, so they cannot go round in a circle.
std::int64_t SqlStatement::integer(int position) const
{
    if (isNull(position))
        return 0;
    Status status;
    const unsigned i = static_cast<unsigned>(position);
    const unsigned type = m_outputMetadata->getType(&status, i) & ~1u;
    const unsigned char *p = m_outputBuffer.data() + m_outputMetadata->getOffset(&status, i);
    switch (type) {
    case SQL_SHORT: {
        std::int16_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_LONG: {
        std::int32_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_INT64: {
        std::int64_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_TEXT:
    case SQL_VARYING: {
        const std::string t = text(position);
        std::size_t b = 0, e = t.size();
        // Blanks on both sides are skipped because CHAR columns are padded: "  42 " is read as 42.
        while (b < e && t[b] == ' ')
            ++b;
        while (e > b && t[e - 1] == ' ')
            --e;
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(t.data() + b, t.data() + e, v);
        // The digits must reach to the end of the trimmed text. "12a" stops early, a text of
        // blanks leaves nothing to read and a number too large for 64 bits sets ec; each raises
        // the error.
        if (ec != std::errc() || end != t.data() + e || b == e)
            throw Error("the column " + columnName(position) + " does not hold a whole number");
        return v;
    }
    default:
        throw Error("the column " + columnName(position) + " cannot be read as a whole number");
    }
}

} // namespace mirvel
