/*
 * Shows one page of the help folder under the program directory in a text browser, with a message
 * in its place when nothing was loaded.
 */
#include "help_window.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace mirvel::shell {

THelpForm::THelpForm(const std::filesystem::path &programDir, const QString &page, QWidget *parent)
    : QDialog(parent)
{
    setObjectName("HelpForm");
    setWindowTitle(QStringLiteral("ヘルプ"));
    // Closing deletes the dialog, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    Browser = new QTextBrowser(this);
    Browser->setObjectName("Browser");
    // Links to other sites are not followed in here; the pages link each other.
    Browser->setOpenExternalLinks(false);
    const QString dir = QString::fromStdString((programDir / "help").string());
    Browser->setSearchPaths({dir});
    Browser->setSource(QUrl::fromLocalFile(QDir(dir).filePath(page)));
    // setSource returns nothing, so an empty document is the sign of a page that did not load; a
    // page without content gets the same message.
    if (Browser->document()->isEmpty())
        Browser->setPlainText(QStringLiteral("ヘルプのページ「%1」が見つかりません。").arg(QDir::toNativeSeparators(QDir(dir).filePath(page))));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("閉じる"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Browser);
    layout->addWidget(buttons);
    resize(860, 640);
}

} // namespace mirvel::shell
