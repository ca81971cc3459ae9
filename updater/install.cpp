/*
 * Checks a list of destinations, makes their folders and puts files in place, each through a copy
 * beside the target and a rename. checkDestinations looks at the whole list before anything
 * changes, and createFoldersFor must run before installFile, which makes no folder itself. No
 * state is kept between calls, so each one works on the file system as it then stands. System
 * errors come back as text worded by FileErrorText.
 */
#include "updater/install.h"

#include "common/scope_exit.h"
#include "common/sjis.h"
#include "common/whole_file.h"
#include "platform/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <map>
#include <set>
#include <vector>

namespace mirvel::updater {

namespace fs = std::filesystem;

namespace {

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// Writes all of `size` bytes, or says why not. A write that takes fewer bytes
// is asked again, so a full disk shows as ENOSPC, not as a short copy.
std::error_code writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return std::make_error_code(std::errc::no_space_on_device);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// A fresh copy of `source` at `target`, read and written in pieces.
std::error_code copyContent(const fs::path &source, const fs::path &target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return lastError();
    const ScopeExit closeIn([in] { ::close(in); });
    // O_TRUNC empties a leftover of the same name, and O_NOFOLLOW refuses a link there instead of
    // writing through it to another file.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0)
        return lastError();
    std::error_code ec;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ec = lastError();
        if (n <= 0 || ec)
            break;
        ec = writeAll(out, buffer.data(), static_cast<std::size_t>(n));
        if (ec)
            break;
    }
    // Some file systems report a failed write only at close, so its result counts too, but an
    // earlier error is the one kept.
    if (::close(out) != 0 && !ec)
        ec = lastError();
    return ec;
}

} // namespace

std::string FileErrorText(const std::error_code &error)
{
    // The C library's words come in the locale's encoding: UTF-8 here, or
    // ASCII. Words that CP932 lacks stay as they are, for display to decode.
    std::string words = error.message();
    try {
        words = Utf8ToCp932(words);
    } catch (const EncodingError &) {
    }
    // std::errc has no name for an exceeded quota, so EDQUOT is compared by number and shown as a
    // full disk too.
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT)
        return ToCp932("ディスクがいっぱいです (") + words + ")";
    return words;
}

std::optional<std::string> installFile(const fs::path &source, const fs::path &target)
{
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    if (fs::is_directory(old))
        return FileErrorText(std::make_error_code(std::errc::is_a_directory));

    // Staying in the target's folder keeps the rename within one file system, where it replaces
    // the old name in one step. The process id keeps two running processes apart: process 4711
    // writes "a.exe" as "a.exe.kelpo-new-4711" first.
    fs::path temporary = target;
    temporary += ".kelpo-new-" + std::to_string(::getpid());
    ec = copyContent(source, temporary);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return FileErrorText(ec);
    }
    // Done before the rename, so the new file never stands under its final name without them. A
    // failure here leaves ec set, and the rename is skipped.
    if (fs::exists(old))
        fs::permissions(temporary, old.permissions(), fs::perm_options::replace, ec);
    if (!ec)
        fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return FileErrorText(ec);
    }
    return std::nullopt;
}

