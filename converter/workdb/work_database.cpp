#include "work_database.h"

#include "common/first_failure.h"

#include "common/sjis.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <firebird/Interface.h> // the isc_* error codes

namespace mirvel {
namespace {

// True when Firebird takes the last byte of `text` for the lead byte of a
// double-byte character without its trail byte ("Malformed string"). Its
// SJIS_0208 reads 80-9F and E0-EF as lead bytes (F0-FF, and with them the
// IBM extensions, count as single bytes) and accepts any byte after one;
// nothing else in a value is refused.
bool endsInDanglingLeadByte(std::string_view text)
{
    const auto isFirebirdLead = [](unsigned char c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); };
    std::size_t walk = 0;
    while (walk < text.size())
        walk += isFirebirdLead(static_cast<unsigned char>(text[walk])) ? 2 : 1;
    return walk > text.size();
}

// True when `value` ends in a Shift-JIS lead byte: it can then only ever match
// a text by ending in the middle of one of its characters.
bool endsInLeadByte(std::string_view value)
{
    std::size_t walk = 0;
    while (walk < value.size())
        walk += IsLeadByte(static_cast<unsigned char>(value[walk])) ? 2 : 1;
    return walk > value.size();
}

// Part of the path shown in a message: CP932 when it converts, else as it is.
std::string displayPath(const std::string &path)
{
    try {
        return Utf8ToCp932(path);
    } catch (const EncodingError &) {
        return path;
    }
}

} // namespace

WorkDatabase::WorkDatabase()
    : m_statement(m_connection)
{
}

WorkDatabase::~WorkDatabase() = default; // the connection detaches quietly

void WorkDatabase::Configure(const std::filesystem::path &programDirectory, const DeploymentSettings &settings)
{
    m_file = programDirectory / "data" / "DAT.FDB";
    m_server = settings.databaseServer();
    m_userName = "SYSDBA";
    m_password = settings.defaultDatabasePassword();
}

std::string WorkDatabase::connectionString() const
{
    return m_server.empty() ? m_file.string() : m_server + ":" + m_file.string();
}

void WorkDatabase::Connect()
{
    ConnectionParameters parameters;
    parameters.database = connectionString();
    parameters.userName = m_userName;
    parameters.password = m_password;
    parameters.characterSet = "SJIS_0208";
    parameters.dialect = 1;
    // Only the embedded engine for a plain path, only the network for a host:
    // never the other one behind the user's back.
    parameters.providers = m_server.empty() ? "Engine12" : "Remote";
    if (m_server.empty())
        parameters.pageBuffers = kCachePages;
    try {
        m_connection.attach(parameters);
    } catch (const DatabaseError &e) {
        throw namedError(e);
    }
}

namespace {

// What the engine reports when the file's pages are not what it wrote (a
// disk fault, a copy cut short, another file in its place), in words a shop's
// staff can act on; nothing for other errors. The engine's own words
// ("internal Firebird consistency check", "database file appears corrupt")
// help nobody there.
std::optional<std::string> damageText(const DatabaseError &e)
{
    const bool notADatabase = e.hasIscCode(isc_bad_db_format) || e.hasIscCode(isc_wrong_ods);
    const bool damaged = e.hasIscCode(isc_bug_check) || e.hasIscCode(isc_db_corrupt) || e.hasIscCode(isc_badpage)
                         || e.hasIscCode(isc_bad_checksum) || e.hasIscCode(isc_page_type_err);
    if (!notADatabase && !damaged)
        return std::nullopt;
    return (notADatabase ? ToCp932("このプログラムの作業データベースとして読めないファイルです")
                         : ToCp932("ファイルが壊れています (中身が書き込んだときと違います)"))
           + ToCp932("。\n作業データベースはコンバート中の行を一時的に置く所で、対象データは入っていません。"
                     "プログラムと一緒に配布された DAT.FDB をコピーし直すか、"
                     "「mirvel workdb create ファイル名」で作り直してから、もう一度コンバートしてください。")
           + " (Firebird " + std::to_string(e.iscCode()) + ")";
}

// A write the file refused (a full or failing disk): the system's words for
// the cause, the engine's last line ("-Input/output error").
std::optional<std::string> writeFailureText(const DatabaseError &e)
{
    if (!e.hasIscCode(isc_io_write_err) && !e.hasIscCode(isc_io_error))
        return std::nullopt;
    if (!e.hasIscCode(isc_io_write_err) && std::string_view(e.what()).find("\"write\"") == std::string_view::npos)
        return std::nullopt;
    std::string_view cause = e.what();
    if (const auto newline = cause.rfind('\n'); newline != std::string_view::npos)
        cause.remove_prefix(newline + 1);
    if (cause.starts_with('-'))
        cause.remove_prefix(1);
    return ToCp932("ファイルに書き込めません (") + std::string(cause)
           + ToCp932(")。\nディスクの空きと状態を確かめてから、もう一度コンバートしてください。");
}

} // namespace

