/*
 * Holds the field and key tables of the two masters and turns a table into the description a new
 * file is created from. Each table is a function-local static, built at the first call and
 * returned by reference, so record objects may keep that reference. Keys name fields by number, so
 * a field that moves takes its key segments with it.
 */
#include "layouts.h"

namespace mirvel {

btr::FileDescription RecordLayout::fileDescription() const
{
    btr::FileDescription d;
    d.recordLength = recordLength;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        btr::KeyDescription key;
        key.duplicates = k != 0;
        // Segment order is sort order: key 2 of "kokm", {3, 1, 0}, becomes (50, 2), (8, 12), (0,
        // 8), 22 bytes in all.
        for (int f : keys[k])
            key.segments.push_back({fields[static_cast<std::size_t>(f)].offset,
                                    fields[static_cast<std::size_t>(f)].length});
        d.keys.push_back(std::move(key));
    }
    return d;
}

const RecordLayout &KokmLayout()
{
    // Each offset is the previous offset plus its length, up to 345 + 167 = 512; changing one
    // length shifts every later offset.
    static const RecordLayout layout{
        "kokm",
        "Kokm.Btr",
        512,
        {
            {0, 8},     // 0 customer code
            {8, 12},    // 1
            {20, 30},   // 2 customer name
            {50, 2},    // 3
            {52, 8},    // 4
            {60, 30},   // 5 address line 1
            {90, 30},   // 6 address line 2
            {120, 30},  // 7 address line 3
            {150, 12},  // 8
            {162, 30},  // 9
            {192, 12},  // 10
            {204, 2},   // 11
            {206, 1},   // 12
            {207, 1},   // 13
            {208, 2},   // 14
            {210, 4},   // 15
            {214, 4},   // 16
            {218, 2},   // 17
            {220, 12},  // 18
            {232, 13},  // 19
            {245, 40},  // 20
            {285, 40},  // 21
            {325, 8},   // 22
            {333, 1},   // 23
            {334, 1},   // 24
            {335, 4},   // 25
            {339, 2},   // 26
            {341, 1},   // 27
            {342, 1},   // 28
            {343, 2},   // 29
            {345, 167}, // 30: as the last field it fixes the length written
        },
        {{0}, {1, 0}, {3, 1, 0}, {17, 1, 0}},
    };
    return layout;
}

const RecordLayout &AdrmLayout()
{
    static const RecordLayout layout{
        "adrm",
        "Adrm.Btr",
        70,
        {
            {0, 2},   // 0 address code
            {2, 8},   // 1 name
            {10, 30}, // 2 address line 1
            {40, 30}, // 3 address line 2
        },
        {{0}},
    };
    return layout;
}

} // namespace mirvel
