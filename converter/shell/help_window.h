#pragma once
// The help pages inside the program: for a desktop that has nothing to open
// them with (no web browser). Shows the pages of the help/ folder as shipped,
// with their links between them.

#include <QDialog>

#include <filesystem>

class QTextBrowser;

namespace mirvel::shell {

class THelpForm : public QDialog
{
    Q_OBJECT
public:
    // `page` (e.g. "index.html") of `programDir`/help.
    THelpForm(const std::filesystem::path &programDir, const QString &page, QWidget *parent = nullptr);

    QTextBrowser *Browser;
};

} // namespace mirvel::shell
