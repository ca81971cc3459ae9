#pragma once
// Deployment settings: the few values a site may need to change without a new
// build. They come from an optional read-only file "mirvel.ini" beside the
// programs ("Name=Value" lines; "#" or ";" comments and "[section]" lines are
// ignored), and each can be overridden by its environment variable. The user's
// choices are never stored here.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel {

enum class Setting {
    DataFileKey,             // the byte that scrambles the conversion data file
    DatabaseServer,          // empty: the embedded engine; else a Firebird server host
    DefaultDatabasePassword, // the work database's password until the user gives another
    RegistryFile,            // the registry stand-in (a .reg export) on this platform
    RecordFileSync,          // full, normal or off: how record-file writes reach the disk
    RecordManager,           // builtin or platform; empty: platform on Windows, builtin elsewhere
    RecordManagerLibrary,    // the platform's record manager library (Windows), default WBTRV32.DLL
    // The maker's texts and web addresses shown by the splash and the version
    // dialog. Texts are CP932, like every text of the system.
    MakerName,
    CopyrightText,
    ProductPageUrl,
    WebServiceName,
    WebServiceNote,
    WebServiceUrl,
    UpdateCaFile, // kelpo: CA certificates for https instead of the system's; empty: the system's
};

class DeploymentSettings
{
public:
    // Defaults and environment only.
    DeploymentSettings() = default;
    // Reads `programDir`/mirvel.ini when it exists. Throws FileReadError, whose
    // text names the file, when it exists but cannot be read or holds more
    // than 1 MiB.
    static DeploymentSettings load(const std::filesystem::path &programDir);
    // The settings of this program: load(ProgramDirectory()), read once.
    static const DeploymentSettings &forProgram();

    std::string value(Setting s) const;

    std::uint8_t dataFileKey() const;                 // default 0xA5
    std::string databaseServer() const;               // default empty (embedded)
    std::string defaultDatabasePassword() const;      // default "masterkey"
    std::filesystem::path registryFile() const;       // default ~/.config/mirvel/registry.reg

    // For tests: a value that takes the place of the file and the environment.
    void set(Setting s, std::string value);

    static std::string_view iniName(Setting s);
    static std::string_view environmentName(Setting s);

private:
    std::map<Setting, std::string> m_fromFile;
    std::map<Setting, std::string> m_forced;
};

// The directory that holds the running program: data/ and help/ are beside it.
std::filesystem::path ProgramDirectory();

} // namespace mirvel
