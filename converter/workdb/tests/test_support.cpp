#include "test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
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
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvel-workdb-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory");
    m_directory = pattern;
    m_file = m_directory / "DAT.FDB";
    std::filesystem::copy_file(BuiltDatabase(), m_file);
    if (forServer) {
        ::chmod(m_directory.c_str(), 0755);
        const passwd *firebird = ::getpwnam("firebird");
        if (::geteuid() == 0 && firebird)
            ::chown(m_file.c_str(), firebird->pw_uid, firebird->pw_gid);
        else
            ::chmod(m_file.c_str(), 0666);
    }
}

DatabaseCopy::~DatabaseCopy()
{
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

int RunTool(const std::string &arguments, std::string *output, int seconds, const std::string &environment)
{
    const std::string command =
        "env " + environment + " timeout " + std::to_string(seconds) + " '" + (programDirectory() / "mirvel").string() + "' " + arguments;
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

} // namespace mirvel::test