namespace {

fs::path foldCase(const fs::path &path)
{
    std::string text = path.generic_string();
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return fs::path(text);
}

// Compares whole parts: with dir "/opt/k" the path "/opt/kx" becomes "../kx" and is outside, while
// dir itself gives "." and counts as inside. The test is lexical, so both paths must already be
// canonical, or a link would go unnoticed.
bool inside(const fs::path &path, const fs::path &dir)
{
    const fs::path relative = path.lexically_relative(dir);
    return !relative.empty() && *relative.begin() != "..";
}

std::optional<std::string> problemOf(const fs::path &programDir, const fs::path &home, const fs::path &destination,
                                     const std::function<bool(std::string_view)> &isWorkingFile)
{
    if (destination.empty() || !destination.has_filename() || destination.filename() == ".")
        return ToCp932("フォルダを指しています");
    std::error_code ec;
    if (fs::is_directory(fs::status(programDir / destination, ec)))
        return ToCp932("フォルダです");

    // The folders on the way: existing ones must be folders inside the program
    // directory; from the first missing one on, they are made.
    fs::path at = programDir;
    fs::path holder = programDir; // the last existing folder on the way
    bool missing = false;
    for (const fs::path &part : destination.parent_path()) {
        at /= part;
        if (missing)
            continue;
        const fs::file_status status = fs::status(at, ec);
        if (!fs::exists(status)) {
            missing = true;
            continue;
        }
        if (!fs::is_directory(status))
            return ToCp932("途中の ") + ShownPath(at.lexically_relative(programDir).generic_string()) + ToCp932(" がフォルダではありません");
        // Resolving links first catches a "data" that points elsewhere, and also "../x", whose
        // first part resolves to the parent of home.
        const fs::path real = fs::canonical(at, ec);
        if (ec || !inside(real, home))
            return ToCp932("フォルダ ") + ShownPath(at.lexically_relative(programDir).generic_string()) + ToCp932(" がプログラムのフォルダの外にあります");
        holder = at;
    }
    // Installing adds and renames entries, so the folder's rights matter here, not the old file's.
    // With folders missing, holder is where the first new one will be made.
    if (::access(holder.c_str(), W_OK | X_OK) != 0)
        return missing ? ToCp932("フォルダを作れません") : ToCp932("フォルダに書き込めません");
    // A folder still to be made cannot be the program directory, so only an existing one is
    // compared, by its real path, because a link "data" to "." ends there too.
    if (!missing) {
        const fs::path real = fs::canonical(holder, ec);
        if (!ec && real == home && isWorkingFile(destination.filename().string()))
            return ToCp932("作業用のファイルと同じ名前です");
    }
    return std::nullopt;
}

} // namespace

std::optional<DestinationProblem> checkDestinations(const fs::path &programDir, const std::vector<std::string> &destinations,
                                                    const std::function<bool(std::string_view)> &isWorkingFile)
{
    std::error_code ec;
    const fs::path home = fs::canonical(programDir, ec);
    if (ec)
        return DestinationProblem{0, ToCp932("プログラムのフォルダが見つかりません")};

    // Names compared as Windows compares them.
    std::vector<fs::path> folded;
    std::map<fs::path, std::size_t> files;  // folded destination -> its index
    std::set<fs::path> folders; // every folder some destination needs, folded
    for (std::size_t k = 0; k < destinations.size(); ++k) {
        const fs::path normal = fs::path(destinations[k]).lexically_normal();
        if (auto reason = problemOf(programDir, home, normal, isWorkingFile))
            return DestinationProblem{k, std::move(*reason)};
        folded.push_back(foldCase(normal));
        // emplace keeps the first entry, so it->second is the earlier index: after "Data/a.txt", a
        // later "data/A.txt" is refused and the message names the former.
        if (const auto [it, fresh] = files.emplace(folded.back(), k); !fresh)
            return DestinationProblem{k, ToCp932("ほかの行の更新先 ") + ShownPath(destinations[it->second]) + ToCp932(" と同じファイルです")};
        fs::path folder;
        for (const fs::path &part : folded.back().parent_path())
            folders.insert(folder /= part);
    }
    // Needs the finished set, because a file may come before the one that needs it as a folder:
    // with "a" and "A/b" the set holds "a", so index 0 is reported.
    for (std::size_t k = 0; k < folded.size(); ++k) {
        if (folders.count(folded[k]))
            return DestinationProblem{k, ToCp932("ほかのファイルのフォルダと同じ名前です")};
    }
    return std::nullopt;
}

std::string ResolveDestinationCase(const fs::path &programDir, const std::string &destination)
{
    fs::path resolved;
    bool found = true;
    for (const fs::path &part : fs::path(destination)) {
        if (found && part != "." && part != "..") {
            std::error_code ec;
            // With "data" present and no "New" in it, "DATA/New/x" becomes "data/New/x".
            // symlink_status lets a dangling link count as an existing entry.
            const fs::path entry = ResolveNameCase(programDir / resolved / part);
            found = fs::exists(fs::symlink_status(entry, ec));
            resolved /= found ? entry.filename() : part;
        } else {
            resolved /= part;
        }
    }
    return resolved.generic_string();
}

std::optional<std::string> createFoldersFor(const fs::path &programDir, const std::string &destination)
{
    std::error_code ec;
    const fs::path folder = fs::path(destination).lexically_normal().parent_path();
    // A file directly in the program directory has no folder part and needs nothing made.
    if (!folder.empty())
        fs::create_directories(programDir / folder, ec);
    if (ec)
        return FileErrorText(ec);
    return std::nullopt;
}

} // namespace mirvel::updater
