#pragma once
// A fresh, empty directory for the running test, named after it (and the
// process, so that parallel test runs never meet). The test removes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace mirvel::test {

inline std::filesystem::path FreshTestDirectory(std::string_view prefix)
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
                                      / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-"
                                         + (info ? info->name() : "outside"));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace mirvel::test
