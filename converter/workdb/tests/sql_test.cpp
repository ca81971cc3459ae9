// The statement layer against the embedded engine on a copy of the built database.

#include "converter/workdb/sql.h"
#include "test_support.h"

#include "common/sjis.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

namespace mirvel {
namespace {

TEST(MapNamedParameters, NamesBecomePositionsOutsideQuotesAndComments)
{
    struct Case
    {
        const char *sql;
        const char *mapped;
        std::vector<std::string> names;
    };
    // Names come back in upper case, one entry for each position: ":X" and ":x" give {"X", "X"},
    // so one value can fill both places. A doubled quote does not end a literal, an unclosed
    // literal runs to the end of the text, and a colon with no name after it is left as it stands.
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :a AND B = :B_2", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B_2"}},
        {"UPDATE T SET A = :X, B = :x", "UPDATE T SET A = ?, B = ?", {"X", "X"}},
        {"SELECT ':NOT' FROM T WHERE A = :P", "SELECT ':NOT' FROM T WHERE A = ?", {"P"}},
        {"SELECT 'it''s :NOT' FROM T", "SELECT 'it''s :NOT' FROM T", {}},
        {"SELECT \":NOT\" FROM T", "SELECT \":NOT\" FROM T", {}},
        {"SELECT A -- :NOT\nFROM T /* :NOT */ WHERE A=:YES", "SELECT A -- :NOT\nFROM T /* :NOT */ WHERE A=?", {"YES"}},
        {"SELECT A FROM T WHERE B = ':", "SELECT A FROM T WHERE B = ':", {}},
        {"SELECT 1: FROM T", "SELECT 1: FROM T", {}},
    };
    for (const Case &c : cases) {
        const auto [mapped, names] = MapNamedParameters(c.sql);
        EXPECT_EQ(mapped, c.mapped) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
    // A question mark in the source text is refused: it would take a position that has no name,
    // and the list of names would no longer line up with the positions.
    EXPECT_THROW(MapNamedParameters("SELECT * FROM T WHERE A = ?"), Error);
}

class SqlTest : public ::testing::Test
{
protected:
    // Every test begins attached and inside an open transaction, so a body may prepare and execute
    // at once but must commit before it starts another.
    void SetUp() override
    {
        ConnectionParameters p;
        p.database = m_copy.file().string();
        p.userName = "SYSDBA";
        p.providers = "Engine12";
        m_connection.attach(p);
        m_connection.startTransaction();
    }

    // Prepares without executing, because the caller may have parameters to set first. The old
    // lines have to be cleared, since addLine appends to what is there.
    void run(std::initializer_list<const char *> lines)
    {
        m_statement.clearLines();
        for (const char *l : lines)
            m_statement.addLine(l);
        m_statement.prepare();
    }

    test::DatabaseCopy m_copy;
    SqlConnection m_connection;
    // Follows m_connection because it is built from it; the reverse order of destruction also lets
    // the statement go before its connection.
    SqlStatement m_statement{m_connection};
};

TEST_F(SqlTest, DatabaseIsDialectOneWithShiftJisAsDefault)
{
    run({"SELECT MON$SQL_DIALECT, RDB$CHARACTER_SET_NAME FROM MON$DATABASE, RDB$DATABASE"});
    m_statement.execute();
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.integer(0), 1);
    // Firebird pads this system column with blanks, so only the nine characters of the name are
    // compared.
    EXPECT_EQ(m_statement.text(1).substr(0, 9), "SJIS_0208");
}

