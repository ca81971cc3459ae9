#pragma once
// The format check of a conversion data file, for whoever produces one
// (`mirvel cvdata check`, and the builder before it writes): the lines read as
// a run reads them, with the run's own readers, so that what stops a run is
// said beforehand, with its line.

#include <optional>
#include <string>
#include <vector>

namespace mirvel {

struct DataFileFinding
{
    std::size_t line; // as an editor counts: the header is line 1
    bool stopsRun;    // or is otherwise an error of the data
    std::string text; // UTF-8
};

// What a run would stop at or be surprised by: a header that another key
// garbled, rule lines too short to read or to apply, dates that are none,
// area lines too short for what they do, a last block that is never applied,
// a file without a rule block that a run applies.
std::vector<DataFileFinding> CheckConversionLines(const std::vector<std::string> &lines);

// How the file ends as its mark says (conversion_data.h): an error when a
// marked file was cut short, a warning that the end cannot be checked when it
// has no mark, nothing when it ends as marked.
std::optional<DataFileFinding> CheckMarkedEnd(const std::vector<std::string> &lines);

} // namespace mirvel
