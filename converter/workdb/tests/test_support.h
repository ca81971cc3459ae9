#pragma once
// Shared helpers of the work-database tests: a fresh copy of the built
// DAT.FDB per test and the local test server.

#include "converter/workdb/work_database.h"

#include <filesystem>
#include <string>

namespace mirvel::test {

// The file the build made: $MIRVEL_PROGRAM_DIR/data/DAT.FDB.
std::filesystem::path BuiltDatabase();

// A copy of the built database in a fresh test directory, removed with it.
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

} // namespace mirvel::test
