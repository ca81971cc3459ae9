#include "qtsupport/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace mirvel {
namespace {

MessageBoxes *g_current = nullptr;

QMessageBox::Icon iconOf(MessageBoxKind kind)
{
    switch (kind) {
    case MessageBoxKind::Warning:
        return QMessageBox::Warning;
    case MessageBoxKind::Error:
        return QMessageBox::Critical;
    case MessageBoxKind::Information:
        return QMessageBox::Information;
    case MessageBoxKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

QString messageTitle(MessageBoxKind kind)
{
    switch (kind) {
    case MessageBoxKind::Warning:
        return QStringLiteral("警告");
    case MessageBoxKind::Error:
        return QStringLiteral("エラー");
    case MessageBoxKind::Information:
        return QStringLiteral("情報");
    case MessageBoxKind::Confirmation:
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

MessageBoxAnswer QtMessageBoxes::show(QWidget *parent, MessageBoxKind kind, const QString &text, MessageBoxButtons buttons)
{
    return showMessageBox(parent, kind, messageTitle(kind), text, buttons);
}

MessageBoxAnswer showMessageBox(QWidget *parent, MessageBoxKind kind, const QString &title, const QString &text,
                                MessageBoxButtons buttons)
{
    QMessageBox box(iconOf(kind), title, text, QMessageBox::NoButton, parent);
    QPushButton *ok = nullptr;
    QPushButton *yes = nullptr;
    QPushButton *no = nullptr;
    QPushButton *cancel = nullptr;
    switch (buttons) {
    case MessageBoxButtons::Ok:
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setEscapeButton(ok);
        break;
    case MessageBoxButtons::YesNo:
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        box.setEscapeButton(no);
        break;
    case MessageBoxButtons::YesNoCancel:
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        break;
    }
    box.setDefaultButton(ok ? ok : yes);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    if (clicked == yes && yes)
        return MessageBoxAnswer::Yes;
    if (clicked == no && no)
        return MessageBoxAnswer::No;
    if (clicked == cancel && cancel)
        return MessageBoxAnswer::Cancel;
    if (ok)
        return MessageBoxAnswer::Ok;
    return cancel ? MessageBoxAnswer::Cancel : MessageBoxAnswer::No;
}

void showError(QWidget *parent, const QString &text)
{
    MessageBoxes::current().show(parent, MessageBoxKind::Error, text, MessageBoxButtons::Ok);
}

} // namespace mirvel
