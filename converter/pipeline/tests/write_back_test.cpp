#include "converter_work_fixture.h"

// Save: the checked backup, the rows written into their records or named as
// not written, Abort, other programs' locks, and failing disks.

namespace mirvel {
namespace {

using namespace pipeline_test;

TEST_F(ConverterWorkTest, SaveWritesTheListedLinesAfterABackup)
{
    m_files.writeCustomers({{"C1", "山田", {"某県甲郡乙町１", "東", "西"}},
                            {"C2", "佐藤", {"某県丁郡辰村２", "", ""}},
                            {"C3", "鈴木", {"某県甲郡乙町３", "", ""}}});
    ConverterWork &w = work("h\n某県,甲郡,乙町,丙市,乙町,2005/04/01\n某県,丙市,乙町,新市,乙町,2005/04/02\n"
                            "某県,丁郡,辰村,丙市,辰町,2005/04/01\nEND,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 5u); // C1 and C3 twice, C2 once
    const std::string before = m_files.bytes("Kokm.Btr");

    // Declined: nothing happens.
    m_window.answers = {MessageAnswer::No};
    w.save();
    EXPECT_FALSE(std::filesystem::exists(m_files.dataDirectory() / "Kokm.old"));
    EXPECT_FALSE(w.flags().resultsSaved);

    // The user edits C2's row (row 4) with a line longer than the field: it
    // is wrapped, never cut; C3's last row fills its field exactly.
    results().edit(4, {ToCp932("1某県丙市辰町２丁目あいうえおかきく"), "", ToCp932("編集")}); // line 1: 35 bytes
    EXPECT_EQ(results().fit(4), LineFit::Wrapped);
    {
        AddressLines lines = results().at(3).newLines;
        lines[1] = ToCp932("丁目あいうえおかきくけこさしす"); // 30 bytes
        results().edit(3, lines);
    }
    m_window.answers = {MessageAnswer::Yes};
    m_window.messages.clear();
    w.save();

    EXPECT_EQ(m_files.bytes("Kokm.old"), before);
    const auto records = m_files.readCustomers();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].lines, (std::array<std::string, 3>{"某県新市乙町１", "東", "西"})); // the later row wins
    EXPECT_EQ(records[1].lines, (std::array<std::string, 3>{"1某県丙市辰町２丁目", "あいうえおかきく", "編集"}));
    EXPECT_EQ(records[2].lines, (std::array<std::string, 3>{"某県新市乙町３", "丁目あいうえおかきくけこさしす", ""}));
    EXPECT_EQ(records[1].name, "佐藤");
    EXPECT_TRUE(w.flags().resultsSaved);
    EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Save));
    // The question names the file and the records that change (C1, C2, C3).
    ASSERT_EQ(m_window.messages.size(), 2u);
    EXPECT_EQ(m_window.messages[0].rfind("confirmation: オリジナルファイルを更新します\nよろしいですか？\n\n対象データファイル「"
                                         + m_files.dataDirectory().string(),
                                         0),
              0u)
        << m_window.messages[0];
    EXPECT_TRUE(m_window.messages[0].ends_with("」の 3 件のレコードを書き換えます。")) << m_window.messages[0];
    EXPECT_EQ(m_window.messages[1], "information: ファイル名「" + (m_files.dataDirectory() / "Kokm.old").string()
                                        + "」にオリジナルファイルをバックアップしました\n\n5 行を書き込みました"); // the rows of the three records' chains
    EXPECT_EQ(m_window.logText(), (Lines{"■データベース接続完了", "□データの更新処理中...", "■データの更新処理完了"}));
}

