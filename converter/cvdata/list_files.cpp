/*
 * Loads a list file as UTF-8 text in three steps: the bytes are read whole, inflated if they are
 * gzip, and then checked from first to last as UTF-8. MaxListFileBytes is applied twice, to the
 * file as read and again to the text as it unpacks, because a small gzip file can grow far beyond
 * its own size. A step that fails raises std::runtime_error, so a caller never receives part of a
 * text.
 */
#include "list_files.h"

#include "common/sjis.h"
#include "common/whole_file.h"

#include <zlib.h>

#include <stdexcept>

namespace mirvel::cvdata {
namespace {

std::string shown(const std::filesystem::path &file)
{
    return file.string();
}

std::string unpacked(const std::filesystem::path &file, const std::string &packed)
{
    // The first two bytes decide, not the file name: a .gz that holds plain text passes through
    // unchanged, and so does a file shorter than two bytes.
    if (packed.size() < 2 || static_cast<unsigned char>(packed[0]) != 0x1f
        || static_cast<unsigned char>(packed[1]) != 0x8b)
        return packed; // a plain list
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        throw std::runtime_error("cannot unpack " + shown(file));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        // Z_OK with no input left and room still in the buffer means the stream stopped before its
        // end, as in a file cut short. If the buffer was exactly full, the next call makes no
        // progress and returns an error status, which the first half catches.
        if ((status != Z_OK && status != Z_STREAM_END) || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
            inflateEnd(&z);
            throw std::runtime_error(shown(file) + " is not a readable gzip file");
        }
        out.append(buffer, sizeof buffer - z.avail_out);
        // Tested after each block, so the text exceeds the limit by at most one 64 KB buffer
        // before it is refused.
        if (out.size() > MaxListFileBytes) {
            inflateEnd(&z);
            throw std::runtime_error(shown(file) + " unpacks to more than 64 MB");
        }
    }
    inflateEnd(&z);
    return out;
}

// The length of the UTF-8 sequence at `i`, or 0 when none begins there.
std::size_t utf8Sequence(const std::string &text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                                                      : 0;
    // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
    // within the string.
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// Refuses a text that is not UTF-8, naming the first line that is not; a
// list saved in Shift-JIS is named as such, as that is the usual mistake.
void requireUtf8(const std::filesystem::path &file, const std::string &text)
{
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Sequence(text, i);
        if (length == 0) {
            std::string why = "is not UTF-8";
            try {
                // The whole text is tried, not just the bad line; the result is dropped, as only
                // success or failure matters for the message.
                Cp932ToUtf8(text);
                why = "is in Shift-JIS (CP932), not UTF-8: convert it first (iconv -f CP932 -t UTF-8)";
            } catch (const EncodingError &) {
            }
            throw std::runtime_error(shown(file) + ":" + std::to_string(line) + ": the list " + why);
        }
        if (text[i] == '\n')
            ++line;
        i += length;
    }
}

} // namespace

std::string ReadListText(const std::filesystem::path &file)
{
    std::string text;
    try {
        text = unpacked(file, ReadWholeFile(file, MaxListFileBytes));
    } catch (const FileReadError &e) {
        throw std::runtime_error(Cp932ToUtf8Lossy(e.what()));
    }
    requireUtf8(file, text);
    return text;
}

} // namespace mirvel::cvdata
