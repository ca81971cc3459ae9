#pragma once
// A fresh, empty directory for a test, in the system's temporary directory.
// Its name holds the prefix, the process and a count of this process, so that
// parallel test runs and several directories of one test never meet. The
// caller removes it. No test framework needed: GoogleTest and Qt tests share it.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace mirvel::test {

inline std::filesystem::path FreshTestDirectory(std::string_view prefix)
{
    static std::atomic<unsigned> made{0};
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
                                      / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-"
                                         + std::to_string(++made));
    // A directory of an earlier process with the same number is not ours to keep.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace mirvel::test
