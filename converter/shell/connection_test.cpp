#include "connection_test.h"

#include "message_boxes.h"

namespace mirvel::shell {

QString serverUnreachableMessage()
{
    return QStringLiteral("データベースサーバーに接続できません\n"
                          "WndowsのコントロールパネルからFirebirdを起動するか、\n"
                          "Firebird 1.0または1.5がインストールされているか確認してください。\n"
                          "\n"
                          "この問題が解決するまでは、本製品は使用できません。");
}

bool runConnectionTest(QWidget *parent, std::string &userName, std::string &password, const ConnectAttempt &connect,
                       const LoginDialog &login)
{
    while (true) {
        switch (connect(userName, password)) {
        case ConnectOutcome::Connected:
            return true;
        case ConnectOutcome::ServerUnreachable:
            showError(parent, serverUnreachableMessage());
            return false;
        case ConnectOutcome::OtherDatabaseError:
            if (!login(parent, userName, password))
                return false;
            break;
        case ConnectOutcome::OtherError:
            return false;
        }
    }
}

} // namespace mirvel::shell
