#include "updater/kelpo_settings.h"

#include "common/whole_file.h"
#include "updater/update_info.h"

#include <charconv>

namespace mirvel::updater {
namespace {

// kelpo.ini holds a title, a program and a few limits: a few hundred bytes.
constexpr std::uintmax_t kMaxSettingsFileSize = 64 * 1024;

struct LimitLine
{
    const char *name;
    long long lowest;
    long long highest;
    long long TransferLimits::*wide;
    int TransferLimits::*narrow;
};

const LimitLine kLimitLines[] = {
    {"ConnectTimeout", 1, 3600, nullptr, &TransferLimits::connectTimeout},
    {"LowSpeedLimit", 1, 1'000'000'000, nullptr, &TransferLimits::lowSpeedLimit},
    {"LowSpeedTime", 1, 3600, nullptr, &TransferLimits::lowSpeedTime},
    {"MinimumAverageSpeed", 1, 1'000'000'000'000LL, &TransferLimits::minimumAverageSpeed, nullptr},
};

} // namespace

long long TransferLimits::totalBound(long long bodyBytes) const
{
    const long long transfer = (bodyBytes + minimumAverageSpeed - 1) / minimumAverageSpeed;
    return connectTimeout + lowSpeedTime + transfer;
}

KelpoSettings ParseKelpoSettings(const std::vector<std::string> &lines)
{
    KelpoSettings settings;
    if (lines.size() < 2)
        return settings;
    settings.programTitle = lines[0];
    settings.programFile = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string_view name(line.data(), equals);
        const std::string_view value(line.data() + equals + 1, line.size() - equals - 1);
        for (const LimitLine &limit : kLimitLines) {
            if (name != limit.name)
                continue;
            long long number = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || end != value.data() + value.size() || number < limit.lowest
                || number > limit.highest) {
                const long long fallback = limit.wide ? settings.limits.*limit.wide : settings.limits.*limit.narrow;
                settings.problems.push_back("kelpo.ini の " + std::to_string(i + 1) + " 行目の " + limit.name
                                            + " は " + std::to_string(limit.lowest) + " から "
                                            + std::to_string(limit.highest) + " までの整数にしてください (既定の "
                                            + std::to_string(fallback) + " を使います)");
                break;
            }
            if (limit.wide)
                settings.limits.*limit.wide = number;
            else
                settings.limits.*limit.narrow = static_cast<int>(number);
            break;
        }
    }
    return settings;
}

std::optional<KelpoSettings> LoadKelpoSettings(const std::string &path)
{
    try {
        return ParseKelpoSettings(readLines(ReadWholeFile(path, kMaxSettingsFileSize)));
    } catch (const FileReadError &) {
        return std::nullopt;
    }
}

} // namespace mirvel::updater