DatabaseError WorkDatabase::namedError(const DatabaseError &e) const
{
    // The engine names the file for some causes ("file … is not a valid
    // database") and not for others: the message always names it, once.
    const std::string shown = displayPath(connectionString());
    if (auto plain = damageText(e); plain || (plain = writeFailureText(e)))
        return DatabaseError(ToCp932("作業データベース「") + shown + ToCp932("」: ") + *plain, e.iscCodes(),
                             e.sqlCode(), e.sqlState());
    if (std::string_view(e.what()).find(shown) != std::string_view::npos)
        return e;
    return DatabaseError(ToCp932("作業データベース「") + shown + ToCp932("」: ") + e.what(), e.iscCodes(), e.sqlCode(),
                         e.sqlState());
}

void WorkDatabase::Disconnect()
{
    m_connection.detach();
}

void WorkDatabase::StartTransaction()
{
    m_connection.startTransaction();
}

void WorkDatabase::Commit()
{
    m_connection.commit();
}

void WorkDatabase::setStatementLines(std::initializer_list<std::string_view> lines)
{
    m_statement.clearLines();
    for (std::string_view line : lines)
        m_statement.addLine(line);
}

void WorkDatabase::ClearCustomers()
{
    setStatementLines({"DELETE FROM CUSTOMERS"});
    m_statement.prepare();
    m_statement.execute();
}

void WorkDatabase::PrepareInsert()
{
    setStatementLines({"INSERT INTO CUSTOMERS",
                       "(CUSTCODE, CODE, NAME, CITY, TOWN, ADDRESS,",
                       " O_CITY, O_TOWN, O_ADDRESS)",
                       " VALUES (:CUSTCODE, :CODE, :NAME, :CITY, :TOWN, :ADDRESS, ",
                       "         :O_CITY, :O_TOWN, :O_ADDRESS)"});
    m_statement.prepare();
    m_trimmedRecords = 0;
}

std::string_view WorkDatabase::StoredText(std::string_view text)
{
    return endsInDanglingLeadByte(text) ? text.substr(0, text.size() - 1) : text;
}

void WorkDatabase::InsertCustomer(std::int64_t custCode, std::string_view code, std::string_view name,
                                  std::string_view city, std::string_view town, std::string_view address)
{
    InsertCustomer({custCode, code, name, {city, town, address}, {city, town, address}});
}

void WorkDatabase::InsertCustomer(const CustomerRow &row)
{
    bool trimmed = false;
    const auto storable = [&trimmed](std::string_view text) {
        if (!endsInDanglingLeadByte(text))
            return text;
        trimmed = true;
        return text.substr(0, text.size() - 1);
    };
    m_statement.setInteger("CUSTCODE", row.custCode);
    m_statement.setText("CODE", storable(row.code));
    m_statement.setText("NAME", storable(row.name));
    m_statement.setText("CITY", storable(row.lines[0]));
    m_statement.setText("TOWN", storable(row.lines[1]));
    m_statement.setText("ADDRESS", storable(row.lines[2]));
    m_statement.setText("O_CITY", storable(row.loadedLines[0]));
    m_statement.setText("O_TOWN", storable(row.loadedLines[1]));
    m_statement.setText("O_ADDRESS", storable(row.loadedLines[2]));
    m_statement.execute();
    if (trimmed)
        ++m_trimmedRecords;
}

namespace {

// The conditions of the candidate search, after WHERE.
//
// LIKE on SJIS_0208 text fails for the whole statement as soon as one row
// holds a character outside JIS X 0208 (IBM extensions, user-defined
// characters, stray bytes), and LIKE on OCTETS does not honour its wildcards.
// So the server looks for the bytes with POSITION on OCTETS, which never fails
// ("%" and "_" are plain bytes; an empty value is found at 1), and a hit
// counts only where the value begins on a character boundary of the joined
// lines, which only the client can tell. The town comes first: it rules out
// almost every row, and the server stops at the first false condition.
constexpr std::string_view kSearchConditions[] = {
    "  POSITION(CAST(:OLD_TOWN AS VARCHAR(1000) CHARACTER SET OCTETS) IN",
    "    CAST(CITY || TOWN || ADDRESS AS VARCHAR(2000) CHARACTER SET OCTETS)) > 0",
    "  AND POSITION(CAST(:PREFECTURE AS VARCHAR(1000) CHARACTER SET OCTETS) IN",
    "    CAST(CITY || TOWN || ADDRESS AS VARCHAR(2000) CHARACTER SET OCTETS)) > 0",
};

} // namespace

bool WorkDatabase::SearchFinds(std::string_view joined, std::string_view prefecture, std::string_view oldTown)
{
    // A value found beginning on a character boundary also ends on one,
    // unless it ends in a lead byte itself.
    const auto contains = [joined](std::string_view value) {
        return value.empty() || (!endsInLeadByte(value) && ContainsOnBoundary(joined, value));
    };
    return contains(prefecture) && contains(oldTown);
}

