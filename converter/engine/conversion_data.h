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
// the full path when the file cannot be opened or read, and
// "ファイル %s は変換データとしては大きすぎます" when it is larger than
// MaxConversionDataBytes.
std::vector<std::string> ReadConversionLines(const std::filesystem::path &file, std::uint8_t key);
// The program's own file, with the DataFileKey setting.
std::vector<std::string> ReadConversionLines();

// Whether the lines hold a rule block that a run applies (a rule line followed
// by another one): an empty file or one without rules converts nothing.
bool HasAppliedRuleBlock(const std::vector<std::string> &lines);

// The data version (value 1 of the header), or "情報が取得できません" when the
// file has no header or the header has fewer than two values. Raises as
// ReadConversionLines does.
std::string ReadDataVersion(const std::filesystem::path &file, std::uint8_t key);
std::string ReadDataVersion();

} // namespace mirvel
