// The work database through a real local Firebird server. The test command
// (`./run test`) starts one and names it in MIRVEL_TEST_FIREBIRD_SERVER; without
// it the tests that need a server are skipped.

#include "converter/workdb/work_database.h"
#include "test_support.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

// GTEST_SKIP returns from the function it is written in, so this belongs directly in a test body;
// inside a helper it would leave only the helper and the test would go on. The do/while makes the
// whole a single statement.
#define REQUIRE_TEST_SERVER()                                                                                     \
    do {                                                                                                          \
        if (test::TestServer().empty())                                                                           \
            GTEST_SKIP() << "no local Firebird server: MIRVEL_TEST_FIREBIRD_SERVER is not set (./run test sets it)"; \
    } while (false)

class ServerTest : public ::testing::Test
{
protected:
    // Only settings are stored here and nothing connects, so this may also run when TestServer()
    // is empty. Tests that need another file, server or password override one value afterwards.
    void SetUp() override
    {
        m_db.setDatabaseFile(m_copy.file());
        m_db.setServer(test::TestServer());
        m_db.setDatabaseUserName("SYSDBA");
        m_db.setDatabasePassword(test::TestServerPassword());
    }

    // Declared before m_db and therefore destroyed after it: the connection object is gone before
    // the directory is removed.
    test::DatabaseCopy m_copy{true};
    WorkDatabase m_db;
};

TEST_F(ServerTest, LoadAndSearchThroughTheServer)
{
    REQUIRE_TEST_SERVER();
    ASSERT_EQ(TestConnection(m_db).outcome, ConnectionTestOutcome::Connected);
    m_db.Connect();
    m_db.StartTransaction();
    m_db.ClearCustomers();
    m_db.PrepareInsert();
    m_db.InsertCustomer(0, "C1", ToCp932("髙橋"), ToCp932("福岡県糟屋郡"), ToCp932("宇美町"), "1");
    // Same town as the first row but another prefecture, so a search that ignored the prefecture
    // would return two rows.
    m_db.InsertCustomer(1, "C2", "n", ToCp932("熊本県"), ToCp932("宇美町"), "");
    m_db.Commit();
    const auto rows = m_db.SearchCandidates(ToCp932("福岡県"), "", ToCp932("宇美町"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].custCode, "0");
    EXPECT_EQ(rows[0].name, ToCp932("髙橋"));
    m_db.Disconnect();
}

TEST_F(ServerTest, ARejectedPasswordIsLoginRejected)
{
    REQUIRE_TEST_SERVER();
    m_db.setDatabasePassword("not-the-password");
    const auto result = TestConnection(m_db);
    EXPECT_EQ(result.outcome, ConnectionTestOutcome::LoginRejected);
    // A refused login must leave the object disconnected, not half open.
    EXPECT_FALSE(m_db.Connected());
}

TEST_F(ServerTest, AMissingFileIsNeitherUnreachableNorALoginProblem)
{
    REQUIRE_TEST_SERVER();
    m_db.setDatabaseFile(m_copy.directory() / "missing.fdb");
    const auto result = TestConnection(m_db);
    EXPECT_EQ(result.outcome, ConnectionTestOutcome::DatabaseProblem);
    EXPECT_NE(result.message.find("missing.fdb"), std::string::npos);
}

TEST_F(ServerTest, AFileTheServerHoldsIsADatabaseProblemForTheEmbeddedEngine)
{
    REQUIRE_TEST_SERVER();
    // This connection stays open during the test below, so that the server holds the file when the
    // second object tries to open it.
    m_db.Connect();
    WorkDatabase embedded;
    embedded.setDatabaseFile(m_copy.file());
    const auto result = TestConnection(embedded);
    EXPECT_EQ(result.outcome, ConnectionTestOutcome::DatabaseProblem);
    EXPECT_NE(result.message.find(ToCp932("他のプログラムが使用中")), std::string::npos);
    m_db.Disconnect();
}

// A closed port needs no server: nothing listens there.
TEST_F(ServerTest, AClosedPortIsServerUnreachable)
{
    // Firebird reads this as host/port, here port 1. It replaces the server from SetUp, so the
    // result does not depend on the environment.
    m_db.setServer("127.0.0.1/1");
    const auto result = TestConnection(m_db);
    EXPECT_EQ(result.outcome, ConnectionTestOutcome::ServerUnreachable);
    EXPECT_EQ(result.message, ServerUnreachableMessage());
}

} // namespace
} // namespace mirvel