TEST_F(SqlTest, ParametersByNameColumnsByNameOrPosition)
{
    // :CODE stands twice and is set once; the CITY column read back as "A1" shows that both
    // positions were filled.
    run({"INSERT INTO CUSTOMERS (CUSTCODE, CODE, NAME, CITY)", " VALUES (:N, :CODE, :NAME, :CODE)"});
    // Lower case on purpose: parameter names are found without regard to case, as "custcode" is
    // for columns further down.
    m_statement.setInteger("n", 7);
    m_statement.setText("CODE", "A1");
    m_statement.setNull("NAME");
    m_statement.execute();
    m_statement.setInteger("N", 8); // the other values stay set
    m_statement.execute();

    run({"SELECT CUSTCODE, CODE, NAME AS WHO, CITY FROM CUSTOMERS", "ORDER BY CUSTCODE"});
    m_statement.execute();
    ASSERT_EQ(m_statement.columnCount(), 4);
    EXPECT_EQ(m_statement.columnName(2), "WHO");
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.integer("custcode"), 7);
    EXPECT_EQ(m_statement.text(0), "7");
    EXPECT_EQ(m_statement.text("CODE"), "A1");
    // A null column reads as empty text, so isNull is the only way here to tell it from a stored
    // empty string.
    EXPECT_TRUE(m_statement.isNull("WHO"));
    EXPECT_EQ(m_statement.text("WHO"), "");
    EXPECT_EQ(m_statement.text(3), "A1");
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.integer(0), 8);
    EXPECT_FALSE(m_statement.next());
    m_statement.close();
    EXPECT_THROW(m_statement.columnPosition("NOPE"), Error);
}

TEST_F(SqlTest, TheRowOfAStatementWithoutCursor)
{
    // RETURNING gives its single row with the execution itself and opens no cursor. The row is
    // still handed out through next(), once, and the second call reports the end, so callers can
    // use the same loop as for a SELECT.
    run({"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (:N, 'r')", "RETURNING CODE, CUSTCODE"});
    m_statement.setInteger("N", 41);
    m_statement.execute();
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.text("CODE"), "r");
    EXPECT_EQ(m_statement.integer("CUSTCODE"), 41);
    EXPECT_FALSE(m_statement.next());
}

TEST_F(SqlTest, TextLongerThanTheFirstMessageGrowsIt)
{
    // A parameter that the server types as an integer, set as text, and a text
    // that outgrows the room first given to it.
    run({"SELECT CAST(:V AS VARCHAR(300)) FROM RDB$DATABASE WHERE 1 = :ONE"});
    m_statement.setText("ONE", "1");
    // One prepared statement takes all three lengths, so the room for the value must grow between
    // executions; 300 just fills the VARCHAR(300).
    for (std::size_t n : {3u, 40u, 300u}) {
        m_statement.setText("V", std::string(n, 'x'));
        m_statement.execute();
        ASSERT_TRUE(m_statement.next());
        EXPECT_EQ(m_statement.text(0), std::string(n, 'x'));
        // The cursor has to be closed before the next round executes the same statement again.
        m_statement.close();
    }
}

