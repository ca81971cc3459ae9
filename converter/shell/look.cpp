#include "look.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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

bool installQtTranslations(QApplication &app)
{
    // qt_ja covers qtbase's texts; beside the program first (a delivery
    // that carries its own), then Qt's folder.
    auto *translator = new QTranslator(&app);
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    for (const QString &dir : {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
        if (translator->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"), dir))
            return QCoreApplication::installTranslator(translator);
    delete translator;
    return false;
}

} // namespace mirvel::shell
