// Today's postal list as a second opinion on a converted address: which
// areas it knows for a municipality, which of its forms a merger gave an
// area that the rules could not know, and its file, refused when damaged.

#include "converter/engine/postal_towns.h"

#include "common/sjis.h"
#include "common/tests/test_directory.h"
#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace mirvel {
namespace {

AddressLines lines(std::string_view l1, std::string_view l2 = "", std::string_view l3 = "")
{
    return {ToCp932(l1), ToCp932(l2), ToCp932(l3)};
}

// Prefecture, municipality, town, in UTF-8.
template<std::size_t N>
std::vector<PostalTownEntry> Entries(const char *const (&rows)[N][3])
{
    std::vector<PostalTownEntry> out;
    for (const auto &r : rows)
        out.push_back({ToCp932(r[0]), ToCp932(r[1]), ToCp932(r[2])});
    return out;
}

std::vector<PostalTownEntry> towns()
{
    const char *rows[][3] = {
        {"愛知県", "豊田市", "小渡町"},           {"愛知県", "豊田市", "稲武町"},
        {"愛知県", "豊田市", "トヨタ町"},         {"栃木県", "栃木市", "岩舟町鷲巣"},
        {"栃木県", "栃木市", "万町"},             {"新潟県", "新潟市江南区", "亀田早通"},
        {"新潟県", "新潟市北区", "松浜"},         {"北海道", "虻田郡洞爺湖町", "洞爺町"},
        {"長野県", "下伊那郡根羽村", ""},         {"三重県", "名張市", "すずらん台東１番町"},
    };
    return Entries(rows);
}

// With towns whose old forms a person or a rule still writes.
std::vector<PostalTownEntry> townsAndForms()
{
    const char *rows[][3] = {
        {"岩手県", "盛岡市", "渋民"},             {"岩手県", "盛岡市", "玉山"},
        {"岩手県", "盛岡市", "玉山区渋民"},       {"岩手県", "盛岡市", "玉山永井"},
        {"宮崎県", "宮崎市", "清武町木原"},       {"埼玉県", "白岡市", "下大崎"},
        {"埼玉県", "鶴ヶ島市", "三ツ木"},         {"埼玉県", "鶴ヶ島市", "大字三ツ木"},
        {"石川県", "羽咋郡宝達志水町", "今浜"},   {"北海道", "標津郡中標津町", "東２３条北"},
        {"秋田県", "秋田市", "下北手柳館"},       {"岩手県", "奥州市", "水沢卸町"},
        {"栃木県", "栃木市", "大平町富田"},       {"栃木県", "栃木市", "藤岡町富田"},
        {"静岡県", "浜松市中央区", "富吉町"},     {"静岡県", "浜松市浜名区", "堀谷"},
    };
    return Entries(rows);
}

TEST(PostalTownsTest, JudgesTheAreaThatFollowsTheMunicipality)
{
    std::vector<PostalTownEntry> entries = towns();
    for (PostalTownEntry &e : townsAndForms())
        entries.push_back(std::move(e));
    const PostalTowns postal = PostalTowns::FromEntries(entries);
    using Kind = PostalVerdict::Kind;
    struct Case
    {
        const char *name;
        AddressLines address;
        const char *prefecture; // of the rule, for an address without one
        Kind kind;
        std::vector<AddressLines> forms;
    };
    const Case cases[] = {
        {"known, with its house number", lines("愛知県豊田市", "小渡町１２３"), "愛知県", Kind::Known, {}},
        {"known, without the prefecture", lines("豊田市小渡町１２３"), "愛知県", Kind::Known, {}},
        {"known, a blank after the municipality", lines("愛知県豊田市　トヨタ町１"), "愛知県", Kind::Known, {}},
        {"known, an area with a digit", lines("三重県名張市すずらん台東１番町２"), "三重県", Kind::Known, {}},
        {"known, the county left out", lines("北海道洞爺湖町洞爺町１"), "北海道", Kind::Known, {}},
        {"known, a city written without its ward", lines("新潟県新潟市亀田早通３"), "新潟県", Kind::Known, {}},
        {"known, an old town's areas behind it", lines("愛知県豊田市稲武町黒田１"), "愛知県", Kind::Known, {}},
        {"known, with and without the 大字 the list writes both ways", lines("埼玉県鶴ヶ島市大字三ツ木１"), "埼玉県",
         Kind::Known, {}},
        {"known, a town of an old town's name written with its 区", lines("岩手県盛岡市玉山区渋民１"), "岩手県",
         Kind::Known, {}},
        // The list writes no 大字 there: a rule's address takes the list's form.
        {"大字 in front", lines("愛知県豊田市大字稲武町５"), "愛知県", Kind::Designator, {lines("愛知県豊田市稲武町５")}},
        {"大字 in front, the list dropped it", lines("埼玉県白岡市大字下大崎１"), "埼玉県", Kind::Designator,
         {lines("埼玉県白岡市下大崎１")}},
        {"大字 behind the old town's name", lines("栃木県栃木市岩舟町大字鷲巣１"), "栃木県", Kind::Designator,
         {lines("栃木県栃木市岩舟町鷲巣１")}},
        {"大字 behind the old town's name, on the second line", lines("宮崎県宮崎市", "清武町大字木原５２００"), "宮崎県",
         Kind::Designator, {lines("宮崎県宮崎市", "清武町木原５２００")}},
        // 旭町大字小渡 became 豊田市小渡町: the rule keeps 小渡, today's list adds 町.
        {"町 added", lines("愛知県豊田市", "大字小渡１２３"), "愛知県", Kind::OtherForm, {lines("愛知県豊田市", "小渡町１２３")}},
        {"町 added, the area ending its line", lines("愛知県豊田市大字小渡", "１２３"), "愛知県", Kind::OtherForm,
         {lines("愛知県豊田市小渡町", "１２３")}},
        {"町 added, nothing behind the area", lines("愛知県豊田市大字小渡"), "愛知県", Kind::OtherForm,
         {lines("愛知県豊田市小渡町")}},
        {"the old town's name in front", lines("栃木県栃木市鷲巣８８"), "栃木県", Kind::OtherForm,
         {lines("栃木県栃木市岩舟町鷲巣８８")}},
        {"an old town's name in front, two old towns", lines("栃木県栃木市富田８８"), "栃木県", Kind::UnknownArea,
         {lines("栃木県栃木市大平町富田８８"), lines("栃木県栃木市藤岡町富田８８")}},
        // 玉山村 became 盛岡市玉山区, and the 区 went later: the list writes
        // 渋民, and 玉山区渋民 only for an office that kept it.
        {"the old town's name dropped", lines("岩手県盛岡市玉山渋民１２３"), "岩手県", Kind::OtherForm,
         {lines("岩手県盛岡市渋民１２３")}},
        {"the old town's 区 dropped", lines("岩手県奥州市水沢区卸町１"), "岩手県", Kind::OtherForm,
         {lines("岩手県奥州市水沢卸町１")}},
        {"an old form of a character", lines("秋田県秋田市下北手柳舘１"), "秋田県", Kind::OtherForm,
         {lines("秋田県秋田市下北手柳館１")}},
        {"numerals", lines("北海道中標津町東二十三条北１"), "北海道", Kind::OtherForm, {lines("北海道中標津町東２３条北１")}},
        {"a municipality in an old form of its characters", lines("埼玉県鶴ケ島市三ツ木１"), "埼玉県", Kind::OtherForm,
         {lines("埼玉県鶴ヶ島市三ツ木１")}},
        {"a municipality in an old form, with its county", lines("石川県羽咋郡宝逹志水町今浜１"), "石川県",
         Kind::OtherForm, {lines("石川県羽咋郡宝達志水町今浜１")}},
        {"a municipality and its area in old forms", lines("石川県宝逹志水町", "大字今浜１"), "石川県", Kind::OtherForm,
         {lines("石川県宝達志水町", "今浜１")}},
        // A ward of old behind a city written without its ward: no old town's
        // name to drop (浜松市中区 became 中央区, not 浜松市 alone).
        {"an old ward", lines("静岡県浜松市中区富吉町１"), "静岡県", Kind::UnknownArea, {}},
        {"nothing like it", lines("愛知県豊田市あいう町１"), "愛知県", Kind::UnknownArea, {}},
        {"a name that only begins like a town", lines("新潟県新潟市北区松浜東１"), "新潟県", Kind::UnknownArea, {}},
        {"the area broken over two lines", lines("愛知県豊田市大字小", "渡１２３"), "愛知県", Kind::UnknownArea, {}},
        {"a house number right behind the municipality", lines("愛知県豊田市１２３"), "愛知県", Kind::Unjudged, {}},
        {"a municipality without areas", lines("長野県下伊那郡根羽村１２３"), "長野県", Kind::Unjudged, {}},
        {"a municipality the list lacks (a chain's first step)", lines("愛知県東加茂郡稲武町１"), "愛知県",
         Kind::UnknownPlace, {}},
        {"a prefecture the list lacks", lines("沖縄県那覇市１"), "沖縄県", Kind::Unjudged, {}},
        {"the prefecture alone", lines("愛知県"), "愛知県", Kind::Unjudged, {}},
    };
    for (const Case &c : cases) {
        const PostalVerdict v = postal.judge(c.address, ToCp932(c.prefecture));
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.forms, c.forms) << c.name;
    }
}

