#include "updater/message_boxes.h"

#include <QMessageBox>

namespace mirvel::updater {

QString boxCaption(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Warning:
        return QStringLiteral("警告");
    case BoxKind::Error:
        return QStringLiteral("エラー");
    case BoxKind::Information:
        break;
    }
    return QStringLiteral("情報");
}

void QtMessageBoxes::show(QWidget *owner, BoxKind kind, const QString &text, const QString &caption)
{
    const QMessageBox::Icon icon = kind == BoxKind::Warning ? QMessageBox::Warning
        : kind == BoxKind::Error                            ? QMessageBox::Critical
                                                            : QMessageBox::Information;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

} // namespace mirvel::updater
