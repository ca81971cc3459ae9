// A damaged record file must give statuses, never a crash. Each input patches
// bytes of a valid file (3 bytes a patch: a position and a new byte), which
// is then opened and read along every key, written and closed.

#include "platform/btrcall.h"
#include "platform/record_file_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace mirvel::btr;

fs::path g_dir;
// Bytes of the undamaged file, made once at start; each input patches a copy, so damage never adds
// up from one input to the next.
std::string g_image;

// key must hold at least 255 bytes, as that length is passed whatever its real size; pathKey pads
// for this. The length BTRCALL hands back is dropped, so data keeps its size for the next call.
int16_t call(uint16_t op, char *block, std::string &data, std::string &key, int8_t keyNumber)
{
    uint32_t length = static_cast<uint32_t>(data.size());
    return BTRCALL(op, block, data.data(), &length, key.data(), 255, keyNumber);
}

std::string pathKey(const fs::path &p)
{
    std::string key = p.string();
    key.resize(255, '\0');
    return key;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ::setenv("MIRVEL_RECORD_SYNC", "off", 1); // crash safety is not what is tried here
    g_dir = fs::temp_directory_path() / ("mirvel-fuzz-records-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    const fs::path file = g_dir / "Seed.Btr";
    FileDescription d;
    d.recordLength = 24;
    d.keys = {{{{0, 4}}, false}, {{{4, 2}}, true}, {{{6, 2}, {0, 4}}, false}};
    std::string description = d.encode(), key = pathKey(file);
    char block[128] = {};
    if (call(OpCreate, block, description, key, 0) != 0 || call(OpOpen, block, description, key, 0) != 0)
        std::abort();
    std::string empty;
    call(OpBeginTransaction, block, empty, key, 0);
    for (int i = 0; i < 120; ++i) {
        char text[32];
        // The fields line up with the keys above: i = 119 gives "08330402", so 0833, 04 and 02.
        // The first never repeats (i * 7 stays below 1000), the second has only five values.
        std::snprintf(text, sizeof text, "%04d%02d%02dxxxxxxxxxxxxxxxxx", i * 7 % 1000, i % 5, i % 3);
        std::string record(text, 24);
        if (call(OpInsert, block, record, key, 0) != 0)
            std::abort();
    }
    call(OpEndTransaction, block, empty, key, 0);
    call(OpClose, block, empty, key, 0);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    g_image = bytes.str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string image = g_image;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        // The factor 61 lets two bytes reach past 65535 in a larger image: 01 02 is 258, and 258 *
        // 61 = 15738, taken modulo the image size. One or two bytes left over at the end are
        // ignored.
        const std::size_t at = ((std::size_t(data[i]) << 8) | data[i + 1]) * 61 % image.size();
        image[at] = static_cast<char>(data[i + 2]);
    }
    const fs::path file = g_dir / "Damaged.Btr";
    std::error_code ec;
    // A journal left by the previous input must not act on this one.
    fs::remove(g_dir / "Damaged.Btr-journal", ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(image.data(), static_cast<std::streamsize>(image.size()));

    char block[128] = {};
    std::string key = pathKey(file), buffer(64, '\0');
    if (call(OpOpen, block, buffer, key, 0) != 0)
        return 0;
    for (int8_t k = 0; k < 3; ++k) {
        // A damaged chain can run in circles, so the steps are capped. The count goes on across
        // both loops: after 120 steps forward, 680 remain for the way back.
        int steps = 0;
        for (int16_t s = call(OpGetFirst, block, buffer, key, k); s == 0 && steps < 400;
             s = call(OpGetNext, block, buffer, key, k))
            ++steps;
        for (int16_t s = call(OpGetLast + kSingleNoWaitLock, block, buffer, key, k); s == 0 && steps < 800;
             s = call(OpGetPrevious, block, buffer, key, k))
            ++steps;
    }
    std::string record(24, 'u');
    // "0007" is the code of the record made with i = 1; finding it gives OpUpdate its current
    // record.
    std::memcpy(key.data(), "0007", 4);
    if (call(OpGetEqual, block, buffer, key, 0) == 0)
        call(OpUpdate, block, record, key, 0);
    call(OpInsert, block, record, key, 1);
    std::string stat(512, '\0');
    call(OpStat, block, stat, key, 0);
    call(OpClose, block, buffer, key, 0);
    return 0;
}
