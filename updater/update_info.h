#pragma once
// The update description and the names kelpo derives from its own path.
// Everything here works on the CP932 bytes as they stand in the files; nothing
// is converted except where a name becomes a path of this file system.
//
// Update description, one line per entry, each split by SplitCommaText:
//   line 1      target,anything[,...]          the target is the file name of
//                                              the program the update is for
//   line 1 + i  Url,Destination,Digest[,...]   file line i (i = 1 ... N); a line
//                                              of fewer than three fields names
//                                              no file but keeps its number
//   (last)      END,COUNT                      the end mark: COUNT is the
//                                              number of file lines above it
// Destination is relative to the program directory ("\" or "/" between
// directories); Digest is the MD5 of the file as 32 lower-case hex digits, or
// empty ("") for a file not to be checked.
//
// A description is complete or invalid; kelpo downloads nothing from one that
// breaks any of these (CheckUpdateDescription, MisplacedNul):
//   - a NUL byte ends the text only when nothing but NUL bytes follows it;
//   - a file line is blank (passed over, keeping its number) or has all three
//     fields, with its double quotes closed, no control byte in its URL or
//     Destination, and a Digest that is empty or 32 characters long (a blank
//     outside double quotes ends a field, so a URL or Destination with one
//     moves the fields after it: that is the reason given then);
//   - the end mark is there, it is the last line that is not blank, and
//     COUNT equals the file lines above it that are not blank. It tells a
//     description cut between two lines from a whole one; it is required of
//     every description, signed or not (one signed whole and cut on the way
//     also fails its signature). kelpo of earlier versions passes the mark
//     over as a line of two fields.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::updater {

// `path` with the extension after its last "." replaced by `extension` (given
// with its dot, or without one as in "tmp"); a name without a dot gets the
// extension appended. Directory separators are "\", "/" and ":".
std::string changeExtension(std::string_view path, std::string_view extension);

// What follows the last "\", "/" or ":" of a CP932 path. A 0x5C that is the
// trail byte of a double-byte character is no separator.
std::string_view fileNamePart(std::string_view path);

// True when the two names are equal with the single-byte letters A to Z folded
// to lower case; double-byte characters (full-width letters included) must be
// equal byte for byte.
bool sameUpdateTarget(std::string_view a, std::string_view b);

// The lines of a text file: a NUL byte ends the text, a line ends at CR LF, a
// lone CR or a lone LF.
std::vector<std::string> readLines(std::string_view text);

// The update target named by the header, or nothing when the header has fewer
// than two fields.
std::optional<std::string> updateTargetOf(std::string_view headerLine);

struct UpdateFileEntry
{
    std::string Url;
    std::string Destination;
    std::string Digest;
};

// A file line's entry, or nothing when the line has fewer than three fields.
std::optional<UpdateFileEntry> fileEntryOf(std::string_view line);

// A CP932 path of the settings or update files as a path of this file system:
// "\" between directories becomes "/", the text becomes UTF-8 (bytes that do
// not decode become U+FFFD).
std::string localPathOf(std::string_view cp932Path);

// The Destination as a relative path of this file system (UTF-8, "/" between
// directories), or nothing when it could leave the program directory or names
// no file: empty, a leading "\" or "/", a ":" anywhere (drives, streams), a
// ".." component (or one of dots and blanks only, which Windows would read as
// ".." or as nothing), a trailing separator, or bytes that are not CP932 text.
// Dots and blanks at the end of a component are dropped, as Windows drops
// them: "data.\CV_data.dat." is "data/CV_data.dat".
std::optional<std::string> destinationPath(std::string_view destination);

// True when a Destination's path (as destinationPath gives it) names one of
// the run's own working files in the program directory: the numbered files
// 1 ... count or one of `ownFiles` (the update information file, the record
// of numbered files). Installing over one of them would change a file that is
// still to be installed from, or read.
bool namesWorkingFile(std::string_view path, int count, const std::vector<std::string> &ownFiles);

// Limits on an update description from outside. It is refused as invalid when
// it breaks one; they leave room for any real update many times over.
constexpr std::size_t kMaxUpdateInfoSize = 1024 * 1024; // bytes of the whole description
constexpr std::size_t kMaxUpdateLineLength = 4096;      // bytes of one line
constexpr int kMaxUpdateFiles = 10000;                  // lines after the header
// A listed file larger than this is refused as it arrives: a server cannot
// fill the disk.
constexpr long long kMaxUpdateFileSize = 4LL * 1024 * 1024 * 1024;

// The 1-based line of a NUL byte that something other than NUL bytes
// follows: text after it would be lost without a word.
std::optional<std::size_t> MisplacedNul(std::string_view text);

struct DescriptionCheck
{
    int fileLines = 0;                  // N: the lines after the header, the end mark and what follows it not counted
    std::optional<std::string> problem; // why the description is invalid, naming the line (CP932)
};

// Whether the file lines of a description (its lines, header first) are
// complete, as the format's comment above says.
DescriptionCheck CheckUpdateDescription(const std::vector<std::string> &lines);

// Which limit the lines of a description break, as a line for the log (CP932),
// or nothing when they keep them all. The size is the client's to limit.
std::optional<std::string> updateInfoOverLimit(const std::vector<std::string> &lines);

} // namespace mirvel::updater
