#include "converter/engine/address_index.h"

#include "common/sjis.h"
#include "test_text.h"

#include <gtest/gtest.h>

#include <random>

namespace mirvel {
namespace {

using test::S;

std::vector<std::size_t> bruteForce(const AddressIndex &index, std::string_view pref, std::string_view town)
{
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < index.size(); ++r)
        if ((pref.empty() || ContainsOnBoundary(index.joined(r), pref))
            && (town.empty() || ContainsOnBoundary(index.joined(r), town)))
            rows.push_back(r);
    return rows;
}

TEST(AddressIndexTest, FindsWhatAFullScanFinds)
{
    AddressIndex index;
    for (auto t : {"某県甲郡乙町", "甲郡乙町", "某県丙市", "", "乙町乙町"})
        index.add(S(t));
    EXPECT_EQ(index.find(S("某県"), S("乙町")), (std::vector<std::size_t>{0}));
    EXPECT_EQ(index.find("", S("乙町")), (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_EQ(index.find("", ""), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(index.find(S("無県"), "").empty());
    EXPECT_FALSE(index.anyMatch("", S("丁町")));
    EXPECT_TRUE(index.anyMatch(S("某県"), ""));

    // Updates: old postings no longer match, new ones do, in row order.
    index.update(0, S("某県丙市乙町"));
    index.update(2, S("某県丁町"));
    EXPECT_EQ(index.find(S("某県"), S("丙市")), (std::vector<std::size_t>{0}));
    EXPECT_EQ(index.find(S("某県"), S("丁町")), (std::vector<std::size_t>{2}));
    EXPECT_EQ(index.find("", S("甲郡")), (std::vector<std::size_t>{1}));
}

// The texts are kept in blocks: a text longer than a block, empty texts, and
// enough rows to fill several blocks keep their bytes, and a text returned
// before an update of its row stays as it was.
TEST(AddressIndexTest, KeepsEveryTextAndTheTextsBeforeAnUpdate)
{
    AddressIndex index;
    std::vector<std::string> texts{"", std::string(3u << 20, 'x'), ""};
    for (int i = 0; i < 60000; ++i)
        texts.push_back(S("某県乙町") + std::to_string(i));
    for (const std::string &t : texts)
        index.add(t);
    std::vector<std::string_view> before;
    for (std::size_t r = 0; r < index.size(); ++r)
        before.push_back(index.joined(r));
    for (std::size_t r = 0; r < index.size(); r += 7)
        index.update(r, S("丙市") + std::to_string(r));
    for (std::size_t r = 0; r < index.size(); ++r) {
        ASSERT_EQ(before[r], texts[r]) << r;
        ASSERT_EQ(index.joined(r), r % 7 ? texts[r] : S("丙市") + std::to_string(r)) << r;
    }
    EXPECT_EQ(index.find(S("丙市"), "").size(), (texts.size() + 6) / 7);
}

TEST(AddressIndexTest, RandomBytesAgreeWithFullScan)
{
    // Bytes drawn from a small alphabet of lead, trail and ASCII bytes make
    // straddling matches, dangling lead bytes and 0x5C trail bytes common.
    const unsigned char alphabet[] = {0x41, 0x5C, 0x81, 0x88, 0x8D, 0xE0, 0xFB, 0xFC, 0x62, 0x40};
    std::mt19937 rng(12345);
    auto text = [&](std::size_t maxLen) {
        std::string s(rng() % (maxLen + 1), ' ');
        for (char &c : s)
            c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        return s;
    };
    AddressIndex index;
    for (int i = 0; i < 300; ++i)
        index.add(text(12));
    for (int q = 0; q < 2000; ++q) {
        if (q % 50 == 0)
            index.update(rng() % index.size(), text(12));
        const std::string pref = q % 3 ? text(3) : "";
        const std::string town = text(4);
        ASSERT_EQ(index.find(pref, town), bruteForce(index, pref, town)) << q;
    }
}

} // namespace
} // namespace mirvel