TEST_F(SqlTest, ServerErrorsCarryTheirCodes)
{
    struct Case
    {
        std::vector<const char *> lines;
        const char *value;
        long iscCode;
        long sqlCode;
        const char *sqlState;
    };
    // "東" is 93 8C, so the text ends as 93 8C 93: a last lead byte with no trail byte, which the
    // engine reports as a malformed string.
    const std::string dangling = ToCp932("東") + "\x93";
    // The first two fail while being prepared and need no value. The others fail on the value: 17
    // bytes for a 16-byte column, a text cut inside a character, and a word where a number is
    // needed.
    const Case cases[] = {
        {{"SELEKT 1 FROM RDB$DATABASE"}, nullptr, isc_dsql_error, -104, "42000"},
        {{"SELECT 1 FROM NO_SUCH_TABLE"}, nullptr, isc_dsql_error, -204, "42S02"},
        {{"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (1, :V)"}, "12345678901234567", isc_string_truncation, -303, "22001"},
        {{"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (1, :V)"}, dangling.c_str(), isc_malformed_string, -303,
         "22000"},
        {{"UPDATE CUSTOMERS SET CODE = 'x' WHERE CUSTCODE = :V"}, "seven", isc_convert_error, -303, "22018"},
    };
    // All cases share one statement and one transaction: an error in one statement does not end
    // the transaction, and the next case can prepare straight away.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.front());
        try {
            m_statement.clearLines();
            for (const char *l : c.lines)
                m_statement.addLine(l);
            m_statement.prepare();
            if (c.value)
                m_statement.setText("V", c.value);
            m_statement.execute();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError &e) {
            EXPECT_TRUE(e.hasIscCode(c.iscCode)) << e.iscCode() << " " << e.what();
            EXPECT_EQ(e.sqlCode(), c.sqlCode) << e.what();
            EXPECT_EQ(e.sqlState(), c.sqlState) << e.what();
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

TEST_F(SqlTest, MisuseIsAnErrorNotACrash)
{
    EXPECT_THROW(m_statement.execute(), Error); // not prepared
    run({"SELECT CODE FROM CUSTOMERS WHERE CUSTCODE = :C"});
    EXPECT_THROW(m_statement.execute(), Error); // :C has no value
    EXPECT_THROW(m_statement.setText("D", "1"), Error);
    EXPECT_THROW(m_statement.text(0), Error); // no row
    // SetUp's transaction is still open, and a connection holds one at a time.
    EXPECT_THROW(m_connection.startTransaction(), Error);
    m_connection.commit();
    EXPECT_THROW(m_connection.commit(), Error);
    // The statement is still prepared after the commit. With its value set, the missing
    // transaction is the only reason left for the next call to throw.
    m_statement.setInteger("C", 1);
    EXPECT_THROW(m_statement.execute(), Error); // no transaction
}

TEST_F(SqlTest, AShortValueStillFitsAfterATooLongOne)
{
    run({"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (:N, :C)"});
    m_statement.setInteger("N", 1);
    // The 40 bytes exceed the column, and the engine refuses them. What this value did to the
    // parameter's length must not remain, or the 16 bytes set next, which fill the column exactly,
    // would be refused as well.
    m_statement.setText("C", std::string(40, 'x'));
    EXPECT_THROW(m_statement.execute(), DatabaseError);
    m_statement.setText("C", std::string(16, 'y'));
    m_statement.execute();
    run({"SELECT CODE FROM CUSTOMERS"});
    m_statement.execute();
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.text(0), std::string(16, 'y'));
}

TEST_F(SqlTest, PreparingTheSameTextAgainKeepsTheStatement)
{
    run({"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (:N, :C)"});
    m_statement.setInteger("N", 1);
    m_statement.setText("C", "a");
    m_statement.execute();
    run({"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (:N, :C)"});
    m_statement.setInteger("N", 2); // :C is still set: the statement was kept
    m_statement.execute();
    // Both rows must hold 'a': the second insert set only :N, so its :C can come only from the
    // statement kept from the first.
    run({"SELECT COUNT(*) FROM CUSTOMERS WHERE CODE = 'a'"});
    m_statement.execute();
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.integer(0), 2);
}

TEST_F(SqlTest, DetachReleasesStatementsAndCommits)
{
    run({"INSERT INTO CUSTOMERS (CUSTCODE, CODE) VALUES (1, 'k')"});
    m_statement.execute();
    run({"SELECT CODE FROM CUSTOMERS"});
    m_statement.execute(); // a cursor still open
    m_connection.detach();
    EXPECT_FALSE(m_statement.prepared());

    ConnectionParameters p;
    p.database = m_copy.file().string();
    p.userName = "SYSDBA";
    p.providers = "Engine12";
    m_connection.attach(p);
    m_connection.startTransaction();
    // The same text as before the detach. Keeping a statement by its text must not apply here,
    // because the detach released it; it has to be prepared anew on the new attachment. Finding
    // "k" shows that the detach committed the insert.
    run({"SELECT CODE FROM CUSTOMERS"});
    m_statement.execute();
    ASSERT_TRUE(m_statement.next());
    EXPECT_EQ(m_statement.text(0), "k");
}

} // namespace
} // namespace mirvel
