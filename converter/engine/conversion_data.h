#pragma once
// The conversion data file "data/CV_data.dat" beside the programs: Shift-JIS
// text, every byte combined by exclusive-or with one key byte (DataFileKey).
// The text ends at the end of the file or at the first byte that unscrambles
// to 0. Line 0 is the header; its second value is the data version.
//
// Nothing is cached: every call reads the file afresh.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

// A conversion data file is some 100 KB; a file beyond this size is refused
// rather than read into memory.
constexpr std::size_t MaxConversionDataBytes = 64u << 20;

// programDir/data/CV_data.dat
std::filesystem::path ConversionDataPath(const std::filesystem::path &programDir);

// Exclusive-or of every byte with `key`; the same call scrambles and unscrambles.
void ScrambleInPlace(std::string &bytes, std::uint8_t key);

// The plain text of scrambled `bytes`: unscrambled and cut at the first 0.
std::string UnscrambleText(std::string bytes, std::uint8_t key);

// The lines of a conversion data file. Raises "ファイル %s は開けません" with
// the full path when the file cannot be opened or read, the reason with the
// path when it is no regular file (a folder, a pipe, a device), and
// "ファイル %s は変換データとしては大きすぎます" when it is larger than
// MaxConversionDataBytes. A file that begins with a UTF-8 byte order mark,
// before or after unscrambling, is no Shift-JIS text: every reader refuses it
// with the path.
std::vector<std::string> ReadConversionLines(const std::filesystem::path &file, std::uint8_t key);
// The program's own file, with the DataFileKey setting.
std::vector<std::string> ReadConversionLines();

// The mark of a whole file. The data files this project makes say, in a
// comment line before their first rule line, which line they end with:
//
//   //!ends-with END,END,END
//
// (older readers pass over it as a comment). A copy stopped by a full disk or
// an unzip that ended early leaves a file that reads as a smaller one; with
// the mark it no longer ends as it says and is refused before any rule runs.
// The closing line is compared with blanks (codes 1 to 32) trimmed at both
// ends; blank lines after it are allowed, nothing else is. A file without the
// mark (made elsewhere) is read as it is: its end cannot be checked.
inline constexpr std::string_view kDataFileEndMark = "//!ends-with ";
// The mark line for a file that ends with `closingLine`.
std::string DataFileEndMarkLine(std::string_view closingLine);

enum class DataFileEnd {
    Unmarked, // no mark: made elsewhere, its end unknown
    AsMarked, // ends with the line its mark names
    Cut,      // marked, and ends otherwise: cut short
};

struct DataFileEndCheck
{
    DataFileEnd end = DataFileEnd::Unmarked;
    std::size_t markLine = 0;  // numbered from 0
    std::string closing;       // the line the mark names (CP932)
    std::size_t lastLine = 0;  // the last line that is not blank, numbered from 0
    std::string last;          // its text, trimmed (CP932)
};

DataFileEndCheck CheckDataFileEnd(const std::vector<std::string> &lines);

// Raises, naming `file`, when the lines of a marked file do not end as its
// mark says: "変換データファイル「…」は途中で切れています…" (CP932).
void RequireWholeDataFile(const std::vector<std::string> &lines, const std::filesystem::path &file);

// Whether the lines hold a rule block that a run applies (a rule line followed
// by another one): an empty file or one without rules converts nothing.
bool HasAppliedRuleBlock(const std::vector<std::string> &lines);
// Raises, naming `file`, when the lines hold no rule block that a run
// applies (an empty file, one cut in its header): a run of it would convert
// nothing and look like one that found nothing to convert.
void RequireAppliedRuleBlock(const std::vector<std::string> &lines, const std::filesystem::path &file);

// The data version (value 1 of the header), or "情報が取得できません" when the
// file has no header or the header has fewer than two values. Raises as
// ReadConversionLines does.
std::string ReadDataVersion(const std::filesystem::path &file, std::uint8_t key);
std::string ReadDataVersion();

} // namespace mirvel
