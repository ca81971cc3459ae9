/*
 * Narrows a registry lookup to text, keeping a missing value apart from a mistyped one.
 */
#include "registry.h"

#include "common/error.h"
#include "common/sjis.h"

namespace mirvel {

std::optional<std::string> ReadRegistryString(const Registry &registry, std::string_view keyPath,
                                              std::string_view name)
{
    const auto value = registry.readValue(keyPath, name);
    if (!value)
        return std::nullopt;
    // For type Other, RegFileRegistry leaves raw UTF-8 data in `text`, not CP932.
    if (value->type != RegistryType::String)
        throw Error(FormatText(ToCp932("'%s' のデータ型が不正です"), {name}));
    return value->text;
}

} // namespace mirvel
