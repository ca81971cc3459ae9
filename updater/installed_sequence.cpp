/*
 * Keeps one number in a small text file, as decimal digits and a line break. The reader tells a
 * missing file from an unreadable or damaged one, and only the latter two set a problem. The
 * writer goes through a synced ".new" file and a rename, so the old record stays whole until the
 * new one is complete. Numbers must not be negative or longer than 18 digits, or the reader will
 * refuse them.
 */
#include "updater/installed_sequence.h"

#include "common/sjis.h"
#include "common/text_lines.h"
#include "updater/regular_file.h"
#include "updater/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace mirvel::updater {
namespace {

// Nineteen digits and a line break at most; a larger file is not ours.
constexpr std::uintmax_t kMaxSequenceFileSize = 64;

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// Writes `text` to a new file `path` and syncs it.
std::error_code writeSynced(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return lastError();
    std::error_code ec;
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0 && !ec) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ec = n < 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device);
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename does, or a power cut could leave the final
    // name on an empty file.
    if (!ec && ::fsync(fd) != 0)
        ec = lastError();
    if (::close(fd) != 0 && !ec)
        ec = lastError();
    return ec;
}

} // namespace

InstalledSequence ReadInstalledSequence(const std::string &path)
{
    InstalledSequence installed;
    std::string text;
    try {
        text = ReadRegularFile(path, kMaxSequenceFileSize);
    } catch (const FileReadError &e) {
        // Without a file there is simply no record yet, so the result is returned as constructed.
        if (e.reason() != FileReadError::Reason::Missing)
            installed.problem = ToCp932("更新の記録 ") + ShownPath(path) + ToCp932(" を読めません (") + e.what() + ")";
        return installed;
    }
    const std::string_view digits = TrimBlanks(text);
    // Eighteen digits stay below 9223372036854775807, the least maximum of long long, so stoll
    // cannot overflow.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        installed.problem = ToCp932("更新の記録 ") + ShownPath(path) + ToCp932(" が壊れています (数字ではありません)");
        return installed;
    }
    installed.seq = std::stoll(std::string(digits));
    return installed;
}

std::optional<std::string> WriteInstalledSequence(const std::string &path, long long seq)
{
    const std::string fresh = path + ".new";
    std::error_code ec = writeSynced(fresh, std::to_string(seq) + "\n");
    if (!ec)
        std::filesystem::rename(fresh, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return ToCp932("更新の記録 ") + ShownPath(path) + ToCp932(" に書き込めません (") + FileErrorText(ec) + ")";
    }
    // The rename itself reaches the disk with its folder.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new record is in place, so a folder that cannot be opened is not reported as a
    // failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

} // namespace mirvel::updater
