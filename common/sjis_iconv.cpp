// Code page 932 through glibc iconv "CP932" (its "SHIFT_JIS" maps 0x5C to the
// yen sign and lacks the extensions).

#include "sjis.h"

#include <cerrno>
#include <iconv.h>

namespace mirvel {

namespace {

// One converter per direction and thread, reset before each use.
class Converter
{
public:
    Converter(const char *to, const char *from)
        : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw EncodingError(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts; on an invalid or incomplete sequence either throws or, when
    // `replacement` is given, emits it and skips one input byte.
    std::string convert(std::string_view in, const char *replacement)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.resize(in.size() * 2 + 16);
        char *src = const_cast<char *>(in.data());
        std::size_t srcLeft = in.size();
        std::size_t used = 0;
        while (srcLeft > 0) {
            char *dst = out.data() + used;
            std::size_t dstLeft = out.size() - used;
            const std::size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1))
                continue;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            if (!replacement)
                throw EncodingError("invalid byte sequence at offset "
                                    + std::to_string(in.size() - srcLeft));
            out.resize(used);
            out += replacement;
            used = out.size();
            out.resize(used + srcLeft * 2 + 16);
            ++src;
            --srcLeft;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t m_cd;
};

Converter &toUtf8()
{
    thread_local Converter c("UTF-8", "CP932");
    return c;
}

Converter &fromUtf8()
{
    thread_local Converter c("CP932", "UTF-8");
    return c;
}

} // namespace

std::string Cp932ToUtf8(std::string_view cp932)
{
    return toUtf8().convert(cp932, nullptr);
}

std::string Utf8ToCp932(std::string_view utf8)
{
    return fromUtf8().convert(utf8, nullptr);
}

std::string Cp932ToUtf8Lossy(std::string_view cp932)
{
    return toUtf8().convert(cp932, "\xEF\xBF\xBD");
}

} // namespace mirvel
