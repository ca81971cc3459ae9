#include "converter/pipeline/other_program_wait.h"

#include "recording_window.h"

#include <gtest/gtest.h>

namespace mirvel {
namespace {

using namespace std::chrono_literals;

TEST(OtherProgramWaitTest, BoundedFromItsBeginningUntilEnded)
{
    OtherProgramWait wait;
    // Not begun: nothing to wait for.
    EXPECT_FALSE(wait.begun());
    EXPECT_EQ(wait.left(), OtherProgramWait::Clock::duration::zero());

    wait.begin(60s);
    EXPECT_TRUE(wait.begun());
    EXPECT_GT(wait.left(), 59s);
    EXPECT_LE(wait.left(), 60s);
    // A second lock within the same wait keeps its end.
    wait.begin(3600s);
    EXPECT_LE(wait.left(), 60s);

    // Ended: the next lock begins a wait of its own.
    wait.end();
    EXPECT_FALSE(wait.begun());
    wait.begin(0s);
    EXPECT_TRUE(wait.begun());
    EXPECT_EQ(wait.left(), OtherProgramWait::Clock::duration::zero());
}

TEST(OtherProgramWaitTest, SecondsShownRoundUp)
{
    const struct
    {
        OtherProgramWait::Clock::duration left;
        long long shown;
    } cases[] = {{0s, 0}, {1ms, 1}, {1s, 1}, {1001ms, 2}, {59999ms, 60}};
    for (const auto &c : cases)
        EXPECT_EQ(OtherProgramWait::shownSeconds(c.left), c.shown) << c.left.count();
}

TEST(OtherProgramWaitTest, APauseShowsItsLineAndAnswersAbort)
{
    test::RecordingWindow window;
    window.appendLine("loading 5");
    EXPECT_TRUE(OtherProgramWait::pause(window, "loading 5 (waiting: 3 s)"));
    EXPECT_EQ(window.log, (std::vector<std::string>{"loading 5 (waiting: 3 s)"}));
    EXPECT_EQ(window.messageRuns, 1);

    // Abort pressed while the messages ran.
    window.onMessages = [&] { window.flags().abortRequested = true; };
    EXPECT_FALSE(OtherProgramWait::pause(window, "loading 5 (waiting: 2 s)"));
    EXPECT_EQ(window.messageRuns, 2);
    EXPECT_EQ(window.log, (std::vector<std::string>{"loading 5 (waiting: 2 s)"}));
}

} // namespace
} // namespace mirvel
