// The progress log of `mirvel` on standard error: rewritten in place on a
// terminal, only the step lines into a file or a pipe.

#include "tools/mirvel/terminal_progress.h"

#include "common/sjis.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using mirvel::tool::TerminalProgress;

// One scenario with two expected outputs: the same steps are played once as on a terminal and once
// as into a file.
struct Case
{
    const char *name;
    // "a:" appends, "r:" replaces the last line, "s:" starts anew, "x" removes
    // the last line, "e" ends the line (a message box follows).
    std::vector<std::string> steps;
    std::string onTerminal;
    std::string intoFile;
};

// Plays the steps on a fresh TerminalProgress and returns all that it wrote. The inner block ends
// the object's life before the stream is read, and the expected texts count on that: the first
// case has no "e" step, yet its output ends in a newline.
std::string play(const std::vector<std::string> &steps, bool terminal)
{
    std::ostringstream out;
    {
        TerminalProgress progress(out, terminal);
        for (const std::string &step : steps) {
            // "x" and "e" are one character long, and substr(2) on them would throw
            // std::out_of_range, hence the size test. The text goes in as CP932, while the
            // expected strings stay UTF-8.
            const std::string text = mirvel::Utf8ToCp932(step.size() > 2 ? step.substr(2) : "");
            switch (step[0]) {
            case 'a': progress.appendLine(text); break;
            case 'r': progress.replaceLastLine(text); break;
            case 's': progress.startAnew(text); break;
            case 'x': progress.removeLastLine(); break;
            case 'e': progress.endLine(); break;
            }
        }
    }
    return out.str();
}

TEST(TerminalProgressTest, RewritesOnATerminalAndWritesStepLinesElsewhere)
{
    // Erases from the cursor to the end of the line. Without it a shorter text written after \r
    // would leave the tail of the longer one, as when ■データの読み込み完了 follows the counter.
    const std::string el = "\x1b[K";
    const Case cases[] = {
        {"a counter of the load",
         {"a:□対象データの読み込み...", "r:□対象データの読み込み... 1 件", "r:□対象データの読み込み... 2 件",
          "r:■データの読み込み完了"},
         "□対象データの読み込み...\r□対象データの読み込み... 1 件" + el + "\r□対象データの読み込み... 2 件" + el
             + "\r■データの読み込み完了" + el + "\n",
         "□対象データの読み込み...\n■データの読み込み完了\n"},
        {"the search progress of a run",
         {"s:□データベースに接続中...", "r:■データベース接続完了", "a:□データ解析を開始します...", "a:□検索中...",
          "r:｜検索中...  ( 3 / 9 ) 愛知県 - 甲郡乙町", "r:／検索中...  ( 5 / 9 ) 愛知県 - 丁郡辰村", "x",
          "r:■データ解析完了"},
         "□データベースに接続中...\r■データベース接続完了" + el + "\n□データ解析を開始します...\n□検索中...\r｜検索中...  ( 3 / 9 ) 愛知県 - 甲郡乙町"
             + el + "\r／検索中...  ( 5 / 9 ) 愛知県 - 丁郡辰村" + el + "\r■データ解析完了" + el + "\n",
         "□データベースに接続中...\n■データベース接続完了\n□データ解析を開始します...\n□検索中...\n■データ解析完了\n"},
        {"a failure and what was left",
         {"a:□データの更新処理中...", "r:▲保存を中止しました: 残り 3 件", "a:▲書き込めなかった行: 3 件"},
         "□データの更新処理中...\r▲保存を中止しました: 残り 3 件" + el + "\n▲書き込めなかった行: 3 件\n",
         "□データの更新処理中...\n▲保存を中止しました: 残り 3 件\n▲書き込めなかった行: 3 件\n"},
        {"a line without a mark, then a box",
         {"a:0", "r:12", "e", "a:■終了処理が完了しました"},
         "0\r12" + el + "\n■終了処理が完了しました\n",
         "■終了処理が完了しました\n"},
        {"nothing written", {}, "", ""},
    };
    for (const Case &c : cases) {
        // One test runs all the cases, so the name tells which one failed.
        EXPECT_EQ(play(c.steps, true), c.onTerminal) << c.name;
        EXPECT_EQ(play(c.steps, false), c.intoFile) << c.name;
    }
}

} // namespace
