/*
 * Reads a whole file into memory, asking twice whether it is a regular file: by path before the
 * open, and on the descriptor after it. Failures leave as a FileReadError whose CP932 text carries
 * the shown path. The size limit is held against the reported size first and then against the
 * bytes that really arrive.
 */
#include "updater/regular_file.h"

#include "common/sjis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirvel::updater {
namespace {

using Reason = FileReadError::Reason;

[[noreturn]] void fail(Reason reason, const std::string &path, const char *utf8Text)
{
    throw FileReadError(reason, FormatText(ToCp932(utf8Text), {ShownPath(path)}));
}

[[noreturn]] void notRegular(const std::string &path, mode_t mode)
{
    if (S_ISDIR(mode))
        fail(Reason::Directory, path, "%s はファイルではなくフォルダです");
    fail(Reason::Unreadable, path, "%s は普通のファイルではないため、読みません (パイプや装置は読みません)");
}

} // namespace

std::string ReadRegularFile(const std::string &path, std::uintmax_t maxBytes)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means that something on the way to the file is no folder, so the file counts as
        // missing too.
        if (errno == ENOENT || errno == ENOTDIR)
            fail(Reason::Missing, path, "ファイル %s がありません");
        fail(Reason::Unreadable, path, "ファイル %s は開けません");
    }
    if (!S_ISREG(st.st_mode))
        notRegular(path, st.st_mode);
    // Opened without waiting, and asked again: a pipe put in the file's place
    // since the question above is refused all the same.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(errno == ENOENT ? Reason::Missing : Reason::Unreadable, path,
             errno == ENOENT ? "ファイル %s がありません" : "ファイル %s は開けません");
    // Set up as soon as the descriptor is known to be good, so that the throws below and the
    // normal return all close it.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        fail(Reason::Unreadable, path, "ファイル %s は開けません");
    if (!S_ISREG(st.st_mode))
        notRegular(path, st.st_mode);
    // The limit itself is allowed: a file of 3 bytes passes with maxBytes 3 and is refused with 2.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        throw FileReadError(Reason::TooLarge, FormatText(ToCp932("ファイル %s は大きすぎます（%s バイトまで）"),
                                                         {ShownPath(path), std::to_string(maxBytes)}));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal came before any byte was read; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(Reason::ReadError, path, "ファイル %s の読み込み中にエラーが起きました");
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() > maxBytes)
            throw FileReadError(Reason::TooLarge, FormatText(ToCp932("ファイル %s は大きすぎます（%s バイトまで）"),
                                                             {ShownPath(path), std::to_string(maxBytes)}));
    }
    return bytes;
}

} // namespace mirvel::updater
