/*
 * Groups the lines of a data file into blocks in one forward pass: a rule line ends the open block
 * and opens its own, and area lines join the block opened last.
 */
#include "rule_blocks.h"

#include "common/comma_text.h"

namespace mirvel {

RuleBlocks ReadRuleBlocks(const std::vector<std::string> &lines)
{
    RuleBlocks result;
    result.lineCount = lines.size();
    result.firstRuleLine = lines.size();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A "#" line counts as Area only once a block is open, so back() below has a block to
        // return.
        switch (ClassifyLine(lines[i], !result.blocks.empty())) {
        case LineKind::Comment:
        case LineKind::Blank:
            break;
        case LineKind::Area:
            result.blocks.back().areaLines.push_back(lines[i]);
            result.blocks.back().place.areaLines.push_back(i);
            break;
        case LineKind::Rule:
            if (result.blocks.empty())
                result.firstRuleLine = i;
            else
                result.blocks.back().endLine = i;
            RuleBlock &block = result.blocks.emplace_back();
            block.ruleValues = SplitCommaText(lines[i]);
            block.place.ruleLine = i;
            break;
        }
    }
    // No rule line follows the last block, so the line count ends it.
    if (!result.blocks.empty())
        result.blocks.back().endLine = lines.size();
    return result;
}

} // namespace mirvel
