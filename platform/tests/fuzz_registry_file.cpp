// Any bytes as a registry file: values come back or an Error is raised,
// nothing else.

#include "common/error.h"
#include "platform/registry.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("mirvel-fuzz-registry-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    mirvel::RegFileRegistry registry(file);
    for (const char *name : {"DDF", "Rendo", ""}) {
        try {
            mirvel::ReadRegistryString(registry, "torvi\\CNTF", name);
        } catch (const mirvel::Error &) {
        }
    }
    return 0;
}
