#pragma once
// Test fixtures are written in UTF-8 and turned into the CP932 bytes the
// engine works on.

#include "common/sjis.h"

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::test {

inline std::string S(std::string_view utf8)
{
    return ToCp932(utf8);
}

inline std::vector<std::string> S(std::initializer_list<std::string_view> utf8)
{
    std::vector<std::string> out;
    for (auto t : utf8)
        out.push_back(ToCp932(t));
    return out;
}

inline std::vector<std::string> S(const std::vector<std::string_view> &utf8)
{
    std::vector<std::string> out;
    for (auto t : utf8)
        out.push_back(ToCp932(t));
    return out;
}

} // namespace mirvel::test
