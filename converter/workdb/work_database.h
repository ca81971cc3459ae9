#pragma once
// The work database: the local Firebird copy of the product records that a
// conversion run changed, with their lines as loaded and as changed, which
// Save reads; table CUSTOMERS of "data/DAT.FDB" beside the programs. One connection, one
// transaction and one statement serve the whole converter; callers never
// overlap (the window keeps a second database operation from starting).
//
// Engine: by default the embedded engine opens the file in-process; the
// deployment setting DatabaseServer (mirvel.ini, or MIRVEL_DATABASE_SERVER)
// names a Firebird server host ("localhost", "host/port") to go through instead.
//
// Errors of the server or the client library are raised as DatabaseError
// (sql.h) and are not caught here. There is no rollback: every piece of work
// commits in its clean-up, also after an error.
//
// All text is CP932 bytes. CUSTCODE is the record's 0-based number in the
// load's key order.

#include "sql.h"

#include "common/deployment_settings.h"
#include "common/progress_log.h"
#include "converter/engine/candidate_row.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// A row of CUSTOMERS: its lines now (CITY, TOWN, ADDRESS) and as loaded
// (O_CITY, O_TOWN, O_ADDRESS), which Save compares with the record.
struct CustomerRow
{
    std::int64_t custCode = 0;
    std::string_view code;
    std::string_view name;
    std::array<std::string_view, 3> lines;
    std::array<std::string_view, 3> loadedLines;
};

class WorkDatabase
{
public:
    WorkDatabase();
    ~WorkDatabase();
    WorkDatabase(const WorkDatabase &) = delete;
    WorkDatabase &operator=(const WorkDatabase &) = delete;

    // Sets the database file (`programDirectory`/data/DAT.FDB), the engine
    // (embedded, or the server named by the settings) and the credentials:
    // user "SYSDBA", password DefaultDatabasePassword.
    void Configure(const std::filesystem::path &programDirectory,
                   const DeploymentSettings &settings = DeploymentSettings::forProgram());
    // For tests and tools: another file than the program's.
    void setDatabaseFile(const std::filesystem::path &file) { m_file = file; }
    void setServer(std::string host) { m_server = std::move(host); }

    // The credentials, in memory only: never logged or written anywhere.
    const std::string &DatabaseUserName() const { return m_userName; }
    void setDatabaseUserName(std::string name) { m_userName = std::move(name); }
    void setDatabasePassword(std::string password) { m_password = std::move(password); }

    const std::filesystem::path &databaseFile() const { return m_file; }
    const std::string &server() const { return m_server; } // empty: embedded engine
    // What the client library is given: the file path, or "host:path".
    std::string connectionString() const;
    // `error` naming this database's file in front of the engine's words
    // when they do not name it (a constraint, a damaged page, an internal
    // check): "作業データベース「…」: …" (CP932).
    DatabaseError namedError(const DatabaseError &error) const;

    // Pages of 8 KB that the embedded engine keeps in memory. The table is
    // written once from start to end, read once by Save and emptied at close,
    // never searched: a small cache serves as well as a large one, and the
    // pages the engine's default of 2,048 would fill (16 MB) cost the run
    // their memory.
    static constexpr unsigned kCachePages = 256;

    // Abort for the calls of the client library that do not return: see
    // SqlConnection::setInterruptCheck (a check safe from any thread).
    void setInterruptCheck(std::function<bool()> interrupted) { m_connection.setInterruptCheck(std::move(interrupted)); }
    void setEndLimit(std::chrono::milliseconds limit) { m_connection.setEndLimit(limit); }

    void Connect();
    // Commits a transaction still active and closes the connection; nothing
    // when it is closed.
    void Disconnect();
    bool Connected() const { return m_connection.attached(); }

    // Runs the opening steps of a piece of work (connecting, starting the
    // transaction, preparing). When one raises, the connection is closed (an
    // error of that dropped) before the error travels on: no connection is left
    // behind, and the next piece of work can connect.
    void openOrLeaveClosed(const std::function<void()> &openingSteps);

