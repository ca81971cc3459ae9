#pragma once
// The rule blocks of a conversion data file, read once for everyone who walks
// them: the run, the ambiguity table, the format check and the builder.
//
// Line 0 is the header and is not read. After it, lines are taken by their
// trimmed text (ClassifyLine): blank lines and "//" comments are passed over
// wherever they stand; a rule line opens a block; a line beginning with "#"
// is an area line of the open block, and a rule line like any other before
// the first block. The next rule line closes a block, so the last block of a
// file is closed by nothing: a run reads it and never applies it.

#include "rules.h"

#include <string>
#include <vector>

namespace mirvel {

// Where a block's lines stand in the file (numbered from 0), for messages.
struct BlockPlace
{
    std::size_t ruleLine = 0;
    std::vector<std::size_t> areaLines;
};

struct RuleBlock
{
    std::vector<std::string> ruleValues; // the rule line split as comma text
    std::vector<std::string> areaLines;  // raw, in file order (split when applied)
    BlockPlace place;
    // One past the block's last line: the next rule line, or the line count.
    std::size_t endLine = 0;
};

struct RuleBlocks
{
    std::vector<RuleBlock> blocks; // in file order
    std::size_t lineCount = 0;     // of the whole file, the header included
    // The first rule line, or lineCount when the file has none.
    std::size_t firstRuleLine = 0;

    // Whether a run applies block `index`: every block but the last is closed
    // by the rule line that follows it.
    bool applied(std::size_t index) const { return index + 1 < blocks.size(); }
    // Whether a run applies any block at all (two rule lines or more).
    bool hasAppliedBlock() const { return blocks.size() >= 2; }
};

RuleBlocks ReadRuleBlocks(const std::vector<std::string> &lines);

} // namespace mirvel
