#pragma once
// What every window of the converter shares: the application's title, the
// font and the program icon.

#include <QFont>
#include <QString>

class QApplication;

namespace mirvel::shell {

QString applicationTitle(); // "ピルカーナ Btr版"

// "ＭＳ Ｐゴシック" at 12 pixels; IPAPGothic stands in for it on this platform.
QFont converterFont();

// Sets the title, the font and the icon for the whole application.
void applyConverterLook(QApplication &app);

// Qt's own Japanese texts (the file, print and colour dialogs, the buttons
// of standard boxes, the text fields' menus), from the translations Qt
// ships. False when they are not installed: the standard dialogs then speak
// English.
bool installQtTranslations(QApplication &app);

} // namespace mirvel::shell
