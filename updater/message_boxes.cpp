#include "updater/message_boxes.h"

#include "qtsupport/message_boxes.h"

namespace mirvel::updater {

namespace {

MessageBoxKind sharedKind(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Warning:
        return MessageBoxKind::Warning;
    case BoxKind::Error:
        return MessageBoxKind::Error;
    case BoxKind::Information:
        break;
    }
    return MessageBoxKind::Information;
}

} // namespace

QString boxCaption(BoxKind kind)
{
    return messageTitle(sharedKind(kind));
}

void QtMessageBoxes::show(QWidget *owner, BoxKind kind, const QString &text, const QString &caption)
{
    showMessageBox(owner, sharedKind(kind), caption, text, MessageBoxButtons::Ok);
}

} // namespace mirvel::updater
