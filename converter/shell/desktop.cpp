/*
 * Passes addresses and programs to the desktop, or to a handler when one is set. The two handlers
 * are process-wide state in function-local statics, reached by reference so that the setters can
 * replace them. The rest builds help URLs and tests a folder for write access.
 */
#include "desktop.h"

#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QProcess>

namespace mirvel::shell {
namespace {

OpenHandler &openHandler()
{
    static OpenHandler handler;
    return handler;
}

StartHandler &startHandler()
{
    static StartHandler handler;
    return handler;
}

} // namespace

bool openWithDefaultHandler(const QUrl &url)
{
    if (openHandler())
        return openHandler()(url);
    return QDesktopServices::openUrl(url);
}

void startProgram(const QString &program)
{
    if (startHandler())
        startHandler()(program);
    else
        QProcess::startDetached(program, {});
}

void setOpenHandler(OpenHandler handler)
{
    openHandler() = std::move(handler);
}

void setStartHandler(StartHandler handler)
{
    startHandler() = std::move(handler);
}

QUrl helpPageUrl(const std::filesystem::path &programDir, const QString &page)
{
    const QString dir = QString::fromStdString((programDir / "help").string());
    return QUrl::fromLocalFile(QDir(dir).filePath(page));
}

} // namespace mirvel::shell

namespace mirvel::shell {

bool ProgramFolderUpdatable(const std::filesystem::path &programDir)
{
    // Asks about the folder itself, not the files in it; a folder that does not exist gives false
    // too.
    return ::access(programDir.c_str(), W_OK) == 0;
}

} // namespace mirvel::shell
