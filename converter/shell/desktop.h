#pragma once
// Handing files, web addresses and programs to the desktop: the help pages,
// the links of the version dialog and the update utility. Tests put their own
// handlers in place to see what would have been opened.

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace mirvel::shell {

// Opens `url` with the desktop's default handler. False when the desktop has
// none to start (no opener installed); a handler that starts and then finds
// nothing to show cannot be told from here.
bool openWithDefaultHandler(const QUrl &url);
// Starts `program` without arguments and without waiting for it.
void startProgram(const QString &program);

// Returns whether the desktop took the address.
using OpenHandler = std::function<bool(const QUrl &)>;
using StartHandler = std::function<void(const QString &)>;
// Empty handlers go back to the desktop.
void setOpenHandler(OpenHandler handler);
void setStartHandler(StartHandler handler);

// The help page `page` (e.g. "index.html") of the help/ folder beside the
// programs in `programDir`, as a URL. It is not checked to exist: the desktop
// says so if it does not.
QUrl helpPageUrl(const std::filesystem::path &programDir, const QString &page);

// Whether the update utility can update the programs in `programDir`: only
// when this user may write there. An installed package's folder is the
// package manager's, and its updates come with the next package.
bool ProgramFolderUpdatable(const std::filesystem::path &programDir);

} // namespace mirvel::shell
