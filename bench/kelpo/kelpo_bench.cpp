// kelpo_bench fetch URL FILE   one download by the window's file client into
//                              FILE, with the window's progress display
// kelpo_bench md5 FILE         the digest of FILE as the updater computes it
// Prints the figure as "<what> <bytes> bytes <seconds> s <MB/s> MB/s".

#include "updater/file_digest.h"
#include "updater/kelpoMain.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

class SilentBoxes : public mirvel::updater::MessageBoxes
{
public:
    // The scratch window has no settings file; its box is of no interest here.
    void show(QWidget *, mirvel::updater::BoxKind, const QString &, const QString &) override {}
};

void report(const char *what, std::uintmax_t bytes, double seconds)
{
    std::printf("%s %ju bytes %.3f s %.1f MB/s\n", what, bytes, seconds, bytes / seconds / 1e6);
}

} // namespace

int main(int argc, char *argv[])
{
    using Clock = std::chrono::steady_clock;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "md5" && argc == 3) {
        const auto start = Clock::now();
        const std::string digest = mirvel::updater::fileDigestText(argv[2]);
        const std::chrono::duration<double> took = Clock::now() - start;
        std::printf("%s\n", digest.c_str());
        report("md5", std::filesystem::file_size(argv[2]), took.count());
        return 0;
    }
    if (mode == "fetch" && argc == 4) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        SilentBoxes boxes;
        // A window in a scratch directory: its settings do not matter here.
        mirvel::updater::TForm1 form(boxes, QString::fromLocal8Bit(argv[3]) + ".kelpo");
        form.show();
        form.NMHTTP2->setBody(argv[3]);
        const auto start = Clock::now();
        const auto result = form.NMHTTP2->get(argv[2]);
        const std::chrono::duration<double> took = Clock::now() - start;
        if (result.outcome != mirvel::updater::HttpClient::Outcome::Success) {
            std::cerr << "download failed: " << result.error << "\n";
            return 1;
        }
        report("fetch", std::filesystem::file_size(argv[3]), took.count());
        return 0;
    }
    std::cerr << "usage: kelpo_bench fetch URL FILE | kelpo_bench md5 FILE\n";
    return 2;
}
