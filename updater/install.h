#pragma once
// Putting a downloaded file in the place of an installed one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::updater {

// Replaces `target` by a copy of `source`. The copy is written beside the
// target under a temporary name and renamed over it, so a failure (disk full,
// no such directory, the target is a directory) leaves the old file whole, and
// a running program can be replaced. The new file takes the permissions of the
// file it replaces (a replaced program stays executable). No directory is
// created. Returns why it failed (FileErrorText), or nothing on success.
std::optional<std::string> installFile(const std::filesystem::path &source, const std::filesystem::path &target);

// A failed file operation in words for the log and the box (CP932): a full
// disk says so in words, with the system's own words after them.
std::string FileErrorText(const std::error_code &error);

struct DestinationProblem
{
    std::size_t index;  // of the destination in the list given
    std::string reason; // for the log, CP932
};

// Whether every destination (relative paths of this file system, as
// destinationPath gives them) can be installed under `programDir`, asked
// before the first file is replaced. The first that cannot, with the reason:
// it names a folder (".", "data/.", an existing folder); a folder on its way
// is a file, or leads out of the program directory through a link; the folder
// that would hold it cannot be written, or made where it is missing; another
// destination of the list needs it as a folder; or it lands in the program
// directory itself under a name for which `isWorkingFile` is true (a link
// inside may lead there); or it names the same file as an earlier one, letter
// case of A to Z aside. Missing folders are made by createFoldersFor.
std::optional<DestinationProblem> checkDestinations(const std::filesystem::path &programDir,
                                                    const std::vector<std::string> &destinations,
                                                    const std::function<bool(std::string_view)> &isWorkingFile);

// `destination` (a relative path as destinationPath gives it) as Windows would
// find it under `programDir`: each part that names an existing entry when the
// letters A to Z are taken without case takes that entry's spelling
// (ResolveNameCase); from the first part that names nothing on, the parts
// stay as written.
std::string ResolveDestinationCase(const std::filesystem::path &programDir, const std::string &destination);

// Makes the missing folders on the way to `destination` under `programDir`;
// why it could not (FileErrorText), or nothing.
std::optional<std::string> createFoldersFor(const std::filesystem::path &programDir, const std::string &destination);

} // namespace mirvel::updater
