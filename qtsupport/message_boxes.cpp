/*
 * Turns a message kind and a button set into a modal Qt box, and the click into an answer.
 * MessageBoxes::current() picks the installed object or the built-in real one, whose two methods
 * both end in showMessageBox. A direct call to showMessageBox therefore bypasses an installed
 * object.
 */
#include "qtsupport/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace mirvel {
namespace {

// Not owned, and null stands for the real boxes. An installed object must be unset before it is
// destroyed, or current() returns a dangling reference.
MessageBoxes *g_current = nullptr;

QMessageBox::Icon iconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QString messageTitle(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return QStringLiteral("警告");
    case MessageKind::Error:
        return QStringLiteral("エラー");
    case MessageKind::Information:
        return QStringLiteral("情報");
    case MessageKind::Confirmation:
        return QStringLiteral("確認");
    }
    return {};
}

MessageBoxes &MessageBoxes::current()
{
    static QtMessageBoxes real;
    return g_current ? *g_current : real;
}

void MessageBoxes::setCurrent(MessageBoxes *boxes)
{
    g_current = boxes;
}

MessageAnswer QtMessageBoxes::show(QWidget *parent, MessageKind kind, const QString &text, MessageButtons buttons)
{
    return showMessageBox(parent, kind, messageTitle(kind), text, buttons);
}

MessageAnswer QtMessageBoxes::showTitled(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
                                         MessageButtons buttons)
{
    return showMessageBox(parent, kind, title, text, buttons);
}

MessageAnswer showMessageBox(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
                                MessageButtons buttons)
{
    // Starts with no standard buttons, so the box holds just those added below, with their own
    // labels.
    QMessageBox box(iconOf(kind), title, text, QMessageBox::NoButton, parent);
    QPushButton *ok = nullptr;
    QPushButton *yes = nullptr;
    QPushButton *no = nullptr;
    QPushButton *cancel = nullptr;
    switch (buttons) {
    case MessageButtons::Ok:
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        // As the escape button too, OK is what Escape and the close box report.
        box.setEscapeButton(ok);
        break;
    case MessageButtons::YesNo:
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        box.setEscapeButton(no);
        break;
    case MessageButtons::YesNoCancel:
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        break;
    }
    // Enter takes OK, or Yes in the boxes that have no OK.
    box.setDefaultButton(ok ? ok : yes);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    // Buttons that were not added are null, and clickedButton() can be null as well. Without the
    // second test, a null click in an OK box would equal the null `yes` and answer Yes.
    if (clicked == yes && yes)
        return MessageAnswer::Yes;
    if (clicked == no && no)
        return MessageAnswer::No;
    if (clicked == cancel && cancel)
        return MessageAnswer::Cancel;
    if (ok)
        return MessageAnswer::Ok;
    // No known button was clicked: three buttons give Cancel, two give No.
    return cancel ? MessageAnswer::Cancel : MessageAnswer::No;
}

void showError(QWidget *parent, const QString &text)
{
    MessageBoxes::current().show(parent, MessageKind::Error, text, MessageButtons::Ok);
}

} // namespace mirvel
