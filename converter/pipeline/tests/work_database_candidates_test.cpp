// The run's searches answered from its in-memory copy of the rows against the
// same searches of the work database, on rows with odd bytes, dangling lead
// bytes and new addresses stored meanwhile.

#include "converter/pipeline/work_database_candidates.h"

#include "common/sjis.h"
#include "converter/engine/unattended_host.h"
#include "converter/workdb/tests/test_support.h"
#include "recording_window.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>

namespace mirvel {
namespace {

using Found = std::vector<std::array<std::string, 5>>;

Found columns(const std::vector<CandidateRow> &rows)
{
    Found out;
    for (const CandidateRow &r : rows)
        out.push_back({r.custCode, r.name, r.city, r.town, r.address});
    return out;
}

TEST(WorkDatabaseCandidatesTest, AnswersEverySearchAsTheWorkDatabase)
{
    test::DatabaseCopy copy;
    WorkDatabase db;
    db.setDatabaseFile(copy.file());
    db.setServer("");
    test::RecordingWindow log;
    UnattendedAnalysisHost host(log);
    RunTimes times;
    WorkDatabaseCandidates candidates(db, host, times);

    // NAME, CITY, TOWN, ADDRESS; the CUSTCODE is the position. "\x81" and
    // "\x9F" at the end are lead bytes without their second half: the work
    // database stores the text without them.
    const std::vector<std::array<std::string, 4>> records{
        {ToCp932("山田"), ToCp932("福岡県糟屋郡"), ToCp932("宇美町宇美"), "1-1"},
        {ToCp932("佐藤") + "\x81", ToCp932("糟屋郡"), ToCp932("宇美町") + "\x9F", ""},
        {"n", ToCp932("福岡県福岡市"), ToCp932("中央区天神"), ""},
        {"n", ToCp932("熊本県"), ToCp932("宇美町"), ""},
        {ToCp932("髙橋"), ToCp932("福岡県糟屋郡"), ToCp932("宇美町") + "\xF0\x40", "\xFB\xFC"},
        {"n", ToCp932("福岡県") + "\xF0\x40", "\xFB\xFC" + ToCp932("宇美町"), ""},
        {"n", "100%", "off", ""},
        {"n", ToCp932("アン"), "", ""},
        {"", "", "", ""},
        {"n", ToCp932("福岡県糟屋郡"), ToCp932("宇美町"), ToCp932("１０") + "\x81"},
    };
    db.Connect();
    db.StartTransaction();
    db.ClearCustomers();
    db.PrepareInsert();
    for (std::size_t n = 0; n < records.size(); ++n) {
        const auto &[name, city, town, address] = records[n];
        db.InsertCustomer(static_cast<std::int64_t>(n), "C" + std::to_string(n), name, city, town, address);
        candidates.mirrorLoadedRow(name, city, town, address);
    }
    db.Commit();
    EXPECT_EQ(db.trimmedRecords(), 2u);
    candidates.enableShortcut();

    // Prefecture, town: names that begin inside a character, end in a lead
    // byte, are empty, hold wildcards or odd bytes.
    const std::vector<std::pair<std::string, std::string>> searches{
        {ToCp932("福岡県"), ToCp932("宇美町")},
        {"", ToCp932("宇美町")},
        {"", ""},
        {"\xFB\xFC", ToCp932("宇美町") + "\xF0\x40"},
        {"", "\xF0\x40"},
        {"", "%"},
        {"", "A\x83"},
        {"", "\x83"},
        {ToCp932("福岡県"), "\x81"},
        {ToCp932("熊本県"), ToCp932("天神")},
        {"", ToCp932("１０")},
    };
    const auto compare = [&](const char *when) {
        for (const auto &[prefecture, town] : searches) {
            SCOPED_TRACE(std::string(when) + ": " + Cp932ToUtf8Lossy(prefecture) + " / " + Cp932ToUtf8Lossy(town));
            const Found fromCopy = columns(candidates.searchCandidates(prefecture, "", town));
            EXPECT_EQ(fromCopy, columns(db.SearchCandidates(prefecture, "", town)));
        }
    };
    compare("as loaded");
    EXPECT_EQ(candidates.searchesRun(), 0u) << "the copy answers every search";
    EXPECT_GT(candidates.searchesNarrowed(), 0u);

    // New addresses, stored before the next search: a row leaves the town,
    // two rows come to it.
    candidates.storeNewAddress("0", {ToCp932("福岡県糟屋郡"), ToCp932("須恵町"), "1-1"});
    candidates.storeNewAddress("2", {ToCp932("福岡県"), ToCp932("宇美町") + "\xF0\x40", ""});
    candidates.storeNewAddress("7", {"", "", ToCp932("宇美町")});
    compare("after new addresses");
    candidates.finish();
    db.Disconnect();
}

} // namespace
} // namespace mirvel
