/*
 * Maps the updater's box kinds to the shared message kinds, so that the captions and the modal
 * boxes both come from the qtsupport helpers.
 */
#include "updater/message_boxes.h"

#include "qtsupport/message_boxes.h"

namespace mirvel::updater {

namespace {

MessageKind sharedKind(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Warning:
        return MessageKind::Warning;
    case BoxKind::Error:
        return MessageKind::Error;
    case BoxKind::Information:
        break;
    }
    // Information leaves the switch by its break and ends here.
    return MessageKind::Information;
}

} // namespace

QString boxCaption(BoxKind kind)
{
    return messageTitle(sharedKind(kind));
}

void QtMessageBoxes::show(QWidget *owner, BoxKind kind, const QString &text, const QString &caption)
{
    showMessageBox(owner, sharedKind(kind), caption, text, MessageButtons::Ok);
}

} // namespace mirvel::updater
