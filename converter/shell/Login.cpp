/*
 * Asks for the user name and password of the work database and writes both, in CP932, into strings
 * owned by the caller. The dialog holds references to them, so they must outlive it. They change
 * only in Button1Click; cancelling leaves them as they were.
 */
#include "Login.h"

#include "qtsupport/qt_text.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace mirvel::shell {

TLoginForm::TLoginForm(std::string &databaseUserName, std::string &databasePassword, QWidget *parent)
    : QDialog(parent)
    , m_userName(databaseUserName)
    , m_password(databasePassword)
{
    setObjectName("LoginForm");
    setWindowTitle(QStringLiteral("Firebird データベース・ログイン"));
    setFixedSize(330, 150);

    Label1 = new QLabel(QStringLiteral("有効なユーザー名とパスワードを入力してください。"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(16, 12, 300, 16);

    Label2 = new QLabel(QStringLiteral("ユーザー名(&N)"), this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(16, 44, 96, 16);
    Edit1 = new QLineEdit(fromCp932(databaseUserName), this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(116, 40, 196, 22);
    Label2->setBuddy(Edit1);

    Label3 = new QLabel(QStringLiteral("パスワード(&P)"), this);
    Label3->setObjectName("Label3");
    Label3->setGeometry(16, 76, 96, 16);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit2->setGeometry(116, 72, 196, 22);
    // Masked with "*"; the password mode also refuses copying the text out.
    Edit2->setEchoMode(QLineEdit::Password);
    // 42 is the character code of "*".
    Edit2->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    Label3->setBuddy(Edit2);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(148, 112, 80, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("キャンセル"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(234, 112, 80, 25);
    connect(Button1, &QPushButton::clicked, this, &TLoginForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    // Moves the window so that its middle lies on the middle of the usable screen area. Without a
    // primary screen the position is left to the window system.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The user name is already filled in, so typing starts at the password.
    Edit2->setFocus();
}

// Both strings are stored before accept() ends the modal loop, so the caller finds them complete
// when runLoginDialog returns true.
void TLoginForm::Button1Click()
{
    m_userName = toCp932(Edit1->text());
    m_password = toCp932(Edit2->text());
    // The password lives on only where the connection needs it.
    Edit2->clear();
    accept();
}

bool runLoginDialog(QWidget *parent, std::string &databaseUserName, std::string &databasePassword)
{
    TLoginForm form(databaseUserName, databasePassword, parent);
    return form.exec() == QDialog::Accepted;
}

} // namespace mirvel::shell
