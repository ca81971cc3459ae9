#include "common/whole_file.h"

#include "common/sjis.h"

#include <fstream>
#include <system_error>

namespace mirvel {
namespace {

// What a file that is no regular file is, in words.
std::string kindOf(std::filesystem::file_type type)
{
    using std::filesystem::file_type;
    switch (type) {
    case file_type::fifo:
        return ToCp932("名前付きパイプ");
    case file_type::block:
    case file_type::character:
        return ToCp932("装置");
    case file_type::socket:
        return ToCp932("ソケット");
    default:
        return ToCp932("特殊なファイル");
    }
}

[[noreturn]] void fail(FileReadError::Reason reason, const std::filesystem::path &file, std::uintmax_t maxBytes,
                       std::filesystem::file_type type = std::filesystem::file_type::unknown)
{
    using Reason = FileReadError::Reason;
    const std::string shown = ShownPath(file);
    switch (reason) {
    case Reason::Missing:
        throw FileReadError(reason, FormatText(ToCp932("ファイル %s がありません"), {shown}));
    case Reason::Directory:
        throw FileReadError(reason, FormatText(ToCp932("%s はファイルではなくフォルダです"), {shown}));
    case Reason::NotAFile:
        throw FileReadError(reason, FormatText(ToCp932("%s は通常のファイルではなく%sです (読み込みません)"),
                                               {shown, kindOf(type)}));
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

void RequireRegularFile(const std::filesystem::path &file)
{
    using Reason = FileReadError::Reason;
    using std::filesystem::file_type;
    std::error_code ec;
    const file_type type = std::filesystem::status(file, ec).type();
    switch (type) {
    case file_type::regular:
        return;
    case file_type::not_found:
        fail(Reason::Missing, file, 0);
    case file_type::directory:
        fail(Reason::Directory, file, 0);
    case file_type::none:
    case file_type::unknown:
        // The kind could not be asked (no right to the folder): the open says why.
        if (ec)
            fail(Reason::Unreadable, file, 0);
        [[fallthrough]];
    default:
        fail(Reason::NotAFile, file, 0, type);
    }
}

std::string ReadWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes)
{
    using Reason = FileReadError::Reason;
    RequireRegularFile(file);
    // A regular file too large is refused before a byte is read.
    std::error_code ec;
    std::uintmax_t expected = 0;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > maxBytes)
        fail(Reason::TooLarge, file, maxBytes);
    if (!ec)
        expected = size;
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
