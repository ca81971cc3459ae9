#include "updater/install.h"

#include <unistd.h>

namespace mirvel::updater {

namespace fs = std::filesystem;

std::error_code installFile(const fs::path &source, const fs::path &target)
{
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    if (fs::is_directory(old))
        return std::make_error_code(std::errc::is_a_directory);

    fs::path temporary = target;
    temporary += ".kelpo-new-" + std::to_string(::getpid());
    ec.clear();
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return ec;
    }
    if (fs::exists(old))
        fs::permissions(temporary, old.permissions(), fs::perm_options::replace, ec);
    if (!ec)
        fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return ec;
}

} // namespace mirvel::updater
