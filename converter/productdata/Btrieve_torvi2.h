#pragma once
// TBtrieve_torvi2: a record file of one of the two sibling products, whose
// data directory the product records in the current user's registry.

#include "Btrieve.h"

#include "converter/settings/share.h"
#include "platform/registry.h"

#include <string>

namespace mirvel {

class TBtrieve_torvi2 : public TBtrieve
{
public:
    // Both are read at the moment of each call, never copied.
    TBtrieve_torvi2(const ConversionSettings &settings, const Registry &registry);

    // The data directory of the product chosen by TargetSystem, exactly as
    // stored; empty when the registry holds none. Product B works on product
    // A's data when its "Rendo" is a non-zero whole number. Raises Error when
    // a value is stored with a non-string type.
    std::string GetDataDirectory() const;

protected:
    // A text field as the masters hold it: without its trailing spaces when
    // read, padded with spaces to the field's length when written (a longer
    // text is cut by SetField).
    std::string getText(int field) const;
    void setText(int field, std::string_view text);

    const ConversionSettings &m_settings;
    const Registry &m_registry;
};

// The registry key whose "DDF" names the data directory of the product
// chosen by TargetSystem ("torvi\CNTF" or "nerikamaru\CNTF"), "Rendo" taken
// into account as GetDataDirectory takes it.
std::string_view DataDirectoryKey(const ConversionSettings &settings, const Registry &registry);

// The chosen data file: the data directory followed by "/Kokm.btr" or
// "/Adrm.btr" by TargetData, naming the existing file when only letter case
// differs. Empty when there is no data directory or TargetData is neither.
std::string DataFilePath(const ConversionSettings &settings, const Registry &registry);

} // namespace mirvel
