#pragma once
// The test connection to the work database at start-up: retried with the
// login dialog while the server refuses the credentials.

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace mirvel::shell {

// How one attempt to connect ended, as the work database classifies it.
enum class ConnectOutcome {
    Connected,
    ServerUnreachable,  // the database server cannot be reached
    OtherDatabaseError, // e.g. the server refused the user name or password
    OtherError,         // not a database error
};

using ConnectAttempt = std::function<ConnectOutcome(const std::string &userName, const std::string &password)>;
using LoginDialog = std::function<bool(QWidget *parent, std::string &userName, std::string &password)>;

// The four lines shown when the server cannot be reached.
QString serverUnreachableMessage();

// Tries `connect` with the current credentials (CP932) until it connects.
// An unreachable server shows the error box and gives false; another database
// error shows the login dialog and tries again after OK, or gives false after
// Cancel; any other error gives false without a message. Boxes and the dialog
// are shown over `parent` (the splash, so that they stay above it).
bool runConnectionTest(QWidget *parent, std::string &userName, std::string &password, const ConnectAttempt &connect,
                       const LoginDialog &login);

} // namespace mirvel::shell