std::vector<CandidateRow> WorkDatabase::SearchCandidates(std::string_view prefecture, std::string_view oldCity,
                                                         std::string_view oldTown,
                                                         const std::function<bool()> &rowFetched)
{
    (void)oldCity; // the rewriting looks for the old city itself; the search finds rows by the town
    m_statement.clearLines();
    m_statement.addLine("SELECT * FROM CUSTOMERS WHERE");
    for (std::string_view line : kSearchConditions)
        m_statement.addLine(line);
    m_statement.addLine("ORDER BY CUSTCODE");

    std::vector<CandidateRow> rows;
    if (!InTransaction()) // a caller may have begun it with work of its own
        StartTransaction();
    FirstFailure failure;
    try {
        m_statement.prepare();
        m_statement.setText("PREFECTURE", prefecture);
        m_statement.setText("OLD_TOWN", oldTown);
        m_statement.execute();
        const int custCode = m_statement.columnPosition("CUSTCODE");
        const int name = m_statement.columnPosition("NAME");
        const int city = m_statement.columnPosition("CITY");
        const int town = m_statement.columnPosition("TOWN");
        const int address = m_statement.columnPosition("ADDRESS");
        std::string joined;
        while (m_statement.next()) {
            CandidateRow row{m_statement.text(custCode), m_statement.text(name), m_statement.text(city),
                             m_statement.text(town), m_statement.text(address)};
            joined = row.city + row.town + row.address;
            // As on the server, where a null column makes the joined text
            // null: such a row is never found.
            const bool anyNull = m_statement.isNull(city) || m_statement.isNull(town) || m_statement.isNull(address);
            if (!anyNull && SearchFinds(joined, prefecture, oldTown))
                rows.push_back(std::move(row));
            if (rowFetched && !rowFetched())
                break;
        }
    } catch (...) {
        failure.keepCurrent();
    }
    failure.run([&] { m_statement.close(); });
    failure.run([&] { Commit(); });
    failure.rethrow();
    return rows;
}

void WorkDatabase::openOrLeaveClosed(const std::function<void()> &openingSteps)
{
    try {
        openingSteps();
    } catch (...) {
        try {
            Disconnect();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
}

void WorkDatabase::ClearAtClose(ProgressLog &log)
{
    log.startAnew(ToCp932("□終了処理を行っています..."));
    log.letMessagesRun();
    // A close that cannot start leaves no connection: a later close runs the clearing again.
    openOrLeaveClosed([&] {
        Connect();
        StartTransaction();
    });
    FirstFailure failure;
    failure.run([&] { ClearCustomers(); });
    failure.run([&] { Commit(); });
    log.letMessagesRun();
    failure.run([&] { Disconnect(); });
    log.replaceLastLine(ToCp932("■終了処理が完了しました"));
    failure.rethrow();
}

// ---------------------------------------------------------------------------

ConnectionTestOutcome ClassifyConnectionError(const DatabaseError &error)
{
    if (error.hasIscCode(isc_network_error) || error.hasIscCode(isc_unavailable) || error.sqlCode() == -904)
        return ConnectionTestOutcome::ServerUnreachable;
    if (error.hasIscCode(isc_login) || error.sqlState() == "28000")
        return ConnectionTestOutcome::LoginRejected;
    return ConnectionTestOutcome::DatabaseProblem;
}

std::string ServerUnreachableMessage()
{
    return ToCp932("データベースサーバーに接続できません\n"
                "WndowsのコントロールパネルからFirebirdを起動するか、\n"
                "Firebird 1.0または1.5がインストールされているか確認してください。\n"
                "\n"
                "この問題が解決するまでは、本製品は使用できません。");
}

ConnectionTestResult TestConnection(WorkDatabase &database)
{
    ConnectionTestResult result;
    try {
        database.Connect();
        database.Disconnect();
        return result;
    } catch (const DatabaseError &e) {
        result.outcome = ClassifyConnectionError(e);
        switch (result.outcome) {
        case ConnectionTestOutcome::ServerUnreachable:
            result.message = ServerUnreachableMessage();
            break;
        case ConnectionTestOutcome::DatabaseProblem:
            // The server's own text says what is wrong with the file; a file
            // that another program holds gets a line of its own, since the
            // server's words for it are far from plain.
            {
                // Connect named the file in front of the engine's words: say it once.
                const std::string shown = displayPath(database.connectionString());
                const std::string named = ToCp932("作業データベース「") + shown + ToCp932("」: ");
                std::string_view why = e.what();
                if (why.starts_with(named))
                    why.remove_prefix(named.size());
                result.message = FormatText(e.hasIscCode(isc_already_opened)
                                                ? ToCp932("作業データベース「%s」は他のプログラムが使用中のため開けません。\n\n%s")
                                                : ToCp932("作業データベース「%s」を開けません。\n\n%s"),
                                            {shown, why});
            }
            break;
        default:
            break;
        }
        return result;
    }
}

} // namespace mirvel
