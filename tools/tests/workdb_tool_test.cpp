// `mirvel workdb check`: the start-up connection test of the work database
// from a process of its own, on a fresh copy of the built database.

#include "converter/workdb/tests/test_support.h"
#include "converter/workdb/work_database.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace mirvel {
namespace {

// Runs `mirvel ARGS` from the program directory with a time limit; returns the
// exit status (124 when it ran out of time) and fills `output` with its stdout.
// `environment`: arguments of env(1) put before it ("-u NAME", "NAME=VALUE").
int RunTool(const std::string &arguments, std::string *output = nullptr, int seconds = 30,
            const std::string &environment = {})
{
    const char *dir = std::getenv("MIRVEL_PROGRAM_DIR");
    if (!dir || !*dir)
        throw std::runtime_error("MIRVEL_PROGRAM_DIR is not set (run the tests through ctest)");
    const std::string command = "env " + environment + " timeout " + std::to_string(seconds) + " '"
                                + (std::filesystem::path(dir) / "mirvel").string() + "' " + arguments;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::array<char, 256> buffer{};
    std::string text;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WorkdbToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db.setDatabaseFile(m_copy.file());
        m_db.setServer("");
    }

    test::DatabaseCopy m_copy;
    WorkDatabase m_db;
};

TEST_F(WorkdbToolTest, ASecondProcessOnTheSameFileGetsAClassifiedErrorNotAHang)
{
    m_db.Connect();
    m_db.StartTransaction();
    std::string output;
    const int status = RunTool("workdb check '" + m_copy.file().string() + "'", &output, 30);
    EXPECT_EQ(status, 5) << output;
    EXPECT_EQ(output, "database problem\n");
    m_db.Commit();
    m_db.Disconnect();
    // Once the first has let go, the second gets in.
    EXPECT_EQ(RunTool("workdb check '" + m_copy.file().string() + "'", &output), 0) << output;
}

TEST_F(WorkdbToolTest, TheLockDirectoryIsTheUsersOwnUnlessSet)
{
    // A fresh process: the variable is settled before the client library is used.
    const auto runtime = m_copy.directory() / "runtime";
    std::filesystem::create_directory(runtime);
    std::string output;
    EXPECT_EQ(RunTool("workdb check '" + m_copy.file().string() + "'", &output, 30,
                  "-u FIREBIRD_LOCK XDG_RUNTIME_DIR='" + runtime.string() + "'"),
              0)
        << output;
    const auto lock = runtime / "mirvel-firebird";
    ASSERT_TRUE(std::filesystem::is_directory(lock));
    EXPECT_EQ(std::filesystem::status(lock).permissions(), std::filesystem::perms::owner_all);

    // A value given is kept.
    const auto chosen = m_copy.directory() / "chosen";
    std::filesystem::create_directory(chosen);
    EXPECT_EQ(RunTool("workdb check '" + m_copy.file().string() + "'", &output, 30,
                  "FIREBIRD_LOCK='" + chosen.string() + "' XDG_RUNTIME_DIR='" + runtime.string() + "'"),
              0)
        << output;
    EXPECT_FALSE(std::filesystem::is_empty(chosen));
}

// The same empty database as the build's own: one that the connection test
// accepts, never made over a file that exists.
TEST_F(WorkdbToolTest, CreateMakesADatabaseOnlyWhereThereIsNone)
{
    const std::string made = (m_copy.directory() / "made.fdb").string();
    std::string output;
    EXPECT_EQ(RunTool("workdb create '" + made + "'", &output), 0) << output;
    EXPECT_EQ(RunTool("workdb check '" + made + "'", &output), 0) << output;
    EXPECT_EQ(output, "connected\n");
    EXPECT_EQ(RunTool("workdb create '" + m_copy.file().string() + "'", &output), 1);
    EXPECT_EQ(std::filesystem::file_size(m_copy.file()), std::filesystem::file_size(test::BuiltDatabase()));
}

// A closed port needs no server: nothing listens there.
TEST_F(WorkdbToolTest, AClosedPortIsServerUnreachable)
{
    std::string output;
    EXPECT_EQ(RunTool("workdb check --server 127.0.0.1/1 '" + m_copy.file().string() + "'", &output), 3);
    EXPECT_EQ(output, "server unreachable\n");
}

} // namespace
} // namespace mirvel