// A municipality's lookups are made when an address first needs them: the
// answers are the same whatever was asked before, whichever municipalities of
// a place were looked at already, and when a municipality's towns come apart
// in the entries.
TEST(PostalTownsTest, AnswersDoNotDependOnWhatWasAskedBefore)
{
    const char *rows[][3] = {
        {"新潟県", "新潟市北区", "松浜町"},     {"新潟県", "新潟市北区", "太夫浜"},
        {"新潟県", "新潟市江南区", "亀田早通"}, {"新潟県", "新潟市江南区", "横越町松浜"},
        {"栃木県", "栃木市", "岩舟町鷲巣"},     {"栃木県", "栃木市", "万町"},
    };
    std::vector<PostalTownEntry> together = Entries(rows);
    // 太夫浜 of 新潟市北区 after 栃木市's towns.
    std::vector<PostalTownEntry> apart = together;
    std::rotate(apart.begin() + 1, apart.begin() + 2, apart.end());

    using Kind = PostalVerdict::Kind;
    struct Case
    {
        const char *address;
        Kind kind;
        std::vector<const char *> forms;
        std::vector<const char *> names; // nameEnds, as the address up to each end
    };
    // 新潟市 without its ward is a place of both wards; 松浜 written bare is a
    // town of each of them in another form.
    const Case cases[] = {
        {"新潟県新潟市北区松浜町１", Kind::Known, {}, {"新潟県", "新潟県新潟市", "新潟県新潟市北区", "新潟県新潟市北区松浜町"}},
        // 町 added is nearer than an old town's name in front.
        {"新潟県新潟市松浜１", Kind::OtherForm, {"新潟県新潟市松浜町１"}, {"新潟県", "新潟県新潟市"}},
        {"新潟県新潟市江南区亀田早通３", Kind::Known, {}, {"新潟県", "新潟県新潟市", "新潟県新潟市江南区", "新潟県新潟市江南区亀田早通"}},
        {"新潟県新潟市太夫浜２", Kind::Known, {}, {"新潟県", "新潟県新潟市", "新潟県新潟市太夫浜"}},
        {"新潟県新潟市江南区松浜１", Kind::OtherForm, {"新潟県新潟市江南区横越町松浜１"}, {"新潟県", "新潟県新潟市", "新潟県新潟市江南区"}},
        {"栃木県栃木市鷲巣８８", Kind::OtherForm, {"栃木県栃木市岩舟町鷲巣８８"}, {"栃木県", "栃木県栃木市"}},
        {"栃木県栃木市万町１", Kind::Known, {}, {"栃木県", "栃木県栃木市", "栃木県栃木市万町"}},
    };
    auto expectAnswers = [](const PostalTowns &postal, const Case &c, const std::string &when) {
        const PostalVerdict v = postal.judge(lines(c.address), "");
        EXPECT_EQ(v.kind, c.kind) << c.address << when;
        std::vector<AddressLines> forms;
        for (const char *f : c.forms)
            forms.push_back(lines(f));
        EXPECT_EQ(v.forms, forms) << c.address << when;
        std::vector<std::size_t> ends;
        for (const char *n : c.names)
            ends.push_back(ToCp932(n).size());
        EXPECT_EQ(postal.nameEnds(ToCp932(c.address)), ends) << c.address << when;
    };
    const std::size_t n = std::size(cases);
    for (const auto *entries : {&together, &apart}) {
        const std::string list = entries == &apart ? ", a ward's towns apart" : "";
        for (const bool backwards : {false, true}) {
            const PostalTowns postal = PostalTowns::FromEntries(*entries);
            for (std::size_t i = 0; i < n; ++i)
                expectAnswers(postal, cases[backwards ? n - 1 - i : i], (backwards ? ", asked backwards" : ", asked in order") + list);
        }
        for (const Case &c : cases)
            expectAnswers(PostalTowns::FromEntries(*entries), c, ", asked first" + list);
    }
}

