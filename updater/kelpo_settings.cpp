/*
 * Turns the lines of kelpo.ini into a KelpoSettings. Faults in the content do not stop the
 * parsing: they are noted in problems, where the safe or default value stays in force, or in
 * errors, which block updates. The first two lines are taken as they stand; each later one is
 * split at its equals sign, matched to a known name, checked for a repeat and stored by its kind.
 * The limits share one path driven by kLimitLines. A last step after the loop weighs the key
 * against AllowUnsignedUpdates, since the two lines may come in either order.
 */
#include "updater/kelpo_settings.h"

#include "common/sjis.h"
#include "common/text_lines.h"
#include "updater/regular_file.h"
#include "updater/description_signature.h"
#include "updater/update_info.h"

#include <algorithm>
#include <charconv>

namespace mirvel::updater {
namespace {

// kelpo.ini holds a title, a program and a few limits: a few hundred bytes.
constexpr std::uintmax_t kMaxSettingsFileSize = 64 * 1024;

// One limit: its allowed range, both ends included, and the TransferLimits member that takes it.
// Exactly one of wide and narrow is set, because the members differ in type; the parser tests wide
// and otherwise uses narrow.
struct LimitLine
{
    const char *name;
    long long lowest;
    long long highest;
    long long TransferLimits::*wide;
    int TransferLimits::*narrow;
};

// The lowest value of 1 for MinimumAverageSpeed keeps totalBound from dividing by zero, and the
// highest values of the narrow rows fit an int, so the parser's cast loses nothing. A new row also
// needs its name in the candidate list of ParseKelpoSettings, or its line is reported as unknown.
const LimitLine kLimitLines[] = {
    {"ConnectTimeout", 1, 3600, nullptr, &TransferLimits::connectTimeout},
    {"LowSpeedLimit", 1, 1'000'000'000, nullptr, &TransferLimits::lowSpeedLimit},
    {"LowSpeedTime", 1, 3600, nullptr, &TransferLimits::lowSpeedTime},
    {"MinimumAverageSpeed", 1, 1'000'000'000'000LL, &TransferLimits::minimumAverageSpeed, nullptr},
};

// Setting names are read as the Windows profile functions read them: the
// letters A to Z without case.
bool sameName(std::string_view written, std::string_view name)
{
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many characters from name as
    // written has.
    return written.size() == name.size()
        && std::equal(written.begin(), written.end(), name.begin(),
                      [&](char a, char b) { return fold(a) == fold(b); });
}

// A piece of a line for a message: UTF-8, and not the whole of a long one.
std::string shownText(std::string_view text)
{
    // Counted in bytes; a text of exactly 60 is shown whole and gets no ellipsis.
    constexpr std::size_t kLongest = 60;
    std::string shown(text.substr(0, CutOnBoundary(text, kLongest)));
    if (text.size() > kLongest)
        shown += ToCp932("…");
    return shown;
}

} // namespace

long long TransferLimits::totalBound(long long bodyBytes) const
{
    // Rounds up to whole seconds: with the default speed of 4096, 10,000 bytes give 14,095 / 4096
    // = 3, so the bound is 30 + 60 + 3 = 93 seconds. An empty body adds nothing.
    const long long transfer = (bodyBytes + minimumAverageSpeed - 1) / minimumAverageSpeed;
    return connectTimeout + lowSpeedTime + transfer;
}

KelpoSettings ParseKelpoSettings(const std::vector<std::string> &lines)
{
    KelpoSettings settings;
    // With a single line not even the title is taken, and the defaults go back without a problem
    // noted.
    if (lines.size() < 2)
        return settings;
    settings.programTitle = lines[0];
    settings.programFile = lines[1];
    // The line number of each setting met so far, by its name as this
    // program spells it.
    std::vector<std::pair<std::string, std::size_t>> seen;
    int allowUnsignedLine = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string lineNumber = ToCp932("kelpo.ini の ") + std::to_string(i + 1) + ToCp932(" 行目");
        const std::string_view line = TrimBlanks(lines[i]);
        if (line.empty() || line.front() == ';')
            continue;
        // The first equals sign splits the line, so later ones, such as the padding of a Base64
        // key, stay in the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            settings.problems.push_back(lineNumber + ToCp932("「") + shownText(line)
                                        + ToCp932("」は 名前=値 の形ではないため、使いません"));
            continue;
        }
        const std::string_view name = TrimBlanks(line.substr(0, equals));
        const std::string_view value = TrimBlanks(line.substr(equals + 1));
        const char *known = nullptr;
        for (const char *candidate : {"UpdatePublicKey", "AllowUnsignedUpdates", "ConnectTimeout", "LowSpeedLimit",
                                      "LowSpeedTime", "MinimumAverageSpeed"}) {
            if (sameName(name, candidate))
                known = candidate;
        }
        // Unknown names leave before the repeat check, so the same one on two lines gives two
        // problems and no error.
        if (!known) {
            settings.problems.push_back(lineNumber + ToCp932("の ") + shownText(name) + ToCp932(" は知らない設定のため、使いません"));
            continue;
        }
        // Windows would take the first line, a reader of the file the last:
        // neither may decide whether a signature is checked.
        const auto earlier = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return s.first == known; });
        if (earlier != seen.end()) {
            settings.errors.push_back(ToCp932("kelpo.ini の ") + std::to_string(earlier->second + 1) + ToCp932(" 行目と ")
                                      + std::to_string(i + 1) + ToCp932(" 行目の両方に ") + known
                                      + ToCp932(" があります。どちらを使うか決められないため、片方を消すまで更新できません"));
            continue;
        }
        // Noted before the value is checked, so even a first line with a bad value makes a second
        // one an error.
        seen.emplace_back(known, i);
        if (sameName(name, "UpdatePublicKey")) {
            // Stored even when the parse below finds a problem, so a faulty key still rules out
            // unsigned updates after the loop.
            settings.updatePublicKey = std::string(value);
            settings.publicKeyLine = true;
            if (const std::optional<std::string> problem = ParsePublicKeys(value).problem)
                settings.errors.push_back(lineNumber + ToCp932("の ") + *problem + ToCp932("。署名を確かめられないため、更新できません"));
            continue;
        }
        if (sameName(name, "AllowUnsignedUpdates")) {
            allowUnsignedLine = static_cast<int>(i + 1);
            if (value == "0" || value == "1")
                settings.allowUnsigned = value == "1";
            else
                settings.problems.push_back(lineNumber + ToCp932("の AllowUnsignedUpdates は 0 か 1 にしてください (0 として、署名のないアップデートは受け付けません)"));
            continue;
        }
        const LimitLine *limit = nullptr;
        for (const LimitLine &candidate : kLimitLines) {
            if (sameName(name, candidate.name))
                limit = &candidate;
        }
        if (!limit)
            continue; // every known name but the two above is a limit
        long long number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // from_chars stops at the first character that is no digit, so 30s fails on end, while an
        // empty value or one too large for long long fails on ec. 3601 for ConnectTimeout parses
        // but is above its highest value.
        if (ec != std::errc() || end != value.data() + value.size() || number < limit->lowest
            || number > limit->highest) {
            // The member still holds its default here, since a second line for the same limit
            // never gets this far.
            const long long fallback = limit->wide ? settings.limits.*limit->wide : settings.limits.*limit->narrow;
            settings.problems.push_back(lineNumber + ToCp932("の ") + limit->name + ToCp932(" は ") + std::to_string(limit->lowest)
                                        + ToCp932(" から ") + std::to_string(limit->highest) + ToCp932(" までの整数にしてください (既定の ")
                                        + std::to_string(fallback) + ToCp932(" を使います)"));
            continue;
        }
        if (limit->wide)
            settings.limits.*limit->wide = number;
        else
            settings.limits.*limit->narrow = static_cast<int>(number);
    }
    if (settings.allowUnsigned && !settings.updatePublicKey.empty()) {
        settings.allowUnsigned = false;
        settings.problems.push_back(ToCp932("kelpo.ini の ") + std::to_string(allowUnsignedLine)
                                    + ToCp932(" 行目の AllowUnsignedUpdates=1 は、UpdatePublicKey に鍵があるため使いません (署名を確かめます)"));
    }
    return settings;
}

std::optional<KelpoSettings> LoadKelpoSettings(const std::string &path, std::string *why)
{
    try {
        // Only a FileReadError becomes an empty result; other exceptions reach the caller. On
        // success why is left untouched.
        return ParseKelpoSettings(readLines(ReadRegularFile(path, kMaxSettingsFileSize)));
    } catch (const FileReadError &e) {
        if (why)
            *why = e.what();
        return std::nullopt;
    }
}

} // namespace mirvel::updater
