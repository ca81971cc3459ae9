#pragma once
// Every modal message box of the converter goes through MessageBoxes, so that
// tests can answer them: the main window's messages, the general error
// display, the errors of the dialogs. The update utility has its own seam
// (a caption per box) and shows its real boxes with showMessageBox.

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
};

QString messageTitle(MessageKind kind);

// The real modal box with its own title, for a caller whose title is not
// that of its kind. Returns the button chosen, as MessageBoxes::show does.
MessageAnswer showMessageBox(QWidget *parent, MessageKind kind, const QString &title, const QString &text,
                                MessageButtons buttons);

// The general error display: an error box with the error's text.
void showError(QWidget *parent, const QString &text);

} // namespace mirvel
