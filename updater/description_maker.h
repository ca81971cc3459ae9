#pragma once
// The update description for a folder of files, as a publisher makes it
// (`kelpo --make-description`): the header, one file line per regular file
// of the folder and its subfolders, and the end mark, in the format that
// update_info.h describes and kelpo reads.
//
//   mirvel_btr,1.0.3.205
//   https://updates.example/mirvel/data/CV_data.dat,data\CV_data.dat,0cc175b9c0f1b6a831c399e269772661
//   END,1
//
// Each file's destination is its path inside the folder ("\" between
// folders, code page 932, quoted when it holds a blank); its URL is the URL
// base followed by the same path with "/" and every byte that is not a
// letter, a digit or one of "-._~" written as %XX (its UTF-8 bytes); its
// digest is its MD5. Files are listed in the byte order of their paths.

#include <filesystem>
#include <string>

namespace mirvel::updater {

struct DescriptionRequest
{
    std::string urlBase;            // where the folder's files will be served: http(s)://host/path
    std::filesystem::path folder;   // the files, laid out as under the program directory
    std::string target;             // the program the update is for (CP932), kelpo.ini's second line
    std::string version;            // the header's second field: for people, kelpo does not compare it (CP932)
};

// The description's text (CP932, lines ending in CR LF), or Error naming
// what cannot be described: a URL base that is not http or https, an empty
// folder, a file whose name code page 932 lacks or that kelpo would refuse
// as a destination (one of its working files, a name ending in a dot or a
// blank), a line or file count or file beyond kelpo's limits.
std::string MakeUpdateDescription(const DescriptionRequest &request);

} // namespace mirvel::updater
