// Arguments on Windows: taken from the wide command line and converted to
// CP932, whatever code page the machine runs with. Standard input and output
// carry bytes unchanged (no CR LF translation, no end of file at 0x1A).

#include "cli.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

namespace mirvel::tool {
namespace {

// Set once, before main() reads or writes anything.
const bool g_binaryStreams = [] {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

std::string cp932(const wchar_t *text)
{
    const int size = static_cast<int>(wcslen(text));
    if (size == 0)
        return {};
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text, size, nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault)
        throw UsageError("an argument holds a character that Shift-JIS lacks");
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, text, size, out.data(), n, nullptr, &usedDefault);
    return out;
}

} // namespace

std::vector<std::string> ProgramArguments(int argc, char **argv, int first)
{
    (void)g_binaryStreams;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != argc) {
        if (wide)
            LocalFree(wide);
        return first < argc ? std::vector<std::string>(argv + first, argv + argc) : std::vector<std::string>();
    }
    std::vector<std::string> out;
    try {
        for (int i = first; i < count; ++i)
            out.push_back(cp932(wide[i]));
    } catch (...) {
        LocalFree(wide);
        throw;
    }
    LocalFree(wide);
    return out;
}

std::string fromArgument(std::string_view argument)
{
    return std::string(argument); // CP932 already
}

} // namespace mirvel::tool
