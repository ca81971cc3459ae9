#pragma once
// The window's modal message boxes, behind an interface so that tests can
// answer them (every box of the updater has a single OK button).

#include <QString>

class QWidget;

namespace mirvel::updater {

enum class BoxKind {
    Warning,
    Error,
    Information,
};

// "警告", "エラー" or "情報".
QString boxCaption(BoxKind kind);

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Shows the box and returns when it has been closed.
    virtual void show(QWidget *owner, BoxKind kind, const QString &text, const QString &caption) = 0;
};

// Real modal boxes.
class QtMessageBoxes : public MessageBoxes
{
public:
    void show(QWidget *owner, BoxKind kind, const QString &text, const QString &caption) override;
};

} // namespace mirvel::updater