// A merged name is often longer than the old one: the new lines are fitted
// into the master's 30-byte fields when the run lists them, and a row that
// cannot fit is not written (its record keeps its address) and is reported.
TEST_F(ConverterWorkTest, SaveWritesFittedLinesAndLeavesWhatCannotFit)
{
    const std::string long30 = "あいうえおかきくけこさしすせそ";
    m_files.writeCustomers({{"C1", "山田", {"愛知県北設楽郡津具村大字小松１", "", ""}},
                            {"C2", "佐藤", {"愛知県北設楽郡津具村大字白", "", ""}},
                            {"C3", "鈴木", {"愛知県北設楽郡津具村", long30, "ビル"}}});
    ConverterWork &w = work("h\n愛知県,北設楽郡,津具村,北設楽郡設楽町,津具,2005/10/01\nEND,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 3u);
    EXPECT_EQ(rows()[0], "0|山田|愛知県北設楽郡津具村大字小松１|||愛知県北設楽郡設楽町|津具大字小松１||2005/10/01|-1");
    EXPECT_EQ(results().fit(0), LineFit::Wrapped);
    EXPECT_EQ(results().fit(1), LineFit::Fits); // 愛知県北設楽郡設楽町津具大字白: exactly 30 bytes
    EXPECT_EQ(results().fit(2), LineFit::Fits);
    results().edit(2, {ToCp932("愛知県北設楽郡設楽町津具") + ToCp932(long30), ToCp932(long30), ToCp932(long30)});
    EXPECT_EQ(results().fit(2), LineFit::TooLong);
    EXPECT_EQ(results().counts().wrapped, 1u);
    EXPECT_EQ(results().counts().tooLong, 1u);

    m_window.answers = {MessageAnswer::Yes};
    const SaveOutcome outcome = w.save();
    EXPECT_EQ(outcome.result, SaveResult::Completed);
    EXPECT_EQ(outcome.notWritten, 1u);
    const auto records = m_files.readCustomers();
    EXPECT_EQ(records[0].lines, (std::array<std::string, 3>{"愛知県北設楽郡設楽町", "津具大字小松１", ""}));
    EXPECT_EQ(records[1].lines, (std::array<std::string, 3>{"愛知県北設楽郡設楽町津具大字白", "", ""}));
    EXPECT_EQ(records[2].lines, (std::array<std::string, 3>{"愛知県北設楽郡津具村", long30, "ビル"})); // as it was
    // The write-back refuses it with the other rows not written: one report.
    EXPECT_EQ(m_window.logText().back(), "▲書き込めなかった行: 1 件");
    EXPECT_NE(m_window.messages.back().find("次の行は新しい住所が欄に収まらないため、書き込みませんでした:\nC3"),
              std::string::npos)
        << m_window.messages.back();
    // The box counts what it wrote and left before it says why.
    EXPECT_NE(m_window.messages.back().find("\n\n2 行を書き込みました。1 行は書き込みませんでした (理由は次のとおり)\n\n次の行は"),
              std::string::npos)
        << m_window.messages.back();
}

TEST_F(ConverterWorkTest, SaveToTheAddressMasterWritesTwoLines)
{
    m_settings.TargetData = AddressMaster;
    m_files.writeAddresses({{"01", "甲", {"某県甲郡乙町", "大字戊", ""}}});
    m_files.writeCustomers({});
    ConverterWork &w = work("h\n某県,甲郡,乙町,丙市,乙町,2005/04/01,#B\nEND,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 1u);
    AddressLines edited = results().at(0).newLines;
    edited[2] = ToCp932("無視される");
    results().edit(0, edited);
    m_window.answers = {MessageAnswer::Yes};
    w.save();
    EXPECT_EQ(m_files.readAddresses().at(0).lines, (std::array<std::string, 3>{"某県丙市乙町", "戊", ""}));
    EXPECT_TRUE(std::filesystem::exists(m_files.dataDirectory() / "Adrm.old"));
}

TEST_F(ConverterWorkTest, SaveReportsRecordsGoneOrLocked)
{
    m_files.writeCustomers(
        {{"C1", "a", {"某県甲郡乙町１", "", ""}}, {"C2", "b", {"某県甲郡乙町２", "", ""}}, {"C3", "c", {"某県甲郡乙町３", "", ""}}});
    ConverterWork &w = work("h\n某県,甲郡,乙町,丙市,乙町,2005/04/01\nEND,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 3u);

    // C1 is deleted by the product meanwhile.
    {
        test::KeptMessages messages;
        TKokm kokm(m_settings, m_files.registry(), messages);
        kokm.SetCode("C1");
        kokm.PrepareKey(0);
        ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0);
        ASSERT_EQ(kokm.Execute(TBtrieve::Delete), 0);
    }
    // C3 is held by another program until the Save is done.
    std::unique_ptr<OtherProgram> holder = lockRecord(m_settings, m_files.registry(), "C3");
    ASSERT_TRUE(holder->ok());

    m_window.answers = {MessageAnswer::Yes};
    m_window.messages.clear();
    w.save();
    holder.reset();

    const auto records = m_files.readCustomers();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lines[0], "某県丙市乙町２");
    EXPECT_EQ(records[1].lines[0], "某県甲郡乙町３");
    EXPECT_EQ(m_window.logText().back(), "▲書き込めなかった行: 2 件");
    ASSERT_EQ(m_window.messages.size(), 2u);
    EXPECT_NE(m_window.messages[1].find("Kokm.old」にオリジナルファイルをバックアップしました"), std::string::npos);
    EXPECT_NE(m_window.messages[1].find("C1、C3"), std::string::npos) << m_window.messages[1];
}

TEST_F(ConverterWorkTest, NothingIsWrittenWithoutABackup)
{
    m_files.writeCustomers(twoCustomers());
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    ASSERT_EQ(results().size(), 2u);
    std::filesystem::create_directory(m_files.dataDirectory() / "Kokm.old"); // the copy cannot replace it
    const std::string before = m_files.bytes("Kokm.Btr");
    m_window.answers = {MessageAnswer::Yes};
    m_window.messages.clear();
    w.save();
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), before);
    ASSERT_EQ(m_window.messages.size(), 2u);
    EXPECT_EQ(m_window.messages[1].rfind("error: バックアップファイル「" + (m_files.dataDirectory() / "Kokm.old").string(), 0),
              0u)
        << m_window.messages[1];
    EXPECT_FALSE(w.flags().resultsSaved);
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
    EXPECT_EQ(m_window.logText().back(), "▲バックアップファイルを作成できません");
}

// Between Convert and Save the product changes one customer's address and
// deletes another: Save keeps the change, reports both, and writes the rest.
TEST_F(ConverterWorkTest, EditsMadeMeanwhileAreKept)
{
    m_files.writeCustomers({{"C1", "a", {"某県甲郡乙町１", "", ""}},
                            {"C2", "b", {"某県甲郡乙町２", "", ""}},
                            {"C3", "c", {"某県甲郡乙町３", "", ""}}});
    ConverterWork &w = work("h\n某県,甲郡,乙町,丙市,乙町,2005/04/01\n某県,丙市,乙町,新市,乙町,2005/04/02\nEND,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 6u); // two rows each: the later one wins for records not changed

    OtherProgram product([&] {
        test::KeptMessages messages;
        TKokm kokm(m_settings, m_files.registry(), messages);
        kokm.SetCode("C1");
        kokm.PrepareKey(0);
        if (kokm.GetRecord(TBtrieve::GetEqual) != 0)
            return false;
        kokm.SetTown(ToCp932("大字西"));
        if (kokm.WriteRecord() != 0)
            return false;
        kokm.SetCode("C3");
        kokm.PrepareKey(0);
        return kokm.GetRecord(TBtrieve::GetEqual) == 0 && kokm.Execute(TBtrieve::Delete) == 0;
    });
    ASSERT_TRUE(product.ok());
    product.letGo();

    m_window.answers = {MessageAnswer::Yes};
    m_window.messages.clear();
    EXPECT_EQ(w.save().notWritten, 4u); // C1 twice, C3 twice
    const auto records = m_files.readCustomers();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lines, (std::array<std::string, 3>{"某県甲郡乙町１", "大字西", ""}));
    EXPECT_EQ(records[1].lines[0], "某県新市乙町２");
    const Lines log = m_window.logText();
    EXPECT_NE(std::find(log.begin(), log.end(), "▲読み込み後に変更された行: 2 件"), log.end());
    EXPECT_EQ(log.back(), "▲書き込めなかった行: 4 件");
    EXPECT_NE(m_window.messages.back().find("次の行はレコードが見つからないか他のプログラムが使用中のため、書き込みませんでした:\nC3、C3"),
              std::string::npos)
        << m_window.messages.back();
    EXPECT_NE(m_window.messages.back().find("住所が変更されたため、書き込みませんでした:\nC1、C1"), std::string::npos);
}

