#pragma once
// Every modal message box of the converter goes through here, so that tests
// can answer them: the main window's messages, the general error display and
// the errors of the dialogs.

#include "converter/pipeline/main_window_port.h"

#include <QString>

class QWidget;

namespace mirvel::shell {

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    // Shows a modal box of `kind` ("警告", "エラー", "情報" or "確認") over
    // `parent` and returns the button chosen. Escape and the close box give
    // Cancel, No or OK: the button that changes least.
    virtual MessageAnswer show(QWidget *parent, MessageKind kind, const QString &text, MessageButtons buttons) = 0;

    // The boxes in use: the real ones unless a test has put its own in place.
    static MessageBoxes &current();
    // `boxes` stays owned by the caller; nullptr goes back to the real boxes.
    static void setCurrent(MessageBoxes *boxes);
};

class QtMessageBoxes : public MessageBoxes
{
public:
    MessageAnswer show(QWidget *parent, MessageKind kind, const QString &text, MessageButtons buttons) override;
};

QString messageTitle(MessageKind kind);

// The general error display: an error box with the error's text.
void showError(QWidget *parent, const QString &text);

} // namespace mirvel::shell
