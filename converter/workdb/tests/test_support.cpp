/*
 * Gives each database test its own copy of the built DAT.FDB, so that its writes stay out of the
 * original, and reads the test server's settings from the environment. A missing program directory
 * throws, while a missing server gives an empty string.
 */
#include "test_support.h"

#include "common/tests/test_directory.h"

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvel::test {
namespace {

std::filesystem::path programDirectory()
{
    const char *dir = std::getenv("MIRVEL_PROGRAM_DIR");
    if (!dir || !*dir)
        throw std::runtime_error("MIRVEL_PROGRAM_DIR is not set (run the tests through ctest)");
    return dir;
}

} // namespace

std::filesystem::path BuiltDatabase()
{
    return programDirectory() / "data" / "DAT.FDB";
}

DatabaseCopy::DatabaseCopy(bool forServer)
{
    m_directory = FreshTestDirectory("mirvel-workdb");
    m_file = m_directory / "DAT.FDB";
    std::filesystem::copy_file(BuiltDatabase(), m_file);
    if (forServer) {
        ::chmod(m_directory.c_str(), 0755);
        // Only root can give the file to the server's user; otherwise its mode is widened so that
        // the server can write to it.
        const passwd *firebird = ::getpwnam("firebird");
        if (::geteuid() == 0 && firebird)
            ::chown(m_file.c_str(), firebird->pw_uid, firebird->pw_gid);
        else
            ::chmod(m_file.c_str(), 0666);
    }
}

DatabaseCopy::~DatabaseCopy()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_directory, ec);
}

std::string TestServer()
{
    const char *host = std::getenv("MIRVEL_TEST_FIREBIRD_SERVER");
    return host ? host : "";
}

std::string TestServerPassword()
{
    const char *password = std::getenv("MIRVEL_TEST_FIREBIRD_PASSWORD");
    return password && *password ? password : "masterkey";
}

} // namespace mirvel::test
