#pragma once
// The test connection to the work database at start-up: retried with the
// login dialog while the server refuses the credentials.

#include "converter/workdb/work_database.h"

#include <functional>
#include <string>

class QWidget;

namespace mirvel::shell {

using ConnectAttempt = std::function<ConnectionTestResult()>;
// Asks for new credentials and stores them where the next attempt uses them;
// false when the user cancelled.
using AskCredentials = std::function<bool(QWidget *parent)>;

// Tries `connect` until it connects: true. A server that cannot be reached
// shows the four-line message and another database problem its own message,
// both in an error box, and give false; a refused login asks for credentials
// and tries again, or gives false after Cancel; an error that is not a
// database error gives false without a message. Boxes and the dialog stand
// over `parent` (the splash, so that they stay above it).
bool runConnectionTest(QWidget *parent, const ConnectAttempt &connect, const AskCredentials &askCredentials);

// The same against the work database, with the login dialog: it shows the
// current user name and an empty password field.
bool runConnectionTest(QWidget *parent, WorkDatabase &database);

} // namespace mirvel::shell
