#include "updater/numbered_files.h"

#include "updater/install.h"
#include "updater/update_info.h"

#include "common/sjis.h"
#include "common/whole_file.h"
#include "updater/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace mirvel::updater {

namespace fs = std::filesystem;

namespace {

// Writes `text` to the record, appended or in place of what it holds; the
// reason when it cannot. Only a regular file is written: a pipe in its place
// would keep the run waiting for a reader.
std::optional<std::error_code> writeRecord(const std::string &path, const std::string &text, bool append)
{
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (append ? O_APPEND : O_TRUNC),
                          0644);
    if (fd < 0)
        return std::error_code(errno, std::generic_category());
    std::optional<std::error_code> problem;
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        problem = std::error_code(errno, std::generic_category());
    else if (!S_ISREG(st.st_mode))
        problem = std::make_error_code(std::errc::invalid_argument);
    std::string_view left = text;
    while (!problem && !left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            problem = n < 0 ? std::error_code(errno, std::generic_category())
                            : std::make_error_code(std::errc::no_space_on_device);
        else
            left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return problem;
}

} // namespace

NumberedFiles::NumberedFiles(std::string programDir, std::string recordPath)
    : m_programDir(std::move(programDir))
    , m_recordPath(std::move(recordPath))
{
}

void NumberedFiles::removeLeftovers()
{
    // Our own file, but read as carefully as any: no more than the record of
    // the longest description, numbers of the range a description may use.
    std::string text;
    try {
        text = ReadRegularFile(m_recordPath, static_cast<std::uintmax_t>(kMaxUpdateFiles) * 6);
    } catch (const FileReadError &) {
        return; // none, or not one that this program wrote
    }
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
    if (const std::optional<std::error_code> ec = writeRecord(m_recordPath, std::to_string(number) + "\n", true)) {
        return ToCp932("作業用の記録 ") + ShownPath(m_recordPath) + ToCp932(" に書き込めません (") + FileErrorText(*ec)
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
    std::string text;
    for (int number : kept)
        text += std::to_string(number) + "\n";
    writeRecord(m_recordPath, text, false);
}

} // namespace mirvel::updater
