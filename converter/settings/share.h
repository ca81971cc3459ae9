#pragma once
// The user's choices for the whole run of the converter: which product's data,
// which of its two masters, the prefectures, the prefecture to assume for
// addresses that name none and the range of enforcement dates. Nothing is
// stored between runs: every start begins with the defaults.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

enum TargetSystemValue {
    ProductA = 0, // the car-repair business system
    ProductB = 1, // the car-sales estimate system
};

enum TargetDataValue {
    CustomerMaster = 0, // Kokm.Btr, record class TKokm
    AddressMaster = 1,  // Adrm.Btr, record class TAdrm
};

struct ConversionSettings
{
    int TargetSystem = ProductA;
    int TargetData = CustomerMaster;
    std::vector<std::string> Prefectures; // CP932, in the order of the settings dialog's list
    std::string DefaultPrefecture;        // CP932; empty: none
    std::chrono::year_month_day FirstDate;
    std::chrono::year_month_day LastDate;

    // The defaults: product A, the customer master, all 47 prefectures, no
    // default prefecture, 2003/04/01 to `startDay`.
    static ConversionSettings withDefaults(std::chrono::year_month_day startDay);
};

// The 47 prefectures in the order of their JIS X 0401 codes, CP932, from one
// comma-separated text; the settings dialog lists the same texts.
const std::vector<std::string> &AllPrefectures();

// The local calendar day of now.
std::chrono::year_month_day Today();

// The one instance for the run of the program, made with the defaults (the
// start day is the day of the first call) when first asked for.
ConversionSettings &TheConversionSettings();

} // namespace mirvel
