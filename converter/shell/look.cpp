#include "look.h"

#include <QApplication>
#include <QIcon>

namespace mirvel::shell {

QString applicationTitle()
{
    return QStringLiteral("ピルカーナ Btr版");
}

QFont converterFont()
{
    const QString family = QStringLiteral("ＭＳ Ｐゴシック");
    QFont::insertSubstitution(family, QStringLiteral("IPAPGothic"));
    QFont font(family);
    font.setPixelSize(12);
    return font;
}

void applyConverterLook(QApplication &app)
{
    // The display name would be appended to every window caption on this
    // platform; the application name keeps the captions as they are.
    QApplication::setApplicationName(applicationTitle());
    QApplication::setFont(converterFont());
    QIcon icon;
    icon.addFile(QStringLiteral(":/mirvel/icon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/mirvel/icon64.png"), QSize(64, 64));
    app.setWindowIcon(icon);
}

} // namespace mirvel::shell
