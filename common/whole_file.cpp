#include "common/whole_file.h"

#include "common/sjis.h"

#include <fstream>
#include <system_error>

namespace mirvel {
namespace {

[[noreturn]] void fail(FileReadError::Reason reason, const std::filesystem::path &file, std::uintmax_t maxBytes)
{
    using Reason = FileReadError::Reason;
    const std::string shown = ShownPath(file);
    switch (reason) {
    case Reason::Missing:
        throw FileReadError(reason, FormatText(ToCp932("ファイル %s がありません"), {shown}));
    case Reason::Directory:
        throw FileReadError(reason, FormatText(ToCp932("%s はファイルではなくフォルダです"), {shown}));
    case Reason::Unreadable:
        throw FileReadError(reason, FormatText(ToCp932("ファイル %s は開けません"), {shown}));
    case Reason::ReadError:
        throw FileReadError(reason, FormatText(ToCp932("ファイル %s の読み込み中にエラーが起きました"), {shown}));
    case Reason::TooLarge:
        break;
    }
    throw FileReadError(Reason::TooLarge, FormatText(ToCp932("ファイル %s は大きすぎます（%s バイトまで）"),
                                                     {shown, std::to_string(maxBytes)}));
}

} // namespace

std::string ShownPath(const std::filesystem::path &file)
{
    try {
        // u8string: the path's own characters on every platform (string()
        // would be the Windows code page of the machine there).
        const std::u8string utf8 = file.u8string();
        return Utf8ToCp932(std::string(utf8.begin(), utf8.end()));
    } catch (const EncodingError &) {
        return file.string();
    }
}

std::string ReadWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes)
{
    using Reason = FileReadError::Reason;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        fail(Reason::Missing, file, maxBytes);
    if (status.type() == std::filesystem::file_type::directory)
        fail(Reason::Directory, file, maxBytes);
    // A regular file too large is refused before a byte is read.
    std::uintmax_t expected = 0;
    if (status.type() == std::filesystem::file_type::regular) {
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (!ec && size > maxBytes)
            fail(Reason::TooLarge, file, maxBytes);
        if (!ec)
            expected = size;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail(Reason::Unreadable, file, maxBytes);
    std::string bytes;
    // Room for the whole file at once: grown by doubling, the text would touch
    // fresh memory some three times its size, which costs more than the read.
    bytes.reserve(static_cast<std::size_t>(expected));
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > maxBytes)
            fail(Reason::TooLarge, file, maxBytes);
    }
    if (in.bad())
        fail(Reason::ReadError, file, maxBytes);
    return bytes;
}

} // namespace mirvel
