#include "updater/kelpo_startup.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"
#include "common/whole_file.h"

#include <unistd.h>

#include <exception>
#include <filesystem>

namespace mirvel::updater {

StartupCheck CheckStartup(const std::string &programDir)
{
    StartupCheck check;
    // Downloads and installed files go into the program directory. A package
    // installs it read-only: its updates come as the next package, and kelpo
    // says so before anything is downloaded.
    if (::access(programDir.c_str(), W_OK) != 0) {
        check.refusal = ToCp932("プログラムのフォルダー ") + ShownPath(programDir)
            + ToCp932(" に書き込めないため、アップデートできません。\n"
                      "パッケージでインストールした場合は、新しいパッケージで更新してください。");
        return check;
    }
    // An unreadable mirvel.ini leaves the defaults: the system's CA store.
    try {
        check.caFile = DeploymentSettings::forProgram().value(Setting::UpdateCaFile);
    } catch (const std::exception &error) {
        check.notices.push_back({MessageKind::Error, error.what()});
    }
    return check;
}

std::vector<StartupNotice> ReadRunSettings(UpdateRun &run)
{
    std::string why;
    const std::optional<KelpoSettings> settings = LoadKelpoSettings(run.settingsFile(), &why);
    if (!settings) {
        std::string text = ToCp932("ファイル ") + ShownPath(run.settingsFile()) + ToCp932(" は開けません.");
        // A missing file needs no more words; anything else says what is there.
        if (!std::filesystem::exists(std::filesystem::symlink_status(run.settingsFile())))
            return {{MessageKind::Error, text, true}};
        return {{MessageKind::Error, text + "\n" + why, true}};
    }
    run.setSettings(*settings);
    std::vector<StartupNotice> notices;
    for (const std::string &error : settings->errors)
        notices.push_back({MessageKind::Error, error});
    for (const std::string &problem : settings->problems)
        notices.push_back({MessageKind::Warning, problem});
    return notices;
}

} // namespace mirvel::updater
