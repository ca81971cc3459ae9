// kelpo: the update utility. Without arguments it opens its window; everything
// it needs is in kelpo.ini beside it and in the URL the user pastes.
// `kelpo --headless URL` runs the same update on the terminal
// (updater/terminal_update.h has its exit statuses); --help and --version
// answer on the terminal.

#include "common/deployment_settings.h"
#include "common/interrupts.h"
#include "common/sjis.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"
#include "updater/description_maker.h"
#include "updater/kelpoMain.h"
#include "updater/kelpo_settings.h"
#include "updater/update_info.h"
#include "updater/kelpo_startup.h"
#include "updater/terminal_update.h"

#include "mirvel_version.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mirvel::updater::HeadlessExit;
using mirvel::updater::StartupCheck;
using mirvel::updater::StartupNotice;

std::string programDirectory()
{
    return QCoreApplication::applicationDirPath().toStdString();
}

constexpr const char *kVersion = MIRVEL_VERSION; // the product's one version number

constexpr const char *kUsage =
    "usage: kelpo                  open the update window\n"
    "       kelpo --headless URL   run the update of the description at URL on the terminal\n"
    "       kelpo --make-description URL_BASE FOLDER [--version TEXT] [--target FILE]\n"
    "                              print the update description of the files in FOLDER,\n"
    "                              to be served under URL_BASE (for the publisher)\n"
    "       kelpo --help           print this text\n"
    "       kelpo --version        print the version\n"
    "\n"
    "kelpo.ini beside the program names the program the updates are for, the\n"
    "limits of every transfer and the keys that sign the update descriptions\n"
    "(UpdatePublicKey). --headless exits with 0 when the update is installed or\n"
    "was installed before, 1 when it is refused (invalid, unsigned or wrongly\n"
    "signed, older than the one installed, expired, a file's MD5 differs), 2 for\n"
    "wrong arguments, 3 when a transfer or a file of the program directory fails,\n"
    "4 when the installation failed part way, and 130 after Ctrl-C.\n";

// Prints to standard output and says whether that worked: a full or closed
// output is a failure, not a silent success.
int printed(const char *text)
{
    const bool ok = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    return ok ? 0 : 1;
}

void printNotice(const std::string &cp932)
{
    std::fprintf(stderr, "kelpo: %s\n", mirvel::Cp932ToUtf8Lossy(cp932).c_str());
}

// The publisher's side: the description of a folder of files, on standard
// output (code page 932). The target is the program kelpo.ini beside this
// kelpo names, as every kelpo of the product compares it; VERSION is for
// people and defaults to the product's version.
int makeDescription(int argc, char *argv[])
{
    mirvel::updater::DescriptionRequest request;
    std::vector<std::string> positional;
    std::optional<std::string> target;
    request.version = MIRVEL_VERSION;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--version" || arg == "--target") && i + 1 < argc) {
            (arg == "--version" ? request.version : target.emplace()) = argv[++i];
        } else if (arg.starts_with("--")) {
            positional.clear();
            break;
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) {
        std::fputs("usage: kelpo --make-description URL_BASE FOLDER [--version TEXT] [--target FILE]\n", stderr);
        return static_cast<int>(HeadlessExit::Usage);
    }
    try {
        request.urlBase = positional[0];
        request.folder = positional[1];
        request.version = mirvel::Utf8ToCp932(request.version);
        if (target) {
            request.target = mirvel::Utf8ToCp932(*target);
        } else {
            const std::string ini = mirvel::ProgramDirectory().string() + "/kelpo.ini";
            const auto settings = mirvel::updater::LoadKelpoSettings(ini);
            if (!settings || settings->programFile.empty())
                throw std::runtime_error(ini + " names no program (line 2); give --target FILE");
            request.target = std::string(mirvel::updater::fileNamePart(settings->programFile));
        }
        const std::string text = mirvel::updater::MakeUpdateDescription(request);
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw std::runtime_error("standard output cannot be written");
        return 0;
    } catch (const std::exception &e) {
        printNotice(e.what());
        return 1;
    }
}

int runHeadless(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: kelpo --headless URL\n", stderr);
        return static_cast<int>(HeadlessExit::Usage);
    }
    // Before the application, which may start threads.
    const mirvel::Interrupts interrupts;
    QCoreApplication app(argc, argv);
    const StartupCheck check = mirvel::updater::CheckStartup(programDirectory());
    if (check.refusal) {
        printNotice(*check.refusal);
        return static_cast<int>(HeadlessExit::Failed);
    }
    for (const StartupNotice &notice : check.notices)
        printNotice(notice.text);
    return static_cast<int>(mirvel::updater::RunHeadless(QCoreApplication::applicationFilePath().toStdString(),
                                                         QString::fromLocal8Bit(argv[2]), check.caFile, interrupts));
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before any window could be needed.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return printed(kUsage);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return printed((std::string("kelpo ") + kVersion + "\n").c_str());
    if (argc >= 2 && std::strcmp(argv[1], "--headless") == 0)
        return runHeadless(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--make-description") == 0)
        return makeDescription(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // Transfers run nested event loops; the program ends only once the window
    // says it has closed, never from inside a transfer.
    app.setQuitOnLastWindowClosed(false);

    mirvel::MessageBoxes &boxes = mirvel::MessageBoxes::current();
    const StartupCheck check = mirvel::updater::CheckStartup(programDirectory());
    if (check.refusal) {
        printNotice(*check.refusal);
        boxes.show(nullptr, mirvel::MessageKind::Error, mirvel::fromCp932(*check.refusal), mirvel::MessageButtons::Ok);
        return 1;
    }
    mirvel::updater::TForm1 form(boxes, QCoreApplication::applicationFilePath());
    mirvel::DeploymentSettings settings;
    settings.set(mirvel::Setting::UpdateCaFile, check.caFile);
    form.applySettings(settings);
    for (const StartupNotice &notice : check.notices)
        boxes.show(&form, notice.kind, mirvel::fromCp932(notice.text), mirvel::MessageButtons::Ok);
    QObject::connect(&form, &mirvel::updater::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return app.exec();
}