TEST_F(ConverterWorkTest, EverySaveKeepsTheEarlierBackups)
{
    namespace fs = std::filesystem;
    const fs::path dir = m_files.dataDirectory();
    m_files.writeCustomers(twoCustomers());
    const std::string original = m_files.bytes("Kokm.Btr");
    m_window.answers = {MessageAnswer::Yes};
    work(kTwoBlocks).convert();
    ASSERT_EQ(m_work->save().result, SaveResult::Completed);
    const std::string afterFirst = m_files.bytes("Kokm.Btr");

    // A second conversion of the converted file, and its Save.
    work("h\n某県,丙市,乙町,新市,乙町,2006/04/01\nEND,END,END\n").convert();
    ASSERT_EQ(results().size(), 1u);
    m_window.answers = {MessageAnswer::Yes};
    ASSERT_EQ(m_work->save().result, SaveResult::Completed);
    EXPECT_EQ(m_files.bytes("Kokm.old.1"), original);
    EXPECT_EQ(m_files.bytes("Kokm.old"), afterFirst);
    EXPECT_NE(m_window.messages.back().find("「" + (dir / "Kokm.old").string()
                                            + "」にオリジナルファイルをバックアップしました\n以前のバックアップはファイル名「"
                                            + (dir / "Kokm.old.1").string() + "」に移しました"),
              std::string::npos)
        << m_window.messages.back();

    // Another converter saving the same file meanwhile: this Save refuses.
    const std::string current = m_files.bytes("Kokm.Btr");
    OtherProgram other([&] { return (new MasterHold(dir / "Kokm.Btr", MasterHold::Scope::Save))->held(); });
    ASSERT_TRUE(other.ok());
    m_window.answers = {MessageAnswer::Yes};
    EXPECT_EQ(m_work->save().result, SaveResult::Failed);
    EXPECT_NE(m_window.messages.back().find("は他のプログラムが保存中のため、更新しませんでした。"), std::string::npos)
        << m_window.messages.back();
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), current);
    EXPECT_EQ(m_files.bytes("Kokm.old"), afterFirst);
    EXPECT_FALSE(fs::exists(dir / "Kokm.old.2"));
    other.letGo();
    // Its rows were written by the Save before: nothing to write, no generation.
    m_window.answers = {MessageAnswer::Yes};
    EXPECT_EQ(m_work->save().result, SaveResult::Completed);
    EXPECT_FALSE(fs::exists(dir / "Kokm.old.2"));
    EXPECT_TRUE(m_files.bytes("Kokm.old") == afterFirst);
    EXPECT_TRUE(m_files.bytes("Kokm.old.1") == original);
}

