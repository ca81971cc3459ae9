/*
 * Resolves each deployment setting from the first source that has it: a value forced through
 * set(), the environment, mirvel.ini, then the default in a constant table. load() fills only the
 * map of file values; the environment is read anew at each value() call, even for the shared
 * instance of forProgram(). The typed getters go through value() and so keep that order.
 */
#include "deployment_settings.h"

#include "error.h"
#include "text_lines.h"
#include "whole_file.h"

#include <array>
#include <cstdlib>

namespace mirvel {
namespace {

// mirvel.ini holds a dozen short lines.
constexpr std::uintmax_t kMaxIniBytes = 1024 * 1024;

struct SettingInfo
{
    Setting setting;
    std::string_view iniName;
    std::string_view environmentName;
    std::string_view defaultValue;
};

// One row per setting: its name in mirvel.ini, its environment variable and its default.
constexpr std::array kSettings{
    SettingInfo{Setting::DataFileKey, "DataFileKey", "MIRVEL_DATA_KEY", "0xA5"},
    SettingInfo{Setting::DatabaseServer, "DatabaseServer", "MIRVEL_DATABASE_SERVER", ""},
    SettingInfo{Setting::DefaultDatabasePassword, "DefaultDatabasePassword", "MIRVEL_DATABASE_PASSWORD",
                "masterkey"},
    SettingInfo{Setting::RegistryFile, "RegistryFile", "MIRVEL_REGISTRY", ""},
    SettingInfo{Setting::RecordFileSync, "RecordFileSync", "MIRVEL_RECORD_SYNC", "full"},
    SettingInfo{Setting::RecordManager, "RecordManager", "MIRVEL_RECORD_MANAGER", ""},
    SettingInfo{Setting::RecordManagerLibrary, "RecordManagerLibrary", "MIRVEL_RECORD_MANAGER_LIBRARY",
                "WBTRV32.DLL"},
    // "ミルベルソフト株式会社"
    SettingInfo{Setting::MakerName, "MakerName", "MIRVEL_MAKER_NAME",
                "\x83\x7e\x83\x8b\x83\x78\x83\x8b\x83\x5c\x83\x74\x83\x67\x8a\x94\x8e\xae\x89\xef\x8e\xd0"},
    SettingInfo{Setting::CopyrightText, "CopyrightText", "MIRVEL_COPYRIGHT_TEXT",
                "Copyright (C) 2026 Mirvel Soft Co., Ltd."},
    SettingInfo{Setting::ProductPageUrl, "ProductPageUrl", "MIRVEL_PRODUCT_PAGE_URL",
                "https://www.mirvel-soft.example/pirukana/"},
    // "ミルベル・サポートネット"
    SettingInfo{Setting::WebServiceName, "WebServiceName", "MIRVEL_WEB_SERVICE_NAME",
                "\x83\x7e\x83\x8b\x83\x78\x83\x8b\x81\x45\x83\x54\x83\x7c\x81\x5b\x83\x67\x83\x6c\x83\x62\x83\x67"},
    // "コンバートデータの更新情報はこちらから"
    SettingInfo{Setting::WebServiceNote, "WebServiceNote", "MIRVEL_WEB_SERVICE_NOTE",
                "\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x83\x66\x81\x5b\x83\x5e\x82\xcc\x8d\x58\x90\x56"
                "\x8f\xee\x95\xf1\x82\xcd\x82\xb1\x82\xbf\x82\xe7\x82\xa9\x82\xe7"},
    SettingInfo{Setting::WebServiceUrl, "WebServiceUrl", "MIRVEL_WEB_SERVICE_URL",
                "https://support.mirvel-soft.example/"},
    SettingInfo{Setting::UpdateCaFile, "UpdateCaFile", "MIRVEL_UPDATE_CA_FILE", ""},
};

// value(), iniName() and environmentName() all find their row here. A Setting added to the enum
// without a row in the table still compiles, and throws here when it is looked up.
const SettingInfo &info(Setting s)
{
    for (const auto &i : kSettings)
        if (i.setting == s)
            return i;
    throw Error("unknown setting");
}

} // namespace

std::string_view DeploymentSettings::iniName(Setting s)
{
    return info(s).iniName;
}

std::string_view DeploymentSettings::environmentName(Setting s)
{
    return info(s).environmentName;
}

DeploymentSettings DeploymentSettings::load(const std::filesystem::path &programDir)
{
    DeploymentSettings settings;
    std::string text;
    try {
        text = ReadWholeFile(programDir / "mirvel.ini", kMaxIniBytes);
    } catch (const FileReadError &e) {
        // Without the file every setting has its default.
        if (e.reason() == FileReadError::Reason::Missing)
            return settings;
        // A file that exists but cannot be read must not pass for a missing one: the program would
        // run on defaults that the site had meant to replace.
        throw;
    }
    for (const std::string &raw : SplitLines(text)) {
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[')
            continue;
        // Only the first "=" divides the line, so a value may hold more of them:
        // "ProductPageUrl=a?b=c" gives "a?b=c".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view name = TrimBlanks(line.substr(0, eq));
        const std::string_view value = TrimBlanks(line.substr(eq + 1));
        // Names must match in case as well. An unknown name is passed over, the last of several
        // equal names wins, and "MakerName=" stores an empty value that hides the default.
        for (const auto &i : kSettings)
            if (i.iniName == name)
                settings.m_fromFile[i.setting] = std::string(value);
    }
    return settings;
}

const DeploymentSettings &DeploymentSettings::forProgram()
{
    static const DeploymentSettings settings = load(ProgramDirectory());
    return settings;
}

void DeploymentSettings::set(Setting s, std::string value)
{
    m_forced[s] = std::move(value);
}

std::string DeploymentSettings::value(Setting s) const
{
    if (auto f = m_forced.find(s); f != m_forced.end())
        return f->second;
    const SettingInfo &i = info(s);
    // A variable that is set but empty still counts and hides the file and the default. The name
    // is copied into a string because getenv needs a terminating zero, which a string_view does
    // not promise.
    if (const char *env = std::getenv(std::string(i.environmentName).c_str()))
        return env;
    if (auto f = m_fromFile.find(s); f != m_fromFile.end())
        return f->second;
    return std::string(i.defaultValue);
}

std::uint8_t DeploymentSettings::dataFileKey() const
{
    const std::string text = value(Setting::DataFileKey);
    std::size_t used = 0;
    unsigned long key = 0;
    try {
        // Base 0 lets the prefix choose the notation, and a leading 0 means octal: "0245" is 2 *
        // 64 + 4 * 8 + 5 = 165.
        key = std::stoul(text, &used, 0); // "0xA5", "165" or "0245"
    } catch (const std::exception &) {
        used = 0;
    }
    // The number must use up the whole text, so "165x" fails. "256" is over the limit, and so is
    // "-1", which stoul turns into a huge unsigned number.
    if (used == 0 || used != text.size() || key > 0xFF)
        throw Error("DataFileKey must be one byte (0 to 255, e.g. 0xA5), not \"" + text + "\"");
    return static_cast<std::uint8_t>(key);
}

std::string DeploymentSettings::databaseServer() const
{
    return value(Setting::DatabaseServer);
}

std::string DeploymentSettings::defaultDatabasePassword() const
{
    return value(Setting::DefaultDatabasePassword);
}

std::filesystem::path DeploymentSettings::registryFile() const
{
    std::string v = value(Setting::RegistryFile);
    if (!v.empty())
        return v;
    // An empty setting leads here, to the user's own folder; without HOME the path starts at the
    // current directory.
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "mirvel" / "registry.reg";
}

} // namespace mirvel
