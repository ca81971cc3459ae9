/*
 * Digests a file through a private read-only mapping with OpenSSL's MD5, and spells digests as hex
 * text. Three small owners release the descriptor, the mapping and the digest context on the way
 * out, also when the function throws. A file that yields no mapping leaves the context without
 * input, so the caller gets the digest of no bytes and not an error.
 */
#include "updater/file_digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mirvel::updater {
namespace {

// Each window of the mapping is digested, then dropped from this process's
// pages (the page cache keeps it); 16 MiB keeps the resident size small.
constexpr std::size_t kWindow = std::size_t{16} << 20;

struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Mapping
{
    void *data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping()
    {
        if (data != MAP_FAILED)
            ::munmap(data, size);
    }
};

struct DigestContext
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

} // namespace

Md5 fileDigest(const std::string &path)
{
    DigestContext md;
    if (!md.ctx || EVP_DigestInit_ex(md.ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");

    const FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    Mapping map;
    // mmap() refuses a length of 0, so an empty file stays unmapped like an unreadable one.
    if (file.fd >= 0 && ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        map.size = static_cast<std::size_t>(st.st_size);
        map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    }
    if (map.data != MAP_FAILED) {
        ::madvise(map.data, map.size, MADV_SEQUENTIAL);
        auto *bytes = static_cast<unsigned char *>(map.data);
        // Offsets are multiples of 16 MiB and so page-aligned, as madvise() demands; a 40 MiB file
        // gives windows of 16, 16 and 8 MiB.
        for (std::size_t at = 0; at < map.size; at += kWindow) {
            const std::size_t n = std::min(kWindow, map.size - at);
            EVP_DigestUpdate(md.ctx, bytes + at, n);
            ::madvise(bytes + at, n, MADV_DONTNEED);
        }
    }

    Md5 digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(md.ctx, digest.data(), &length);
    return digest;
}

std::string digestText(const Md5 &digest)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (unsigned char b : digest) {
        // Byte 0x3f gives index 3, then index 15: "3f".
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

} // namespace mirvel::updater
