#pragma once
// kelpo.ini, the settings file beside the program: code page 932, read as
// lines like every text of kelpo (readLines), never written by kelpo.
//
//   line 1    the title of the program the updates are for, shown as
//             TITLE + "を起動します" after an update
//   line 2    that program's file, relative to the program directory; its
//             file-name part is the target every update description must name
//   line 3 …  settings, one "Name=value" a line, each optional (its default
//             below when missing). Blanks around the name and the value do
//             not count, and names are read without letter case, as the
//             Windows profile functions read them; empty lines and lines
//             beginning with ";" are passed over, and any other line is
//             named to the user as ignored. The limits of every transfer:
//     ConnectTimeout=30          seconds to get a connection to a server
//     LowSpeedLimit=1            a transfer that brings fewer bytes a second
//     LowSpeedTime=60            than LowSpeedLimit for LowSpeedTime seconds ends
//     MinimumAverageSpeed=4096   bytes a second: a transfer of a body of at
//                                most L bytes (the size limit) ends after
//                                ConnectTimeout + LowSpeedTime +
//                                L / MinimumAverageSpeed seconds; once an
//                                answer announces its Content-Length L, it ends
//                                that long after its header at the latest
//   and the keys that sign the update descriptions:
//     UpdatePublicKey=RW…        minisign public keys, separated by blanks
//                                (description_signature.h); every description
//                                must be signed by one of them
//     AllowUnsignedUpdates=0     1: with no key (the line missing or empty),
//                                descriptions are taken unsigned, for a
//                                private server; 0 (the default): refused.
//                                A key always wins: with one, 1 is not used
//
// A setting given on two lines is an error: which of them counts cannot be
// told, so every update is refused until one is removed. With fewer than two
// lines, title and file stay empty.

#include <optional>
#include <string>
#include <vector>

namespace mirvel::updater {

struct TransferLimits
{
    int connectTimeout = 30;               // seconds
    int lowSpeedLimit = 1;                 // bytes a second
    int lowSpeedTime = 60;                 // seconds
    long long minimumAverageSpeed = 4096;  // bytes a second

    // The longest a transfer of a body of at most `bodyBytes` may take, in
    // seconds.
    long long totalBound(long long bodyBytes) const;
};

struct KelpoSettings
{
    std::string programTitle; // CP932
    std::string programFile;  // CP932
    TransferLimits limits;
    // The UpdatePublicKey setting as written, blanks around it dropped: any
    // text here means every description must be signed by one of its keys.
    std::string updatePublicKey;
    bool publicKeyLine = false; // the UpdatePublicKey line is there (perhaps empty)
    // AllowUnsignedUpdates=1 and no key: descriptions are taken unsigned.
    bool allowUnsigned = false;
    // A setting line that kelpo ignores, or that gives a setting a value it
    // cannot take, for the user (CP932); the default stays in force.
    std::vector<std::string> problems;
    // What makes every update refused until kelpo.ini is corrected (CP932): a
    // setting given twice, a key setting with a word that is no key.
    std::vector<std::string> errors;
};

// The settings in the lines of kelpo.ini.
KelpoSettings ParseKelpoSettings(const std::vector<std::string> &lines);

// kelpo.ini read and parsed, or nothing when it cannot be read (a pipe, a
// device or a folder in its place is not read at all); then `why`, when
// given, says why (CP932).
std::optional<KelpoSettings> LoadKelpoSettings(const std::string &path, std::string *why = nullptr);

} // namespace mirvel::updater
