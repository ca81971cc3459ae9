#pragma once
// kelpo.seq beside kelpo.ini: the highest seq of a signed description whose
// files kelpo has installed, so that an older description (a rollback) or
// the same one again (a replay) installs nothing. One line, the number in
// decimal followed by LF. Written only after a successful installation,
// through a new file that is synced and renamed over the old one, so a crash
// leaves the old number or the new one, never a part of either.

#include <optional>
#include <string>
#include <system_error>

namespace mirvel::updater {

struct InstalledSequence
{
    std::optional<long long> seq;       // nothing: no signed update installed yet
    std::optional<std::string> problem; // the file exists but cannot be read or is no number (CP932)
};

// The number in `path`; a missing file is no problem.
InstalledSequence ReadInstalledSequence(const std::string &path);

// Replaces the number in `path` by `seq`; why it could not (CP932), or nothing.
std::optional<std::string> WriteInstalledSequence(const std::string &path, long long seq);

} // namespace mirvel::updater