TEST(PostalTownsTest, FileKeepsEveryTownAndRefusesADamagedOne)
{
    const test::TestDirectory dir("postal_towns_file");
    const auto file = dir.path() / "postal_towns.dat";
    std::ostringstream written;
    PostalTowns::Write(written, towns(), "a test list");
    {
        std::ofstream out(file, std::ios::binary);
        out << written.str();
    }
    const PostalTowns read = PostalTowns::Read(file);
    EXPECT_EQ(read.townCount(), 9u);
    EXPECT_EQ(read.judge(lines("栃木県栃木市岩舟町鷲巣１"), "").kind, PostalVerdict::Kind::Known);
    EXPECT_EQ(read.judge(lines("愛知県豊田市トヨタ町１"), "").kind, PostalVerdict::Kind::Known);

    const std::string text = written.str();
    const std::size_t endLine = text.rfind("END\t");
    struct Case
    {
        const char *name;
        std::string text;
        const char *reason;
    };
    const Case cases[] = {
        {"cut before its END line", text.substr(0, endLine), "cut short"},
        {"cut inside a town", text.substr(0, endLine - 3), "cut short"},
        {"a wrong count", text.substr(0, endLine) + "END\t8\r\n", "counts 8"},
        {"not the list", "P\tx\r\n", "not a postal town list"},
        {"a town that shares more than there is", text.substr(0, endLine) + "99\tx\r\nEND\t10\r\n", "does not follow"},
        // Damage that keeps the file's shape: a shared count that splits the
        // first character of the town before it (すずらん台東１番町: its lead
        // byte, then a digit), a town that ends in half a character.
        {"a shared count inside a character", text.substr(0, endLine) + "1\t1\r\nEND\t10\r\n",
         "does not read as whole characters"},
        {"a town ending in half a character", text.substr(0, endLine) + "0\t\x82\r\nEND\t10\r\n",
         "does not read as whole characters"},
    };
    // Those two name the line: the one after the last town.
    const std::string damagedLine =
        "(" + std::to_string(std::count(text.begin(), text.begin() + endLine, '\n') + 1) + ToCp932(" 行目)");
    for (const Case &c : cases) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        try {
            PostalTowns::Read(file);
            ADD_FAILURE() << c.name << ": read";
        } catch (const Error &e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("postal_towns.dat"), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
            if (std::string_view(c.reason).starts_with("does not read")) {
                EXPECT_NE(message.find(damagedLine), std::string::npos) << c.name << ": " << message;
            }
        }
    }
    // A file far larger than the list (a wrong file chosen) is not read into memory.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << std::string(17 << 20, 'x');
    }
    EXPECT_THROW(PostalTowns::Read(file), FileReadError);
}

} // namespace
} // namespace mirvel
