#include "updater/numbered_files.h"

#include "updater/install.h"
#include "updater/update_info.h"

#include "common/sjis.h"
#include "common/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace mirvel::updater {

namespace fs = std::filesystem;

NumberedFiles::NumberedFiles(std::string programDir, std::string recordPath)
    : m_programDir(std::move(programDir))
    , m_recordPath(std::move(recordPath))
{
}

void NumberedFiles::removeLeftovers()
{
    std::ifstream in(m_recordPath, std::ios::binary);
    if (!in)
        return;
    // Our own file, but read as carefully as any: no more than the record of
    // the longest description, numbers of the range a description may use.
    std::string text(static_cast<std::size_t>(kMaxUpdateFiles) * 6, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    in.close();
    std::vector<int> numbers;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.size() > 5 || line.front() == '0'
            || line.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int number = std::stoi(line);
        if (number <= kMaxUpdateFiles)
            numbers.push_back(number);
    }
    m_recorded = std::move(numbers);
    removeRecorded();
}

std::optional<int> NumberedFiles::firstTaken(const std::vector<int> &numbers) const
{
    for (int number : numbers) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path(number), ec)))
            return number;
    }
    return std::nullopt;
}

std::optional<std::string> NumberedFiles::willMake(int number)
{
    errno = 0;
    std::ofstream out(m_recordPath, std::ios::binary | std::ios::app);
    out << number << '\n';
    out.flush();
    if (!out) {
        // The stream keeps no reason of its own; the system's is in errno.
        const std::error_code ec(errno != 0 ? errno : EIO, std::generic_category());
        return ToCp932("作業用の記録 ") + ShownPath(m_recordPath) + ToCp932(" に書き込めません (") + FileErrorText(ec)
            + ")";
    }
    m_recorded.push_back(number);
    return std::nullopt;
}

void NumberedFiles::removeRecorded()
{
    std::vector<int> kept;
    for (int number : m_recorded) {
        std::error_code ec;
        fs::remove(path(number), ec);
        if (ec)
            kept.push_back(number);
    }
    m_recorded = kept;
    std::error_code ignored;
    if (kept.empty()) {
        fs::remove(m_recordPath, ignored);
        return;
    }
    std::ofstream out(m_recordPath, std::ios::binary | std::ios::trunc);
    for (int number : kept)
        out << number << '\n';
}

} // namespace mirvel::updater
