// Arguments as the system passes them: bytes in the locale's encoding.

#include "cli.h"

#include "common/sjis.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>

namespace mirvel::tool {
namespace {

// True when the locale's character set is code page 932 itself.
bool localeIsCp932()
{
    static const bool cp932 = [] {
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (locale == static_cast<locale_t>(0))
            return false; // an unknown locale: UTF-8, as the C locale's ASCII is
        const std::string codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        return codeset == "SHIFT_JIS" || codeset == "SJIS" || codeset == "CP932" || codeset == "WINDOWS-31J";
    }();
    return cp932;
}

} // namespace

std::vector<std::string> ProgramArguments(int argc, char **argv, int first)
{
    return first < argc ? std::vector<std::string>(argv + first, argv + argc) : std::vector<std::string>();
}

std::string fromArgument(std::string_view argument)
{
    if (localeIsCp932())
        return std::string(argument);
    try {
        return Utf8ToCp932(argument);
    } catch (const EncodingError &) {
        throw UsageError("the argument \"" + std::string(argument)
                         + "\" is not UTF-8 text, or holds a character that Shift-JIS lacks");
    }
}

} // namespace mirvel::tool
