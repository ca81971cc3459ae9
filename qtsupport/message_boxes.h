#pragma once
// Every modal message box of the converter goes through MessageBoxes, so that
// tests can answer them: the main window's messages, the general error
// display, the errors of the dialogs. The update utility has its own seam
// (a caption per box) and shows its real boxes with showMessageBox.

#include <QString>

class QWidget;

namespace mirvel {

// The four kinds of modal message box, titled "警告", "エラー", "情報" and "確認".
enum class MessageBoxKind {
    Warning,
    Error,
    Information,
    Confirmation,
};

enum class MessageBoxButtons {
    Ok,
    YesNo,       // "はい(&Y)", "いいえ(&N)"
    YesNoCancel, // and "キャンセル"
};

enum class MessageBoxAnswer {
    Ok,
    Yes,
    No,
    Cancel,
};

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    // Shows a modal box of `kind` ("警告", "エラー", "情報" or "確認") over
    // `parent` and returns the button chosen. Escape and the close box give
    // Cancel, No or OK: the button that changes least.
    virtual MessageBoxAnswer show(QWidget *parent, MessageBoxKind kind, const QString &text,
                                  MessageBoxButtons buttons) = 0;

    // The boxes in use: the real ones unless a test has put its own in place.
    static MessageBoxes &current();
    // `boxes` stays owned by the caller; nullptr goes back to the real boxes.
    static void setCurrent(MessageBoxes *boxes);
};

class QtMessageBoxes : public MessageBoxes
{
public:
    MessageBoxAnswer show(QWidget *parent, MessageBoxKind kind, const QString &text,
                          MessageBoxButtons buttons) override;
};

QString messageTitle(MessageBoxKind kind);

// The real modal box with its own title, for a caller whose title is not
// that of its kind. Returns the button chosen, as MessageBoxes::show does.
MessageBoxAnswer showMessageBox(QWidget *parent, MessageBoxKind kind, const QString &title, const QString &text,
                                MessageBoxButtons buttons);

// The general error display: an error box with the error's text.
void showError(QWidget *parent, const QString &text);

} // namespace mirvel
