#pragma once
// The login dialog of the work database, shown when the server refuses the
// credentials at start-up.

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace mirvel::shell {

class TLoginForm : public QDialog
{
    Q_OBJECT
public:
    // `databaseUserName` is shown; OK stores both fields into the two
    // strings (CP932). The password field starts empty.
    TLoginForm(std::string &databaseUserName, std::string &databasePassword, QWidget *parent = nullptr);

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLineEdit *Edit1; // user name
    QLineEdit *Edit2; // password, masked
    QPushButton *Button1;
    QPushButton *Button2;

public slots:
    void Button1Click();

private:
    std::string &m_userName;
    std::string &m_password;
};

// Shows the dialog modally; true when it was confirmed with OK.
bool runLoginDialog(QWidget *parent, std::string &databaseUserName, std::string &databasePassword);

} // namespace mirvel::shell
