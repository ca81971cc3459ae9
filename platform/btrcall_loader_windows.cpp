// BTRCALL on Windows: the platform's record manager, taken from its library at
// the first call, or ours when the deployment setting RecordManager says
// "builtin". Never a silent fallback: when the library is missing or lacks
// the entry, every call answers StatusRecordManagerInactive and
// RecordManagerProblem() says why.

#include "btrcall.h"
#include "record_manager_entry.h"

#include "common/deployment_settings.h"

#include <windows.h>

namespace mirvel::btr {
namespace {

// The library's entry: the arguments of btrcall.h with the calling convention
// of the system's own libraries (stdcall on 32-bit x86, the one convention on x86-64).
using PlatformEntry = int16_t(WINAPI *)(uint16_t operation, void *positionBlock, void *dataBuffer,
                                        uint32_t *dataLength, void *keyBuffer, uint8_t keyLength, int8_t keyNumber);

struct Chosen
{
    PlatformEntry platform = nullptr; // the library's BTRCALL
    bool builtin = false;             // ours
    std::optional<std::string> problem;
};

std::wstring wide(const std::string &text)
{
    // Setting values are CP932, like every text of the system.
    const int n = MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The library named by `name`: a path is taken as it is; a bare name is looked
// for beside the program first, then on the system's search path (without the
// current directory, where anyone may have put a library of that name).
HMODULE loadLibrary(const std::string &name, std::string &where)
{
    const std::filesystem::path path(wide(name));
    if (path.has_parent_path()) {
        where = name;
        return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    const std::filesystem::path beside = ProgramDirectory() / path;
    where = "beside the program and on the system's search path";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec))
        return LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetDllDirectoryW(L"");
    return LoadLibraryW(path.c_str());
}

Chosen choose()
{
    Chosen chosen;
    std::string mode, library;
    try {
        const DeploymentSettings &settings = DeploymentSettings::forProgram();
        mode = settings.value(Setting::RecordManager);
        library = settings.value(Setting::RecordManagerLibrary);
    } catch (const std::exception &e) {
        chosen.problem = std::string("the deployment settings cannot be read: ") + e.what();
        return chosen;
    }
    if (mode == "builtin") {
        chosen.builtin = true;
        return chosen;
    }
    if (!mode.empty() && mode != "platform") {
        chosen.problem = "RecordManager=" + mode + ": the record manager is \"platform\" or \"builtin\"";
        return chosen;
    }
    if (library.empty())
        library = "WBTRV32.DLL";
    std::string where;
    HMODULE module = loadLibrary(library, where);
    if (!module) {
        const DWORD error = GetLastError();
        chosen.problem = "the record manager library " + library + " cannot be loaded (looked for " + where
                         + ", error " + std::to_string(error)
                         + "); install the record manager, or set RecordManagerLibrary";
        return chosen;
    }
    chosen.platform = reinterpret_cast<PlatformEntry>(reinterpret_cast<void *>(GetProcAddress(module, "BTRCALL")));
    if (!chosen.platform)
        chosen.problem = "the record manager library " + library + " has no entry BTRCALL";
    return chosen;
}

const Chosen &chosen()
{
    static const Chosen c = choose();
    return c;
}

} // namespace

std::optional<std::string> RecordManagerProblem()
{
    return chosen().problem;
}

} // namespace mirvel::btr

extern "C" int16_t BTRCALL(uint16_t operation, void *positionBlock, void *dataBuffer, uint32_t *dataLength,
                           void *keyBuffer, uint8_t keyLength, int8_t keyNumber)
{
    using namespace mirvel::btr;
    const Chosen &c = chosen();
    if (c.platform)
        return c.platform(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber);
    if (c.builtin)
        return BuiltinBtrcall(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber);
    return StatusRecordManagerInactive;
}
