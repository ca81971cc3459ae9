#pragma once
// Every modal message box of both programs goes through MessageBoxes, so that
// tests can answer them: the main window's messages, the general error
// display, the errors of the dialogs, the update utility's boxes.

#include "common/message_kinds.h"

#include <QString>

class QWidget;

namespace mirvel {

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    // Shows a modal box of `kind` ("警告", "エラー", "情報" or "確認") over
    // `parent` and returns the button chosen. Escape and the close box give
    // Cancel, No or OK: the button that changes least.
    virtual MessageAnswer show(QWidget *parent, MessageKind kind, const QString &text,
                                  MessageButtons buttons) = 0;

    // The same box under a title of its own instead of that of its kind (the
    // update utility names itself over the box about its settings file).
    virtual MessageAnswer showTitled(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
                                     MessageButtons buttons)
    {
        (void)title;
        return show(parent, kind, text, buttons);
    }

    // The boxes in use: the real ones unless a test has put its own in place.
    static MessageBoxes &current();
    // `boxes` stays owned by the caller; nullptr goes back to the real boxes.
    static void setCurrent(MessageBoxes *boxes);
};

class QtMessageBoxes : public MessageBoxes
{
public:
    MessageAnswer show(QWidget *parent, MessageKind kind, const QString &text,
                          MessageButtons buttons) override;
    MessageAnswer showTitled(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
                             MessageButtons buttons) override;
};

QString messageTitle(MessageKind kind);

// The real modal box with its own title, for a caller whose title is not
// that of its kind. Returns the button chosen, as MessageBoxes::show does.
MessageAnswer showMessageBox(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
                                MessageButtons buttons);

// The general error display: an error box with the error's text.
void showError(QWidget *parent, const QString &text);

} // namespace mirvel
