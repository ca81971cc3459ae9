/*
 * Turns a folder into the text of an update description. MakeUpdateDescription checks the request,
 * has filesOf walk the folder into a sorted list, and makes one line of URL, destination and
 * digest from each entry. Whatever cannot be described ends in an Error, so the caller gets a
 * whole text or none. Walk, size check and digest look at the disk one after the other, so the
 * folder must not change meanwhile.
 */
#include "description_maker.h"

#include "file_digest.h"
#include "update_info.h"

#include "common/comma_text.h"
#include "common/error.h"
#include "common/sjis.h"
#include "common/text_lines.h"
#include "common/whole_file.h"
#include "platform/file_names.h"

#include <algorithm>
#include <vector>

namespace mirvel::updater {
namespace {

namespace fs = std::filesystem;

// A path part in a URL: unreserved bytes as they are, every other one as %XX.
std::string urlEncoded(std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : utf8) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex. As
        // unsigned, 0xE3 gives kHex[14] and kHex[3], so "%E3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

struct FoundFile
{
    std::string relative; // UTF-8, "/" between folders
    fs::path path;
};

// Lists the files below `folder`, sorted; throws if there are none or too many, or if the walk
// fails.
std::vector<FoundFile> filesOf(const fs::path &folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw Error(ShownPath(folder) + " is not a folder");
    std::vector<FoundFile> files;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Folders get no entry of their own, so an empty subfolder leaves no trace in the
        // description.
        if (it->is_directory(ec))
            continue;
        if (!it->is_regular_file(ec))
            throw Error(ShownPath(it->path()) + " is neither a file nor a folder");
        files.push_back({it->path().lexically_relative(folder).generic_string(), it->path()});
        // Tested during the walk, so a huge tree stops at the first file over the limit.
        if (files.size() > static_cast<std::size_t>(kMaxUpdateFiles))
            throw Error(ShownPath(folder) + " holds more than " + std::to_string(kMaxUpdateFiles)
                        + " files, more than kelpo takes in one description");
    }
    // An error ends the loop just as the last file does. It is tested before the empty list, so
    // that a failed walk is not reported as a folder without files.
    if (ec)
        throw Error(ShownPath(folder) + ": " + ec.message());
    if (files.empty())
        throw Error(ShownPath(folder) + " holds no file");
    // Directory order is unspecified; sorting makes the same folder give the same text. "a.txt"
    // comes before "a/b.txt", since "." is 0x2E and "/" is 0x2F.
    std::sort(files.begin(), files.end(), [](const FoundFile &a, const FoundFile &b) { return a.relative < b.relative; });
    return files;
}

} // namespace

std::string MakeUpdateDescription(const DescriptionRequest &request)
{
    std::string base = request.urlBase;
    if (!base.starts_with("http://") && !base.starts_with("https://"))
        throw Error("the URL base " + base + " is neither http:// nor https://");
    if (base.find_first_of(" \t\r\n\"") != std::string::npos)
        throw Error("the URL base must not hold blanks or double quotes");
    // The loop below puts a "/" before each path part, so one left here would be doubled.
    while (base.ends_with('/'))
        base.pop_back();
    if (request.target.empty() || request.version.empty())
        throw Error("the header needs the program the update is for and a version");

    const std::vector<FoundFile> files = filesOf(request.folder);
    std::vector<std::string> own{"kelpotmp", "kelponum", "kelposig", "kelpo.seq", "kelpo.seq.new"};
    std::string text = JoinCommaText({request.target, request.version}) + "\r\n";
    for (const FoundFile &file : files) {
        const auto cp932 = Cp932Path(file.relative);
        if (!cp932)
            throw Error(ShownPath(file.path) + ": its name has a character that code page 932 lacks");
        std::string destination = *cp932;
        std::replace(destination.begin(), destination.end(), '/', '\\');
        // A "/" byte never is the second half of a CP932 character, so the
        // replacement above touched separators only.
        const auto kelpoPath = destinationPath(destination);
        // The destination is turned back into a path and must equal the one it came from:
        // data/x.dat becomes data\x.dat and has to return as data/x.dat.
        if (!kelpoPath || *kelpoPath != file.relative)
            throw Error(ShownPath(file.path) + ": kelpo would not install a file of this name where it lies");
        if (namesWorkingFile(*kelpoPath, static_cast<int>(files.size()), own))
            throw Error(ShownPath(file.path) + ": the name is one of kelpo's own working files");
        std::error_code ec;
        // On failure file_size returns the largest uintmax_t, which becomes -1 here and passes the
        // size test; `ec`, read after the call, catches that case.
        if (static_cast<long long>(fs::file_size(file.path, ec)) > kMaxUpdateFileSize || ec)
            throw Error(ShownPath(file.path) + " is larger than kelpo takes (or cannot be read)");
        std::string url = base;
        // Split before encoding, because urlEncoded would write the separators as %2F.
        for (const std::string &part : SplitOn(file.relative, "/")) {
            url += '/';
            url += urlEncoded(part);
        }
        const std::string line = JoinCommaText({url, destination, fileDigestText(file.path.string())});
        if (line.size() > kMaxUpdateLineLength)
            throw Error(ShownPath(file.path) + ": its line would be longer than kelpo takes");
        text += line + "\r\n";
    }
    // Any file that could not be described has thrown by now, so the count equals the number of
    // file lines.
    text += "END," + std::to_string(files.size()) + "\r\n";
    return text;
}

} // namespace mirvel::updater