    void StartTransaction();
    void Commit();
    bool InTransaction() const { return m_connection.inTransaction(); }

    // DELETE FROM CUSTOMERS, in the caller's transaction.
    void ClearCustomers();

    // Prepares the insert and resets trimmedRecords().
    void PrepareInsert();
    // Stores one row. Firebird refuses text that ends in the lead byte of a
    // double-byte character (a field cut in the middle of a character): that
    // byte is left out of the stored copy and the row is counted.
    void InsertCustomer(const CustomerRow &row);
    // A row whose lines are still those loaded.
    void InsertCustomer(std::int64_t custCode, std::string_view code, std::string_view name, std::string_view city,
                        std::string_view town, std::string_view address);
    // The copy of `text` that InsertCustomer stores: without a last byte that
    // the server would take for the first half of a character.
    static std::string_view StoredText(std::string_view text);
    // Rows inserted since PrepareInsert whose text lost a dangling last byte.
    std::size_t trimmedRecords() const { return m_trimmedRecords; }

    // The rows whose CITY, TOWN and ADDRESS joined contain `prefecture` and
    // `oldTown` (each beginning on a character boundary of the joined text; an
    // empty value matches every row; a row with a null column is never found),
    // in CUSTCODE order. `oldCity` does not narrow the result. Runs in a
    // transaction of its own (or in the one the caller began), committed also
    // after an error. The run answers these searches from its own copy of the
    // rows (RunRows), which this search defines. `rowFetched` is
    // called after every row that the server returned (found or not) and may
    // let window messages run and ask about an abort; false stops the fetching
    // and keeps the rows found so far.
    // Whether the search finds a row whose three lines joined are `joined`:
    // what the client checks of the rows the server returns, and what an
    // in-memory copy of the rows must check to find the same.
    static bool SearchFinds(std::string_view joined, std::string_view prefecture, std::string_view oldTown);
    std::vector<CandidateRow> SearchCandidates(std::string_view prefecture, std::string_view oldCity,
                                               std::string_view oldTown,
                                               const std::function<bool()> &rowFetched = {});

    // Closes the shared statement's cursor.
    void CloseStatement() { m_statement.close(); }

    // Empties CUSTOMERS when the program closes, with its two progress lines.
    // An error of Connect or StartTransaction leaves the first line and
    // travels on; once the transaction has started, the clean-up (commit,
    // disconnect, the second line) runs also after an error, which then travels on.
    void ClearAtClose(ProgressLog &log);

    // The shared statement, for a caller's own query on this connection.
    SqlStatement &statement() { return m_statement; }

private:
    void setStatementLines(std::initializer_list<std::string_view> lines);

    std::filesystem::path m_file;
    std::string m_server;
    std::string m_userName = "SYSDBA";
    std::string m_password;
    SqlConnection m_connection;
    SqlStatement m_statement;
    std::size_t m_trimmedRecords = 0;
};

// How a failed start-up connection is reported.
enum class ConnectionTestOutcome {
    Connected,
    ServerUnreachable, // the four-line message, then the program ends
    LoginRejected,     // the login dialog, then another attempt
    DatabaseProblem,   // an error box naming the problem and the file, then the program ends
};

ConnectionTestOutcome ClassifyConnectionError(const DatabaseError &error);

struct ConnectionTestResult
{
    ConnectionTestOutcome outcome = ConnectionTestOutcome::Connected;
    std::string message; // CP932, for the error box; empty when connected or login rejected
};

// Connects with the current credentials and disconnects at once. A
// DatabaseError becomes the outcome; any other error travels on (the program
// then ends without a message).
ConnectionTestResult TestConnection(WorkDatabase &database);

// The four lines shown when the database server cannot be reached.
std::string ServerUnreachableMessage();

} // namespace mirvel
