#pragma once
// The converter's statement layer over the Firebird client library (libfbclient,
// object-oriented API). It is the only code of the converter that talks to a
// database; nothing above it sees a Firebird type.
//
// - SqlConnection: one attachment and at most one transaction at a time.
// - SqlStatement: SQL text kept as a list of lines; parameters written in the
//   text as ":NAME" and set by name (the layer maps each name to the server's
//   positional "?" parameters); prepared once and executed once per row;
//   results read by column name or by 0-based position.
// - DatabaseError: every error of the server or the client library, with the
//   server's message text, the first ISC code, the SQLCODE (isc_sqlcode) and the
//   SQLSTATE (fb_sqlstate).
//
// Ownership: every Firebird handle sits in an owning holder (FirebirdHandle),
// so no error path can leak one. The connection releases the server handles of
// every statement made on it when it detaches; statements and the connection
// release their handles in their destructors, which never throw. All text is passed as bytes
// (CP932 for this system) and never converted here.

#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Firebird {
class IAttachment;
class IMessageMetadata;
class IResultSet;
class IStatement;
class ITransaction;
} // namespace Firebird

namespace mirvel {

// Every Firebird interface this layer keeps is owned by one holder, which gives
// its reference back with release() when it goes. A call that ends a handle
// (close, free, commit, rollback, detach) gives the reference back itself when
// it succeeds; the holder then only forgets the pointer.
struct FirebirdRelease
{
    template<typename Interface>
    void operator()(Interface *handle) const noexcept
    {
        handle->release();
    }
};
template<typename Interface>
using FirebirdHandle = std::unique_ptr<Interface, FirebirdRelease>;
using AttachmentHandle = FirebirdHandle<Firebird::IAttachment>;
using TransactionHandle = FirebirdHandle<Firebird::ITransaction>;
using StatementHandle = FirebirdHandle<Firebird::IStatement>;
using CursorHandle = FirebirdHandle<Firebird::IResultSet>;
using MetadataHandle = FirebirdHandle<Firebird::IMessageMetadata>;

class DatabaseError : public Error
{
public:
    // `iscCodes`: the gds codes of the status vector in order (the first one is
    // the main error). `message`: the formatted status text.
    DatabaseError(std::string message, std::vector<long> iscCodes, long sqlCode, std::string sqlState);

    long iscCode() const { return m_iscCodes.empty() ? 0 : m_iscCodes.front(); }
    const std::vector<long> &iscCodes() const { return m_iscCodes; }
    bool hasIscCode(long code) const;
    long sqlCode() const { return m_sqlCode; }
    const std::string &sqlState() const { return m_sqlState; }

private:
    std::vector<long> m_iscCodes;
    long m_sqlCode;
    std::string m_sqlState;
};

struct ConnectionParameters
{
    // What the client library is given as the database name: a file path for
    // the embedded engine, "host:path" for a server.
    std::string database;
    std::string userName;
    std::string password; // kept in memory only; never logged
    std::string characterSet = "SJIS_0208";
    int dialect = 1;
    // The client's provider list for this attachment ("Engine12" embedded,
    // "Remote" through a server); empty: the library's default.
    std::string providers;
    // Pages of the database the engine keeps in memory; 0: the database's or
    // the engine's own setting.
    unsigned pageBuffers = 0;
};

class SqlStatement;
class CallWatch;

class SqlConnection
{
public:
    SqlConnection();
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // How Abort reaches a call of the client library that does not return
    // (a disk that fails every write, a server that stopped answering):
    // `interrupted` is asked from another thread about every 50 ms while a
    // call runs, and a call that it finds running is cancelled 0.4 seconds
    // later (the call then fails with the engine's "operation was
    // cancelled"). Calls begun after it are the program's orderly end (what
    // was done is stored, a batch committed) and run on. It must be safe to
    // call from any thread (an atomic flag, such as Interrupts::pressed).
    // Without it nothing watches the calls.
    void setInterruptCheck(std::function<bool()> interrupted);

    // The longest a commit or a detach may take before the connection is
    // given up (10 seconds unless a test says otherwise); one that an
    // interrupt found running, 0.8 seconds after it. They write the pages the engine
    // still holds; on a disk that fails every write the embedded engine
    // retries them for ever (in the rollback after a failed commit too).
    void setEndLimit(std::chrono::milliseconds limit) { m_endLimit = limit; }
    // Whether this process gave up a connection whose detach did not end: its
    // engine thread may still run, and the client library's own clean-up at
    // exit would wait for it. The program then ends without that clean-up
    // (std::_Exit) once its output is flushed.
    static bool anyAbandoned();

    void attach(const ConnectionParameters &parameters);
    // Creates a new database file and stays attached to it. `pageSize` in
    // bytes; `forcedWrites` false lets the operating system cache writes.
    void createDatabase(const ConnectionParameters &parameters, unsigned pageSize, bool forcedWrites = true);
    // Releases every statement's handles, commits an active transaction (the
    // system never rolls back) and detaches. Does nothing when not attached.
    void detach();
    bool attached() const { return m_attachment != nullptr; }
    int dialect() const { return m_dialect; }

    // Starts the transaction with the server's default parameters. An error
    // when one is active already.
    void startTransaction();
    // Closes open cursors and commits. An error when none is active.
    void commit();
    bool inTransaction() const { return m_transaction != nullptr; }

