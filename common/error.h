#pragma once
// The error type of the layers that raise (file access, text-to-date
// conversions, list positions, the database layer). Its text is CP932, like
// every message of the system; a window or tool converts it for display.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvel {

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Puts the arguments in place of the "%s" and "%d" markers of `format`, in
// order. "%%" stands for "%". Markers without an argument stay as they are.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

} // namespace mirvel
