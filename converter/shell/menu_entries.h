#pragma once
// The window's menu entries, made alike by the form and its filter bar.

#include <QAction>
#include <QIcon>
#include <QObject>
#include <QString>

namespace mirvel::shell {

inline QAction *MakeAction(QObject *parent, const char *name, const QString &caption, const QString &hint,
                           const QIcon &icon = {})
{
    auto *a = new QAction(icon, caption, parent);
    a->setObjectName(name);
    // The hint is the tool tip only: a status tip would cover the count panel.
    if (!hint.isEmpty())
        a->setToolTip(hint);
    return a;
}

// Alternative entries show their text as it is: "&" is no access key there.
inline QString LiteralCaption(const QString &text)
{
    QString caption = text;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace mirvel::shell