    Firebird::IAttachment *attachment() const { return m_attachment.get(); }
    Firebird::ITransaction *transaction() const { return m_transaction.get(); }

private:
    friend class SqlStatement;
    void attachOrCreate(const ConnectionParameters &parameters, bool create, unsigned pageSize, bool forcedWrites);
    struct EndingCall;
    // Runs `calls` in a thread of its own and waits for them, bounded; false
    // when they did not end (the connection is then to be given up).
    bool endBounded(const std::shared_ptr<EndingCall> &job, std::function<void()> calls);
    // Gives the connection up after calls that did not end; the error to raise.
    DatabaseError abandon(const std::shared_ptr<EndingCall> &job);

    AttachmentHandle m_attachment;
    TransactionHandle m_transaction;
    int m_dialect = 1;
    std::set<SqlStatement *> m_statements;
    std::chrono::milliseconds m_endLimit{10000};
    std::unique_ptr<CallWatch> m_watch; // with an interrupt check only
};

class SqlStatement
{
public:
    explicit SqlStatement(SqlConnection &connection);
    ~SqlStatement();
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;

    // The SQL text, one entry per line, joined with "\n" when prepared.
    void clearLines();
    void addLine(std::string_view line);
    const std::vector<std::string> &lines() const { return m_lines; }
    std::string text() const;

    // Prepares the text in the connection's transaction. Preparing the same
    // text again on the same attachment keeps the prepared statement (and its
    // parameter values), so a caller may prepare before each row for free.
    void prepare();
    bool prepared() const { return m_statement != nullptr; }

    // Parameters by name (without the colon, case-insensitive). A value stays
    // set until it is set again or the statement is prepared with another text.
    void setInteger(std::string_view name, std::int64_t value);
    void setText(std::string_view name, std::string_view bytes);
    void setNull(std::string_view name);

    // Executes in the connection's transaction. A statement that returns rows
    // opens its cursor (closing one still open); read them with next(). The
    // one row of a statement without cursor (INSERT ... RETURNING) is read the same way.
    void execute();
    // Moves to the next row; false at the end (the cursor stays open until close()).
    bool next();
    // Closes the cursor so that the statement can be executed again.
    void close();
    // Releases the prepared statement (the text is kept).
    void release();

    // The current row. Positions are 0-based; names are matched case-insensitively.
    int columnCount() const;
    std::string columnName(int position) const;
    int columnPosition(std::string_view name) const; // an Error when there is none
    bool isNull(int position) const;
    bool isNull(std::string_view name) const { return isNull(columnPosition(name)); }
    // Text columns as their bytes; numbers as decimal text; null as empty text.
    std::string text(int position) const;
    std::string text(std::string_view name) const { return text(columnPosition(name)); }
    std::int64_t integer(int position) const;
    std::int64_t integer(std::string_view name) const { return integer(columnPosition(name)); }

private:
    enum class Kind {
        Unset,
        Null,
        Integer,
        Text,
    };
    struct Parameter
    {
        std::string name;          // upper case, without the colon
        unsigned serverType = 0;   // as the server describes the "?" (nullable bit masked)
        unsigned serverLength = 0;
        unsigned serverCharSet = 0;
        Kind kind = Kind::Unset;
        std::int64_t integer = 0;
        std::string text;
        // Layout of the message this layer sends for it.
        Kind layoutKind = Kind::Unset;
        unsigned capacity = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
    };

    Firebird::IAttachment *requireTransaction() const;
    bool preparedAs(const Firebird::IAttachment *attachment, const std::string &source) const;
    static StatementHandle prepareOnServer(SqlConnection &connection, const std::string &sql);
    void describeParameters(const std::vector<std::string> &names);
    void describeColumns();
    Parameter &parameter(std::string_view name);
    void buildInputMessage();
    void writeInputMessage();
    void requireRow() const;

    SqlConnection &m_connection;
    std::vector<std::string> m_lines;
    std::string m_preparedSource; // the text of m_statement, as the lines gave it
    Firebird::IAttachment *m_preparedOn = nullptr;
    StatementHandle m_statement;
    bool m_hasCursor = false;
    std::vector<Parameter> m_parameters;    // positional order
    MetadataHandle m_inputMetadata;  // ours, built from the values set
    std::vector<unsigned char> m_inputBuffer;
    bool m_inputLayoutStale = true;
    MetadataHandle m_outputMetadata; // the server's
    std::vector<unsigned char> m_outputBuffer;
    std::vector<std::string> m_columnNames;
    CursorHandle m_cursor;
    bool m_singletonPending = false; // the row of a statement without cursor, not yet taken by next()
    bool m_hasRow = false;

    friend class SqlConnection;
    void releaseHandles() noexcept; // closes the cursor and frees the statement
    void forgetHandles() noexcept;  // of a connection given up: drops them unused
    // Hands the cursor and the statement over to be freed elsewhere.
    void takeHandles(std::vector<Firebird::IResultSet *> &cursors,
                     std::vector<Firebird::IStatement *> &statements) noexcept;
    void closeCursorQuietly() noexcept;
};

// Splits `sql` at its ":NAME" parameters (outside quotes and comments): returns
// the text with "?" in their place and the upper-case names in order.
std::pair<std::string, std::vector<std::string>> MapNamedParameters(std::string_view sql);

// Points FIREBIRD_LOCK at a directory of the current user (created 0700) unless
// it is set already; called before the client library is first used, so that a
// normal user can use the embedded engine. Returns the directory in use.
std::string PrepareFirebirdLockDirectory();

} // namespace mirvel
