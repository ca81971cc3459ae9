/*
 * Turns the description of a record file into a compact little-endian byte string and back, and
 * judges whether a description can be created. Encoding and decoding walk the same order of
 * fields, so a change to one must be matched in the other. Decoding stops at short input or too
 * large counts; record length, segment bounds and key length are judged only by the separate
 * check, which a caller runs on the decoded result.
 */
#include "record_file_format.h"

namespace mirvel::btr {
namespace {

void put16(std::string &out, int v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string &out, std::uint32_t v)
{
    put16(out, static_cast<int>(v & 0xFFFF));
    put16(out, static_cast<int>(v >> 16));
}

// Reads little-endian numbers without reading past the end.
class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool get16(int &v)
    {
        // m_at never passes the size, so this unsigned subtraction cannot wrap.
        if (m_bytes.size() - m_at < 2)
            return false;
        // Without the unsigned casts a byte such as 0x80 would extend its sign into the upper
        // bits.
        v = static_cast<unsigned char>(m_bytes[m_at]) | (static_cast<unsigned char>(m_bytes[m_at + 1]) << 8);
        m_at += 2;
        return true;
    }
    bool get32(std::uint32_t &v)
    {
        int lo = 0, hi = 0;
        if (!get16(lo) || !get16(hi))
            return false;
        // Widened before the shift, since a high half of 0x8000 or more would not fit a signed
        // int.
        v = static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16);
        return true;
    }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

} // namespace

int KeyDescription::length() const
{
    int total = 0;
    for (const auto &s : segments)
        total += s.length;
    return total;
}

// One key of two segments takes 8 + 4 + 2 * 4 = 20 bytes.
std::string FileDescription::encode() const
{
    std::string out;
    put16(out, recordLength);
    put16(out, static_cast<int>(keys.size()));
    put32(out, recordCount);
    for (const auto &key : keys) {
        put16(out, static_cast<int>(key.segments.size()));
        put16(out, key.duplicates ? 1 : 0);
        for (const auto &s : key.segments) {
            put16(out, s.offset);
            put16(out, s.length);
        }
    }
    return out;
}

std::optional<FileDescription> FileDescription::decode(std::string_view bytes)
{
    Reader in(bytes);
    FileDescription d;
    int keyCount = 0;
    // Zero keys pass here and are turned down by problem().
    if (!in.get16(d.recordLength) || !in.get16(keyCount) || !in.get32(d.recordCount) || keyCount > kMaxKeys)
        return std::nullopt;
    for (int k = 0; k < keyCount; ++k) {
        int segmentCount = 0, flags = 0;
        if (!in.get16(segmentCount) || !in.get16(flags) || segmentCount > kMaxSegments)
            return std::nullopt;
        KeyDescription key;
        // The other flag bits are ignored.
        key.duplicates = (flags & 1) != 0;
        for (int s = 0; s < segmentCount; ++s) {
            KeySegment seg;
            if (!in.get16(seg.offset) || !in.get16(seg.length))
                return std::nullopt;
            key.segments.push_back(seg);
        }
        d.keys.push_back(std::move(key));
    }
    return d;
}

std::string FileDescription::problem() const
{
    if (recordLength < 1 || recordLength > kMaxRecordLength)
        return "record length must be 1 to " + std::to_string(kMaxRecordLength);
    if (keys.empty() || keys.size() > static_cast<std::size_t>(kMaxKeys))
        return "a file needs 1 to " + std::to_string(kMaxKeys) + " keys";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto &key = keys[k];
        if (key.segments.empty() || key.segments.size() > static_cast<std::size_t>(kMaxSegments))
            return "key " + std::to_string(k) + " needs 1 to " + std::to_string(kMaxSegments) + " segments";
        // In a 100-byte record, offset 96 with length 4 just fits; length 5 does not.
        for (const auto &s : key.segments)
            if (s.offset < 0 || s.length < 1 || s.offset + s.length > recordLength)
                return "key " + std::to_string(k) + " has a segment outside the record";
        if (key.length() > kMaxKeyLength)
            return "key " + std::to_string(k) + " is longer than " + std::to_string(kMaxKeyLength) + " bytes";
    }
    return {};
}

} // namespace mirvel::btr
