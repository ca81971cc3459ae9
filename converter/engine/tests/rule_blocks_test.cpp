#include "converter/engine/rule_blocks.h"

#include "test_text.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using test::S;

// A file's blocks in one line: each block as "rule line:first value #area lines
// ..end line", a "*" on the blocks a run applies; then "first=" the first rule line.
std::string shapeOf(const RuleBlocks &file)
{
    std::string shape;
    for (std::size_t b = 0; b < file.blocks.size(); ++b) {
        const RuleBlock &block = file.blocks[b];
        shape += std::to_string(block.place.ruleLine) + ":" + block.ruleValues.at(0);
        for (std::size_t area : block.place.areaLines)
            shape += " #" + std::to_string(area);
        shape += " .." + std::to_string(block.endLine) + (file.applied(b) ? "*" : "") + " | ";
    }
    return shape + "first=" + std::to_string(file.firstRuleLine);
}

TEST(ReadRuleBlocksTest, LineKindsAndBlockShapes)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> lines;
        std::string shape;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"no lines", {}, "first=0", false},
        {"header only", {"h"}, "first=1", false},
        {"the header is never a rule", {"a,b,c", "// c", ""}, "first=3", false},
        {"one block is read, never applied", {"h", "r,1,2", "#,a,b"}, "1:r #2 ..3 | first=1", false},
        {"the next rule line closes a block",
         {"h", "r,1,2", "#,a,b", "s,1,2", "t,1,2"},
         "1:r #2 ..3* | 3:s ..4* | 4:t ..5 | first=1",
         true},
        {"blanks and comments anywhere, an area line after them still belongs",
         {"h", "  // mark", "", "r,1,2", " \t", "  // inside", " #B,a,b", "s"},
         "3:r #6 ..7* | 7:s ..8 | first=3",
         true},
        {"a \"#\" line before the first block opens one",
         {"h", "#B,x,y", "#,a,b", "r"},
         "1:#B #2 ..3* | 3:r ..4 | first=1",
         true},
        {"\"//\" only after blanks is a comment; \"/\" or a full-width space opens a block",
         {"h", "/ x", S("\u3000"), " //#"},
         // (comma text also splits at a blank: "/ x" is "/" and "x")
         "1:/ ..2* | 2:" + S("\u3000") + " ..4 | first=1",
         true},
    };
    for (const Case &c : cases) {
        const RuleBlocks file = ReadRuleBlocks(c.lines);
        EXPECT_EQ(shapeOf(file), c.shape) << c.name;
        EXPECT_EQ(file.hasAppliedBlock(), c.applies) << c.name;
        EXPECT_EQ(file.lineCount, c.lines.size()) << c.name;
    }
}

TEST(ReadRuleBlocksTest, ValuesAndAreaLinesAsWritten)
{
    const RuleBlocks file = ReadRuleBlocks(S({"h", "某県,甲郡,\"乙,町\",,丙市", " #C, 字 ,新", "#,\"\",X", "end"}));
    ASSERT_EQ(file.blocks.size(), 2u);
    // The rule line split as comma text, empty values kept; area lines raw.
    EXPECT_EQ(file.blocks[0].ruleValues, S({"某県", "甲郡", "乙,町", "", "丙市"}));
    EXPECT_EQ(file.blocks[0].areaLines, S({" #C, 字 ,新", "#,\"\",X"}));
    EXPECT_EQ(file.blocks[0].place.areaLines, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(file.blocks[1].ruleValues, (std::vector<std::string>{"end"}));
    EXPECT_TRUE(file.blocks[1].areaLines.empty());
}

} // namespace
} // namespace mirvel
