/*
 * Checks that a ScopeExit runs its function when its scope is left, normally or by an exception.
 * Comparing the whole string proves both the order and the single run.
 */
#include "common/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mirvel {
namespace {

TEST(ScopeExitTest, RunsOnceWhenTheScopeEndsNormallyOrByAnError)
{
    std::string steps;
    {
        const ScopeExit done([&] { steps += "done;"; });
        steps += "work;";
    }
    EXPECT_EQ(steps, "work;done;");

    steps.clear();
    EXPECT_THROW(
        {
            const ScopeExit done([&] { steps += "done;"; });
            steps += "work;";
            throw std::runtime_error("failed");
        },
        std::runtime_error);
    EXPECT_EQ(steps, "work;done;");
}

} // namespace
} // namespace mirvel
