#pragma once
// Shared helpers of the work-database tests: a fresh copy of the built
// DAT.FDB per test, the local test server, and running the `mirvel` tool.

#include "converter/workdb/work_database.h"

#include <filesystem>
#include <string>

namespace mirvel::test {

// The file the build made: $MIRVEL_PROGRAM_DIR/data/DAT.FDB.
std::filesystem::path BuiltDatabase();

// A copy of the built database in a new temporary directory, removed with it.
// `forServer`: the directory and file are made usable by the user "firebird",
// under which the local server runs.
class DatabaseCopy
{
public:
    explicit DatabaseCopy(bool forServer = false);
    ~DatabaseCopy();
    DatabaseCopy(const DatabaseCopy &) = delete;
    DatabaseCopy &operator=(const DatabaseCopy &) = delete;

    const std::filesystem::path &file() const { return m_file; }
    const std::filesystem::path &directory() const { return m_directory; }

private:
    std::filesystem::path m_directory;
    std::filesystem::path m_file;
};

// The host of the local Firebird server that the test command started
// (MIRVEL_TEST_FIREBIRD_SERVER), or empty when there is none.
std::string TestServer();
// Its SYSDBA password (MIRVEL_TEST_FIREBIRD_PASSWORD, default "masterkey").
std::string TestServerPassword();

// Runs `mirvel ARGS` from the program directory with a time limit; returns the
// exit status (124 when it ran out of time) and fills `output` with its stdout.
// `environment`: arguments of env(1) put before it ("-u NAME", "NAME=VALUE").
int RunTool(const std::string &arguments, std::string *output = nullptr, int seconds = 30,
            const std::string &environment = {});

} // namespace mirvel::test
