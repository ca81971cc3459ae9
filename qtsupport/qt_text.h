#pragma once
// The windows' edge between the core's CP932 bytes and Qt's QString.

#include <QString>

#include <string>
#include <string_view>

namespace mirvel {

// For display: bytes that do not decode show as U+FFFD.
QString fromCp932(std::string_view cp932);

// For text the user typed: a character that CP932 lacks becomes "?", as the
// conversion of the Windows code page does.
std::string toCp932(const QString &text);

// The text with the Latin letters A-Z and their full-width forms in lower
// case and everything else unchanged: the key under which two texts count as
// equal "without regard to the case of Latin letters".
QString foldLatinCase(const QString &text);

} // namespace mirvel
