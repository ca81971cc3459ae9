#pragma once
// The numbered download files of one update run (1, 2, ... in the program
// directory) and the record of them that tells a leftover of a run that never
// ended from a user's file of the same name.
//
// The record, `kelponum` beside the program (the program's path with its
// extension replaced by "num"): the numbers of the files a run is about to
// make or has made, in decimal, one per line ending in LF. A number is written
// before its file is made; the record goes when the run has removed its files,
// so it outlives only a run that was killed.

#include <optional>
#include <string>
#include <vector>

namespace mirvel::updater {

class NumberedFiles
{
public:
    // `programDir` with its trailing "/".
    NumberedFiles(std::string programDir, std::string recordPath);

    std::string path(int number) const { return m_programDir + std::to_string(number); }

    // Removes the files that the record of an earlier run names, then the
    // record. Files it cannot remove stay in the record.
    void removeLeftovers();

    // The first of `numbers` whose file exists (after removeLeftovers: a file
    // that is not ours), or nothing.
    std::optional<int> firstTaken(const std::vector<int> &numbers) const;

    // Writes `number` to the record before its file is made; why it could
    // not (CP932), or nothing.
    std::optional<std::string> willMake(int number);

    // Removes exactly the files in the record: this run's, and leftovers that
    // could not be removed before. Then the record goes, or keeps what could
    // not be removed. A missing file is no error.
    void removeRecorded();

private:
    std::string m_programDir;
    std::string m_recordPath;
    std::vector<int> m_recorded; // the numbers in the record

};

} // namespace mirvel::updater
