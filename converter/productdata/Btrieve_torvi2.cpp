/*
 * Finds the data directory of the chosen product and adapts raw field access to space-padded text.
 * TargetSystem and the registry select a key, "DDF" under that key gives the directory, and
 * DataFilePath adds the file name of the chosen master.
 */
#include "Btrieve_torvi2.h"

#include "Delspc.h"

#include "platform/file_names.h"

#include <charconv>

namespace mirvel {
namespace {

constexpr std::string_view kProductAKey = "torvi\\CNTF";
constexpr std::string_view kProductBKey = "nerikamaru\\CNTF";

// A whole number, or 0 for anything else (also out of range).
long wholeNumberOr0(const std::string &text)
{
    std::string_view digits = text;
    // from_chars accepts a minus sign but no plus sign, so a leading plus is dropped here.
    if (digits.starts_with("+"))
        digits.remove_prefix(1);
    long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number that fits 32 bits, whatever the width of long: "12x", "" and
    // "4294967296" all give 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()
        || value != static_cast<int32_t>(value))
        return 0;
    return value;
}

} // namespace

TBtrieve_torvi2::TBtrieve_torvi2(const ConversionSettings &settings, const Registry &registry)
    : m_settings(settings)
    , m_registry(registry)
{
}

std::string_view DataDirectoryKey(const ConversionSettings &settings, const Registry &registry)
{
    if (settings.TargetSystem == ProductA)
        return kProductAKey;
    const auto rendo = ReadRegistryString(registry, kProductBKey, "Rendo");
    return rendo && wholeNumberOr0(*rendo) != 0 ? kProductAKey : kProductBKey;
}

std::string TBtrieve_torvi2::GetDataDirectory() const
{
    return ReadRegistryString(m_registry, DataDirectoryKey(m_settings, m_registry), "DDF").value_or(std::string());
}

std::string DataFilePath(const ConversionSettings &settings, const Registry &registry)
{
    const char *name = settings.TargetData == CustomerMaster ? "Kokm.btr"
                       : settings.TargetData == AddressMaster ? "Adrm.btr"
                                                              : nullptr;
    // This temporary serves only to read the directory; its constructor opens no file.
    const std::string directory = TBtrieve_torvi2(settings, registry).GetDataDirectory();
    if (!name || directory.empty())
        return {};
    // The system's own separator: "\" on Windows.
    const std::string path =
        directory + static_cast<char>(std::filesystem::path::preferred_separator) + std::string(name);
    const auto native = NativePath(path);
    if (!native)
        return path;
    return Cp932Path(ResolveNameCase(*native)).value_or(path);
}

std::string TBtrieve_torvi2::getText(int field) const
{
    return TrimRightSpaces(GetField(field));
}

void TBtrieve_torvi2::setText(int field, std::string_view text)
{
    // Padding first keeps SetField from filling the rest with NUL bytes: "ab" in a 5-byte field is
    // stored with three spaces after it.
    SetField(field, PadRightSpaces(text, static_cast<std::size_t>(FieldLength(field))));
}

} // namespace mirvel