// Abort (Ctrl-C in the terminal) ends the write-back between rows; a later
// Save writes the rest.
TEST_F(ConverterWorkTest, AbortEndsTheWriteBack)
{
    std::vector<ProductRecord> records;
    for (int i = 0; i < 20; ++i)
        records.push_back({"K" + std::to_string(100 + i), "客", {"某県甲郡乙町" + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    ASSERT_EQ(results().size(), 20u);
    abortInsideTheWriteBack(w);
    m_window.answers = {MessageAnswer::Yes};
    const SaveOutcome aborted = w.save();
    m_window.onMessages = nullptr;
    EXPECT_EQ(aborted.result, SaveResult::Aborted);
    EXPECT_EQ(aborted.notWritten, 5u);
    EXPECT_FALSE(w.flags().resultsSaved);
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
    const Lines log = m_window.logText();
    EXPECT_NE(std::find(log.begin(), log.end(), "▲保存を中止しました: 残り 5 件"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "■データの更新処理を中止しました"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "■データの更新処理完了"), log.end());
    std::size_t written = 0;
    for (const ProductRecord &r : m_files.readCustomers())
        written += r.lines[0].starts_with("某県丙市");
    EXPECT_EQ(written, 15u);

    m_window.answers = {MessageAnswer::Yes};
    const SaveOutcome rest = w.save();
    EXPECT_EQ(rest.result, SaveResult::Completed);
    EXPECT_EQ(rest.notWritten, 0u); // the rows written before are not taken for changes by others
    for (const ProductRecord &r : m_files.readCustomers()) {
        EXPECT_TRUE(r.lines[0].starts_with("某県丙市")) << r.code;
    }
    EXPECT_TRUE(w.flags().resultsSaved);
}

// Rows of chained rules share their record: an aborted Save names each
// record it did not write once, while it counts the rows.
TEST_F(ConverterWorkTest, AnAbortedSaveNamesEachRecordOnce)
{
    std::vector<ProductRecord> records;
    for (int i = 0; i < 20; ++i)
        records.push_back({"K" + std::to_string(100 + i), "客", {"某県甲郡乙町" + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    ConverterWork &w = work("h,1\n某県,甲郡,乙町,丙市,乙町,2005/04/01\n某県,丙市,乙町,丁市,乙町,2006/01/01\nEND,END,END\n");
    w.convert();
    ASSERT_EQ(results().size(), 40u);
    abortInsideTheWriteBack(w);
    m_window.answers = {MessageAnswer::Yes};
    const SaveOutcome aborted = w.save();
    m_window.onMessages = nullptr;
    ASSERT_EQ(aborted.result, SaveResult::Aborted);
    ASSERT_GT(aborted.notWritten, 20u); // both rows of some records
    // The box stays on the screen: it names the first ten records, "K101、
    // K102、…、ほか n 件", and the file that holds them all, one a line.
    const std::string box = m_window.messages.back();
    const std::size_t listAt = box.find("\nK1");
    ASSERT_NE(listAt, std::string::npos) << box;
    const std::string list = box.substr(listAt + 1, box.find('\n', listAt + 1) - listAt - 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 0);
    EXPECT_NE(list.find("、ほか "), std::string::npos) << box;
    const std::filesystem::path listFile = m_files.dataDirectory() / "Kokm.notwritten.txt";
    EXPECT_NE(box.find("書き込まなかった行の一覧はファイル「" + listFile.string() + "」にあります。"), std::string::npos)
        << box;
    std::vector<std::string> codes;
    {
        std::ifstream in(listFile, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("K1"))
                codes.push_back(line.substr(0, line.find('\r')));
    }
    EXPECT_GE(codes.size(), aborted.notWritten - 20) << box;
    std::set<std::string> once(codes.begin(), codes.end());
    EXPECT_EQ(once.size(), codes.size()) << box;
    EXPECT_EQ(list.substr(list.find("ほか ")), "ほか " + std::to_string(codes.size() - 10) + " 件") << box;
    // The log holds them all on one line.
    const Lines log = m_window.logText();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [&](const std::string &l) { return l.starts_with("▲保存を中止したため書き込まなかった行: " + codes.front()); }),
              log.end());

    // Save again writes every row the file lists: the file goes with them.
    m_window.answers = {MessageAnswer::Yes};
    const SaveOutcome resumed = w.save();
    EXPECT_EQ(resumed.result, SaveResult::Completed);
    EXPECT_EQ(resumed.notWritten, 0u);
    EXPECT_FALSE(std::filesystem::exists(listFile));
}

// A Save cut short and done again stores what one Save stores, line for line:
// again on the same list (after Abort), or after a new run (after a kill, the
// program started anew). The records run through a chain of two rules whose
// middle step is wrapped at another place than its end.
TEST_F(ConverterWorkTest, AResumedSaveStoresTheLinesOfOneSave)
{
    const char *chain = "h,1\n"
                        "某県,甲郡,乙町,東西南北郡,乙町,2003/04/01\n"
                        "某県,東西南北郡,乙町,丙市,乙町,2005/04/01\n"
                        "END,END,END\n";
    std::vector<ProductRecord> records;
    for (int i = 0; i < 20; ++i)
        records.push_back({"K" + std::to_string(100 + i), "客", {"某県甲郡乙町大字あいう１" + std::to_string(i % 10), "", ""}});
    auto stored = [&] {
        Lines out;
        for (const ProductRecord &r : m_files.readCustomers())
            out.push_back(r.code + "|" + r.lines[0] + "|" + r.lines[1] + "|" + r.lines[2]);
        return out;
    };

    m_files.writeCustomers(records);
    {
        ConverterWork &w = work(chain);
        w.convert();
        ASSERT_EQ(results().size(), 40u);
        m_window.answers = {MessageAnswer::Yes};
        ASSERT_EQ(w.save().result, SaveResult::Completed);
    }
    const Lines once = stored();
    ASSERT_EQ(once.front(), "K100|某県丙市乙町大字あいう１0||");

    for (const bool newRun : {false, true}) {
        SCOPED_TRACE(newRun ? "a new run after the cut" : "the same list again");
        m_files.writeCustomers(records);
        ConverterWork &w = work(chain);
        w.convert();
        abortInsideTheWriteBack(w);
        m_window.answers = {MessageAnswer::Yes};
        const SaveOutcome cut = w.save();
        m_window.onMessages = nullptr;
        ASSERT_EQ(cut.result, SaveResult::Aborted);
        ConverterWork &again = newRun ? work(chain) : w;
        if (newRun) {
            again.convert();
            EXPECT_LT(results().size(), 40u); // the records written are converted already
        }
        m_window.answers = {MessageAnswer::Yes};
        EXPECT_EQ(again.save().result, SaveResult::Completed);
        EXPECT_EQ(stored(), once);
    }
}

// A device that fails in the middle of the backup, and a product file that
// is not a record file: no backup, nothing written, the file and the reason named.
// The backup is in place but its folder cannot be synced (a failing disk):
// the backup may not survive a power loss, so Save says so and writes nothing.
TEST_F(ConverterWorkTest, AFailedSyncOfTheDataFolderStopsTheSave)
{
    namespace fs = std::filesystem;
    const fs::path dir = m_files.dataDirectory();
    m_files.writeCustomers(twoCustomers());
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    ASSERT_EQ(results().size(), 2u);
    const std::string master = m_files.bytes("Kokm.Btr");
    SetFolderSyncForTesting([](int) {
        errno = EIO;
        return -1;
    });
    m_window.messages.clear();
    m_window.answers = {MessageAnswer::Yes};
    const SaveResult result = w.save().result;
    SetFolderSyncForTesting(nullptr);
    EXPECT_EQ(result, SaveResult::Failed);
    EXPECT_EQ(m_files.bytes("Kokm.Btr"), master);
    ASSERT_EQ(m_window.messages.size(), 2u);
    EXPECT_NE(m_window.messages[1].find("を作成できないため、オリジナルファイルは更新しませんでした。"), std::string::npos)
        << m_window.messages[1];
    EXPECT_NE(m_window.messages[1].find("the folder " + dir.string() + " cannot be synced"), std::string::npos)
        << m_window.messages[1];
    EXPECT_NE(m_window.messages[1].find("Input/output error"), std::string::npos) << m_window.messages[1];
    EXPECT_FALSE(w.flags().resultsSaved);
    EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
}

TEST_F(ConverterWorkTest, FailedBackupsWriteNothing)
{
    namespace fs = std::filesystem;
    const fs::path dir = m_files.dataDirectory();
    std::vector<ProductRecord> records;
    for (int i = 0; i < 600; ++i) // several writes of the copy
        records.push_back({"K" + std::to_string(1000 + i), "客", {"某県甲郡乙町" + std::to_string(i), "", ""}});
    m_files.writeCustomers(records);
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    ASSERT_EQ(results().size(), 600u);
    const std::string before = m_files.bytes("Kokm.Btr");
    std::ofstream(dir / "Kokm.old", std::ios::binary) << "an earlier backup";

    // failWith 0: the device takes the write but stores zeros.
    static int writes = 0, failAt = 0, failWith = 0;
    struct Case
    {
        const char *name;
        int failAt, error;
        std::string reason;
    };
    const Case cases[] = {
        {"zeros stored by the second write", 2, 0, "作成したバックアップが元のファイルと一致しません"},
        {"disk full at the first write", 1, ENOSPC, "「" + (dir / "Kokm.old.tmp").string() + "」: No space left on device"},
        {"I/O error at the third write", 3, EIO, "「" + (dir / "Kokm.old.tmp").string() + "」: Input/output error"},
        {"not a record file", 0, 0, "「" + (dir / "Kokm.Btr").string() + "」はレコードファイルではありません"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writes = 0;
        failAt = c.failAt;
        failWith = c.error;
        SetCopyWriteForTesting([](int fd, const void *data, std::size_t size) -> ssize_t {
            if (++writes == failAt && failWith) {
                errno = failWith;
                return -1;
            }
            if (writes == failAt)
                return ::write(fd, std::string(size, '\0').data(), size);
            return ::write(fd, data, size);
        });
        if (!c.failAt)
            std::ofstream(dir / "Kokm.Btr", std::ios::binary | std::ios::trunc) << "Kokm data of another program";
        const std::string master = m_files.bytes("Kokm.Btr");
        m_window.messages.clear();
        m_window.answers = {MessageAnswer::Yes};
        EXPECT_EQ(w.save().result, SaveResult::Failed);
        SetCopyWriteForTesting(nullptr);
        EXPECT_EQ(m_files.bytes("Kokm.Btr"), master);
        EXPECT_EQ(m_files.bytes("Kokm.old"), "an earlier backup");
        EXPECT_FALSE(fs::exists(dir / "Kokm.old.tmp"));
        EXPECT_FALSE(fs::exists(dir / "Kokm.old.1"));
        ASSERT_EQ(m_window.messages.size(), 2u);
        EXPECT_EQ(m_window.messages[1].rfind("error: バックアップファイル「" + (dir / "Kokm.old").string()
                                                 + "」を作成できないため、オリジナルファイルは更新しませんでした。\n",
                                             0),
                  0u)
            << m_window.messages[1];
        EXPECT_NE(m_window.messages[1].find(c.reason), std::string::npos) << m_window.messages[1];
        EXPECT_EQ(m_window.logText().back(), "▲バックアップファイルを作成できません");
        EXPECT_FALSE(w.flags().resultsSaved);
        EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
    }
    EXPECT_NE(before, m_files.bytes("Kokm.Btr"));
}

// Another program holds a write transaction on the product file during Save:
// the backup is the committed state, every row is reported once as in use,
// and no row shows its own error box.
TEST_F(ConverterWorkTest, AWriteTransactionOfAnotherProgramDuringSave)
{
    m_files.writeCustomers(twoCustomers());
    const std::vector<ProductRecord> original = m_files.readCustomers();
    ConverterWork &w = work(kTwoBlocks);
    w.convert();
    ASSERT_EQ(results().size(), 2u);

    OtherProgram writer([&] {
        static test::KeptMessages messages;
        static TKokm *kokm = new TKokm(m_settings, m_files.registry(), messages);
        if (kokm->Execute(TBtrieve::BeginTransaction) != 0)
            return false;
        kokm->SetCode("C1");
        kokm->PrepareKey(0);
        if (kokm->GetRecord(TBtrieve::GetEqual) != 0)
            return false;
        kokm->SetTown(ToCp932("未確定"));
        return kokm->WriteRecord() == 0; // not committed
    });
    ASSERT_TRUE(writer.ok());
    m_window.answers = {MessageAnswer::Yes};
    m_window.messages.clear();
    const SaveOutcome outcome = w.save();
    writer.letGo();

    EXPECT_EQ(outcome.result, SaveResult::Completed);
    EXPECT_EQ(outcome.notWritten, 2u);
    ASSERT_EQ(m_window.messages.size(), 2u) << m_window.messages.back(); // the question and the final box
    EXPECT_NE(m_window.messages[1].find("C1、C2"), std::string::npos) << m_window.messages[1];
    const Lines log = m_window.logText();
    EXPECT_NE(std::find(log.begin(), log.end(), "▲他のプログラムが使用中の行: 2 件"), log.end());
    const auto now = m_files.readCustomers();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].lines, original[0].lines);
    EXPECT_EQ(now[1].lines, original[1].lines);

    // The backup holds the committed records.
    test::ProductFiles scratch;
    std::filesystem::copy_file(m_files.dataDirectory() / "Kokm.old", scratch.dataDirectory() / "Kokm.Btr");
    const auto backedUp = scratch.readCustomers();
    ASSERT_EQ(backedUp.size(), 2u);
    EXPECT_EQ(backedUp[0].lines, original[0].lines);
}

// What the write-back leaves alone: the bytes of a line that nobody changed
// (a lone lead byte at its end included), and every record when the shared
// work database was loaded by another run since this run's load.
TEST_F(ConverterWorkTest, SaveWritesOnlyWhatThisRunChanged)
{
    enum class Meanwhile { Nothing, AnotherRunLoaded };
    struct Case
    {
        const char *name;
        Meanwhile meanwhile;
        std::size_t notWritten;
        std::array<std::string, 2> town; // line 2 of C1 and C2 afterwards, CP932 bytes
        std::array<std::string, 2> city; // line 1 (UTF-8)
    };
    const std::string loneByte = ToCp932("大字北浦") + "\x88";
    const Case cases[] = {
        {"a lone lead byte on an unchanged line", Meanwhile::Nothing, 0, {loneByte, ToCp932("西")},
         {"某県丙市乙町１", "某県丙市辰町２"}},
        {"the work database loaded by another run", Meanwhile::AnotherRunLoaded, 2, {loneByte, ToCp932("西")},
         {"某県甲郡乙町１", "某県丁郡辰村２"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_files.writeCustomers({{"C1", "山田", {"某県甲郡乙町１", "", "東"}}, {"C2", "佐藤", {"某県丁郡辰村２", "西", ""}}});
        {
            test::KeptMessages messages;
            TKokm kokm(m_settings, m_files.registry(), messages);
            kokm.SetCode("C1");
            kokm.PrepareKey(0);
            ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0);
            kokm.SetTown(loneByte);
            ASSERT_EQ(kokm.WriteRecord(), 0);
        }
        m_window = test::RecordingWindow();
        ConverterWork &w = work(kTwoBlocks);
        w.convert();
        ASSERT_EQ(results().size(), 2u);
        if (c.meanwhile == Meanwhile::AnotherRunLoaded) {
            // Another run's load: the same numbers now name other records.
            runOnWorkDatabase({"UPDATE CUSTOMERS SET CODE = 'X' WHERE CUSTCODE = 0",
                               "UPDATE CUSTOMERS SET CODE = 'C1' WHERE CUSTCODE = 1",
                               "UPDATE CUSTOMERS SET CODE = 'C2' WHERE CUSTCODE = 0"});
        }
        m_window.answers = {MessageAnswer::Yes};
        EXPECT_EQ(w.save().notWritten, c.notWritten);
        test::KeptMessages messages;
        TKokm kokm(m_settings, m_files.registry(), messages);
        kokm.PrepareKey(0);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(kokm.GetRecord(i == 0 ? TBtrieve::GetFirst : TBtrieve::GetNext), 0);
            EXPECT_EQ(kokm.GetTown(), c.town[i]) << i;
            EXPECT_EQ(Cp932ToUtf8Lossy(kokm.GetCity()), c.city[i]) << i;
        }
        EXPECT_EQ(kokm.GetAddress(), "");
        if (c.notWritten > 0) {
            EXPECT_NE(m_window.messages.back().find("住所が変更されたため、書き込みませんでした:\nC1、C2"), std::string::npos)
                << m_window.messages.back();
        }
    }
}

// Another program reads the product file in a transaction all through Save:
// no write can commit. The write-back notices it at the first row and asks
// once; it waits a bounded time with the window answering, or stops.
TEST_F(ConverterWorkTest, ForeignLockDuringSave)
{
    namespace fs = std::filesystem;
    const fs::path master = m_files.dataDirectory() / "Kokm.Btr";
    enum class Then { DoNotWait, LockOutlastsTheWait, LockGoes };
    using enum MessageAnswer;
    struct Case
    {
        const char *name;
        Then then;
        MessageAnswer answer;
        SaveResult result;
        std::size_t written;
        std::string finalBox;
    };
    const Case cases[] = {
        {"no to waiting", Then::DoNotWait, No, SaveResult::Aborted, 0, "保存を中止したため、2 行を書き込みませんでした。"},
        {"the lock outlasts the wait", Then::LockOutlastsTheWait, Yes, SaveResult::Failed, 0,
         "」: 他のプログラムがロックしています (1 秒待ちました)\n0 行を書き込んだところで保存を止めました。残りの 2 行は書き込んでいません。"},
        {"the lock goes while waiting", Then::LockGoes, Yes, SaveResult::Completed, 2, "にオリジナルファイルをバックアップしました"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_files.writeCustomers(twoCustomers());
        for (const auto &entry : fs::directory_iterator(m_files.dataDirectory()))
            if (entry.path().filename().string().starts_with("Kokm.old"))
                fs::remove(entry.path());
        m_window = test::RecordingWindow();
        ConverterWork &w = work(kTwoBlocks);
        w.setLockWait(std::chrono::seconds(1));
        w.convert();
        ASSERT_EQ(results().size(), 2u);

        auto reader = std::make_unique<OtherProgram>([master] {
            static sqlite3 *db = nullptr;
            return sqlite3_open(master.c_str(), &db) == SQLITE_OK
                   && sqlite3_exec(db, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr) == SQLITE_OK;
        });
        ASSERT_TRUE(reader->ok());
        if (c.then == Then::LockGoes)
            m_window.onMessages = [&] {
                if (m_window.logText().back().find("待っています") != std::string::npos)
                    reader.reset();
            };
        m_window.answers = {Yes, c.answer};
        m_window.messages.clear();
        const SaveOutcome outcome = w.save();
        m_window.onMessages = nullptr;
        reader.reset();

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.notWritten, 2 - c.written);
        ASSERT_EQ(m_window.messages.size(), 3u); // Save's question, the lock's question, the final box
        EXPECT_NE(m_window.messages[1].find("は他のプログラムがロックしているため、書き込めません。\n待ちますか？"),
                  std::string::npos)
            << m_window.messages[1];
        EXPECT_NE(m_window.messages[2].find(c.finalBox), std::string::npos) << m_window.messages[2];
        std::size_t written = 0;
        for (const ProductRecord &r : m_files.readCustomers())
            written += r.lines[0].starts_with("某県丙市");
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(w.flags().resultsSaved, c.result == SaveResult::Completed);
    }
}

// A Save that would write no row makes no backup generation; it says that
// nothing needed writing, and still names the rows it could not write.
TEST_F(ConverterWorkTest, ASaveThatWritesNoRowMakesNoBackup)
{
    namespace fs = std::filesystem;
    enum class Before { Nothing, AnEarlierSave, AllLinesInPlace, OneRowLeft, OneRowLeftWithoutItsRecord,
                        AllLinesInPlaceThenOneReset };
    struct Case
    {
        const char *name;
        std::vector<ProductRecord> customers;
        const char *data;
        Before before;
        Lines backups; // the generations after the (last) Save
        std::size_t notWritten;
        std::string box; // in the final box
    };
    const std::string nothingNeeded = "書き込みが必要な行がないため、オリジナルファイルは更新していません。バックアップも作成していません。";
    // Two rules one after the other: two rows for one record.
    const char *chain = "h,1\n某県,甲郡,乙町,丙市,乙町,2005/04/01\n某県,丙市,乙町,丁市,乙町,2006/01/01\nEND,END,END\n";
    const std::vector<ProductRecord> oneCustomer = {{"C1", "山田", {"某県甲郡乙町１", "", ""}}};
    const Case cases[] = {
        {"an empty list", {{"C9", "x", {"他県遠市１", "", ""}}}, kTwoBlocks, Before::Nothing, {}, 0,
         "書き込む行がないため、オリジナルファイルは更新していません。"},
        {"every row written by an earlier Save", twoCustomers(), kTwoBlocks, Before::AnEarlierSave, {"Kokm.old"}, 0,
         nothingNeeded},
        {"the rows of a chain written by an earlier Save", oneCustomer, chain, Before::AnEarlierSave, {"Kokm.old"}, 0,
         nothingNeeded},
        {"every row's lines already in its record", twoCustomers(), kTwoBlocks, Before::AllLinesInPlace, {}, 0,
         nothingNeeded},
        {"one row still to write", twoCustomers(), kTwoBlocks, Before::OneRowLeft, {"Kokm.old"}, 0,
         "Kokm.old」にオリジナルファイルをバックアップしました"},
        {"the one row left lost its record", twoCustomers(), kTwoBlocks, Before::OneRowLeftWithoutItsRecord, {}, 1,
         nothingNeeded + "\n\n次の行はレコードが見つからないか他のプログラムが使用中のため、書き込みませんでした:\nC2"},
        // Another program puts a record back to its loaded lines after Save
        // decided that nothing needs writing (and made no backup), before
        // the write-back reaches it: without a backup the record is not
        // written, and it is named.
        {"a record put back after the decision", twoCustomers(), kTwoBlocks, Before::AllLinesInPlaceThenOneReset, {},
         1, nothingNeeded + "\n\n次の行は読み込み後に他のプログラムで住所が変更されたため、書き込みませんでした:\nC1"},
    };
    // Another program's change of a record: its first line, or its removal.
    const auto change = [&](const std::string &code, std::optional<std::string> city) {
        test::KeptMessages messages;
        TKokm kokm(m_settings, m_files.registry(), messages);
        kokm.SetCode(code);
        kokm.PrepareKey(0);
        ASSERT_EQ(kokm.GetRecord(TBtrieve::GetEqual), 0);
        if (city) {
            kokm.SetCity(ToCp932(*city));
            ASSERT_EQ(kokm.WriteRecord(), 0);
        } else {
            ASSERT_EQ(kokm.Execute(TBtrieve::Delete), 0);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &entry : fs::directory_iterator(m_files.dataDirectory()))
            if (entry.path().filename().string().starts_with("Kokm.old"))
                fs::remove(entry.path());
        m_files.writeCustomers(c.customers);
        m_window = test::RecordingWindow();
        ConverterWork &w = work(c.data);
        w.convert();
        ASSERT_EQ(results().size(), c.before == Before::Nothing ? 0u : 2u);
        const std::string original = m_files.bytes("Kokm.Btr");
        switch (c.before) {
        case Before::AnEarlierSave:
            m_window.answers = {MessageAnswer::Yes};
            ASSERT_EQ(w.save().notWritten, 0u);
            break;
        case Before::AllLinesInPlaceThenOneReset:
            // Between the decision and the write-back: when it connects.
            m_window.onMessages = [&] {
                if (m_window.logText().back() != "□データベースに接続中...")
                    return;
                m_window.onMessages = nullptr;
                change("C1", "某県甲郡乙町１");
            };
            [[fallthrough]];
        case Before::AllLinesInPlace:
            change("C2", "某県丙市辰町２");
            [[fallthrough]];
        case Before::OneRowLeft:
            change("C1", "某県丙市乙町１");
            break;
        case Before::OneRowLeftWithoutItsRecord:
            change("C1", "某県丙市乙町１");
            change("C2", std::nullopt);
            break;
        case Before::Nothing:
            break;
        }
        m_window.answers = {MessageAnswer::Yes};
        m_window.messages.clear();
        const SaveOutcome outcome = w.save();
        m_window.onMessages = nullptr;

        EXPECT_EQ(outcome.result, SaveResult::Completed);
        EXPECT_EQ(outcome.notWritten, c.notWritten);
        Lines backups;
        for (const auto &entry : fs::directory_iterator(m_files.dataDirectory()))
            if (entry.path().filename().string().starts_with("Kokm.old"))
                backups.push_back(entry.path().filename().string());
        EXPECT_EQ(backups, c.backups);
        if (c.before == Before::AnEarlierSave) {
            EXPECT_TRUE(m_files.bytes("Kokm.old") == original); // the earlier Save's, kept
        }
        ASSERT_EQ(m_window.messages.size(), 2u);
        EXPECT_NE(m_window.messages[1].find(c.box), std::string::npos) << m_window.messages[1];
        const Lines log = m_window.logText();
        EXPECT_EQ(std::find(log.begin(), log.end(), "■書き込みが必要な行はありませんでした (バックアップは作成していません)")
                      != log.end(),
                  c.box.starts_with(nothingNeeded));
        for (const ProductRecord &r : m_files.readCustomers())
            if (c.before == Before::AllLinesInPlaceThenOneReset && r.code == "C1") {
                EXPECT_EQ(r.lines[0], "某県甲郡乙町１"); // as the other program left it
            } else if (r.code != "C9") {
                EXPECT_TRUE(r.lines[0].starts_with(c.data == chain ? "某県丁市" : "某県丙市")) << r.code;
            }
        EXPECT_TRUE(w.flags().resultsSaved);
        EXPECT_FALSE(m_window.isActionEnabled(WindowAction::Save));
    }
}

// Abort pressed while another program holds the whole product file, before
// the write-back has asked about the lock or while it waits: the write-back
// ends within a second of the press, whatever the record manager was waiting
// for, and nothing of the rows is written.
TEST_F(ConverterWorkTest, AbortDuringAForeignLockIsAnsweredWithinASecond)
{
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    const fs::path master = m_files.dataDirectory() / "Kokm.Btr";
    enum class Holder { Reader, Writer };
    enum class Press { BeforeTheQuestion, WhileWaiting };
    struct Case
    {
        const char *name;
        Holder holder; // a reader's open transaction from before the Save, or a
                       // writer's exclusive lock from the start of the write-back
        Press press;
        bool asked; // whether the write-back asked about the lock
    };
    const Case cases[] = {
        {"a reader, Abort while the first commit waits", Holder::Reader, Press::BeforeTheQuestion, false},
        {"a reader, Abort while waiting for it", Holder::Reader, Press::WhileWaiting, true},
        {"a writer, Abort while the file's opening waits", Holder::Writer, Press::BeforeTheQuestion, false},
        {"a writer, Abort while waiting for it", Holder::Writer, Press::WhileWaiting, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_files.writeCustomers(twoCustomers());
        m_window = test::RecordingWindow();
        ConverterWork &w = work(kTwoBlocks);
        w.convert();
        ASSERT_EQ(results().size(), 2u);

        std::unique_ptr<OtherProgram> holder;
        if (c.holder == Holder::Reader) {
            holder = std::make_unique<OtherProgram>([master] {
                static sqlite3 *db = nullptr;
                return sqlite3_open(master.c_str(), &db) == SQLITE_OK
                       && sqlite3_exec(db, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr) == SQLITE_OK;
            });
            ASSERT_TRUE(holder->ok());
        }
        // The user presses Abort a moment after the window last answered;
        // the window takes the press at its next chance.
        std::optional<Clock::time_point> pressedAt;
        bool delivered = false;
        m_window.onMessages = [&] {
            const std::string last = m_window.logText().back();
            const bool started = last == "□データの更新処理中...";
            if (c.holder == Holder::Writer && started && !holder)
                holder = lockWholeFile(master);
            if (!pressedAt) {
                if (c.press == Press::BeforeTheQuestion ? started : last.find("待っています") != std::string::npos)
                    pressedAt = Clock::now() + std::chrono::milliseconds(50);
            } else if (!delivered && Clock::now() >= *pressedAt) {
                delivered = true;
                w.requestAbort();
            }
        };
        m_window.answers = {MessageAnswer::Yes, MessageAnswer::Yes}; // Save, and waiting for the lock
        m_window.messages.clear();
        const SaveOutcome outcome = w.save();
        const auto ended = Clock::now();
        m_window.onMessages = nullptr;
        ASSERT_TRUE(holder && holder->ok());
        holder.reset();

        ASSERT_TRUE(delivered);
        // Each call of the record manager used to wait two seconds for the lock.
        EXPECT_LT(ended - *pressedAt, std::chrono::milliseconds(1500));
        EXPECT_EQ(outcome.result, SaveResult::Aborted);
        EXPECT_EQ(outcome.notWritten, 2u);
        // One box for the lock at the most, whatever it kept from happening.
        ASSERT_EQ(m_window.messages.size(), c.asked ? 3u : 2u);
        if (c.asked) {
            EXPECT_NE(m_window.messages[1].find("待ちますか？"), std::string::npos) << m_window.messages[1];
        }
        EXPECT_NE(m_window.messages.back().find("保存を中止したため、2 行を書き込みませんでした。"), std::string::npos)
            << m_window.messages.back();
        const Lines log = m_window.logText();
        EXPECT_NE(std::find(log.begin(), log.end(), "■データの更新処理を中止しました"), log.end());
        for (const ProductRecord &r : m_files.readCustomers()) {
            EXPECT_FALSE(r.lines[0].starts_with("某県丙市")) << r.code;
        }
        EXPECT_FALSE(w.flags().resultsSaved);
    }
}

// Another program takes the whole file while Save waits at its question: the
// backup asks whether to wait, as the write-back does for the same lock. Yes
// waits until the lock goes and saves; No and Abort save nothing, make no
// backup, and Abort is answered within a second.
TEST_F(ConverterWorkTest, AnExclusiveLockAtTheSaveQuestionIsAskedAbout)
{
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    const fs::path master = m_files.dataDirectory() / "Kokm.Btr";
    enum class Then { LockGoes, AnswerNo, Abort };
    const struct
    {
        const char *name;
        Then then;
        SaveResult result;
    } cases[] = {
        {"the lock goes while Save waits", Then::LockGoes, SaveResult::Completed},
        {"No to waiting", Then::AnswerNo, SaveResult::Aborted},
        {"Abort while waiting", Then::Abort, SaveResult::Aborted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_files.dataDirectory() / "Kokm.old");
        m_files.writeCustomers(twoCustomers());
        m_window = test::RecordingWindow();
        ConverterWork &w = work(kTwoBlocks);
        w.setLockWait(std::chrono::seconds(30));
        w.convert();
        ASSERT_EQ(results().size(), 2u);

        std::unique_ptr<OtherProgram> holder = lockWholeFile(master); // taken while the question was open
        ASSERT_TRUE(holder->ok());
        std::optional<Clock::time_point> pressedAt;
        m_window.onMessages = [&] {
            if (m_window.logText().back().find("待っています") == std::string::npos || pressedAt)
                return;
            pressedAt = Clock::now();
            if (c.then == Then::LockGoes)
                holder.reset();
            else if (c.then == Then::Abort)
                w.requestAbort();
        };
        m_window.answers = {MessageAnswer::Yes, c.then == Then::AnswerNo ? MessageAnswer::No : MessageAnswer::Yes};
        m_window.messages.clear();
        const auto started = Clock::now();
        const SaveOutcome outcome = w.save();
        const auto ended = Clock::now();
        m_window.onMessages = nullptr;
        holder.reset();

        EXPECT_EQ(outcome.result, c.result);
        ASSERT_GE(m_window.messages.size(), 2u);
        EXPECT_NE(m_window.messages[1].find("待ちますか？"), std::string::npos) << m_window.messages[1];
        const auto now = m_files.readCustomers();
        ASSERT_EQ(now.size(), 2u);
        if (c.then == Then::LockGoes) {
            EXPECT_TRUE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
            EXPECT_TRUE(now[0].lines[0].starts_with("某県丙市")) << now[0].lines[0];
            EXPECT_TRUE(w.flags().resultsSaved);
        } else {
            EXPECT_FALSE(fs::exists(m_files.dataDirectory() / "Kokm.old"));
            EXPECT_EQ(now[0].lines[0], "某県甲郡乙町１");
            EXPECT_FALSE(w.flags().resultsSaved);
            EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
        }
        if (c.then == Then::Abort) {
            ASSERT_TRUE(pressedAt);
            EXPECT_LT(ended - *pressedAt, std::chrono::milliseconds(1000));
        }
        if (c.then == Then::AnswerNo)
            EXPECT_LT(ended - started, std::chrono::milliseconds(2000));
    }
}

// The disk fills (or fails) in the middle of the write-back: the write-back
// stops at the first failed update with one message naming the record, the
// cause and how many rows were written; no box a row. A Save longer than one
// batch (500 rows, or a quarter of a second) counts each row once, also the
// last of a full batch.
TEST_F(ConverterWorkTest, AFailingDiskStopsTheWriteBackWithOneMessage)
{
    struct Case
    {
        const char *name;
        int records;
        int failFrom; // the first update that fails
        int16_t status;
        std::string cause;
    };
    const Case cases[] = {
        {"disk full", 20, 5, btr::StatusDiskFull, btr::StatusText(btr::StatusDiskFull)},
        {"I/O error", 20, 5, btr::StatusIoError, btr::StatusText(btr::StatusIoError)},
        {"I/O error after a full batch", 600, 550, btr::StatusIoError, btr::StatusText(btr::StatusIoError)},
    };
    static int updates = 0, failFrom = 0;
    static int16_t failWith = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProductRecord> records;
        for (int i = 0; i < c.records; ++i)
            records.push_back({"K" + std::to_string(1000 + i), "客", {"某県甲郡乙町" + std::to_string(i), "", ""}});
        m_files.writeCustomers(records);
        std::filesystem::remove(m_files.dataDirectory() / "Kokm.old");
        m_window = test::RecordingWindow();
        ConverterWork &w = work(kTwoBlocks);
        w.convert();
        ASSERT_EQ(results().size(), static_cast<std::size_t>(c.records));
        updates = 0;
        failFrom = c.failFrom;
        failWith = c.status;
        // From that update on, every update fails as the disk would.
        MasterRecords::SetRecordManagerForTesting(
            [](uint16_t op, void *block, void *data, uint32_t *length, void *key, uint8_t keyLength, int8_t keyNumber) {
                if (op % 100 == btr::OpUpdate && ++updates >= failFrom)
                    return failWith;
                return BTRCALL(op, block, data, length, key, keyLength, keyNumber);
            });
        m_window.answers = {MessageAnswer::Yes};
        m_window.messages.clear();
        const SaveOutcome outcome = w.save();
        MasterRecords::SetRecordManagerForTesting(nullptr);

        const std::size_t written = static_cast<std::size_t>(c.failFrom - 1);
        const std::size_t left = static_cast<std::size_t>(c.records) - written;
        EXPECT_EQ(outcome.result, SaveResult::Failed);
        EXPECT_EQ(outcome.notWritten, left);
        ASSERT_EQ(m_window.messages.size(), 2u); // Save's question and one box
        const std::string &box = m_window.messages[1];
        EXPECT_EQ(box.rfind("error: ", 0), 0u) << box;
        EXPECT_NE(box.find("書き込みエラー 顧客コードK" + std::to_string(1000 + written) + ": "
                           + Cp932ToUtf8Lossy(c.cause)),
                  std::string::npos)
            << box;
        EXPECT_NE(box.find(std::to_string(written) + " 行を書き込んだところで保存を止めました。残りの "
                           + std::to_string(left) + " 行は書き込んでいません。"),
                  std::string::npos)
            << box;
        // The rows left are counted, not named one by one: no list file.
        EXPECT_FALSE(std::filesystem::exists(m_files.dataDirectory() / "Kokm.notwritten.txt"));
        std::size_t inFile = 0;
        for (const ProductRecord &r : m_files.readCustomers())
            inFile += r.lines[0].starts_with("某県丙市");
        EXPECT_EQ(inFile, written);
        EXPECT_FALSE(w.flags().resultsSaved);
        EXPECT_TRUE(m_window.isActionEnabled(WindowAction::Save));
    }
}

} // namespace
} // namespace mirvel
