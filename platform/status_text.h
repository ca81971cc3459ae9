#pragma once
// What a status of BTRCALL means, for people: the window's messages and the
// command-line tool show these words instead of bare numbers.

#include <string>

namespace mirvel::btr {

// A Japanese sentence (CP932) saying what went wrong and, where the user can
// do something about it, what to do; the number follows in brackets, e.g.
// "…見つかりません (status 12)", so that a report still names it exactly.
// Numbers this record manager never returns get a general sentence.
std::string StatusText(int status);

} // namespace mirvel::btr
