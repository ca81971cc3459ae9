#pragma once
// MD5 digests of downloaded files.

#include <array>
#include <string>

namespace mirvel::updater {

using Md5 = std::array<unsigned char, 16>;

// MD5 of the whole file in one pass over a read-only mapping of it. A file
// that cannot be opened or mapped counts as empty. Pages already digested are
// given back as the pass goes on, so a file of any size costs little memory.
Md5 fileDigest(const std::string &path);

// 32 lower-case hexadecimal digits, two per byte, high half first.
std::string digestText(const Md5 &digest);

inline std::string fileDigestText(const std::string &path)
{
    return digestText(fileDigest(path));
}

} // namespace mirvel::updater
