/*
 * Repeats a connection attempt until it succeeds, fails for a reason that new credentials cannot
 * cure, or the user cancels. The general overload knows only two callbacks; the other binds them
 * to a WorkDatabase, where the login dialog's answers are stored and the next TestConnection finds
 * them.
 */
#include "connection_test.h"

#include "Login.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

namespace mirvel::shell {

bool runConnectionTest(QWidget *parent, const ConnectAttempt &connect, const AskCredentials &askCredentials)
{
    while (true) {
        ConnectionTestResult result;
        try {
            result = connect();
        } catch (const std::exception &) {
            return false; // not a database error: the program ends without a word
        }
        switch (result.outcome) {
        case ConnectionTestOutcome::Connected:
            return true;
        case ConnectionTestOutcome::ServerUnreachable:
            showError(parent, fromCp932(result.message.empty() ? ServerUnreachableMessage() : result.message));
            return false;
        case ConnectionTestOutcome::DatabaseProblem:
            showError(parent, fromCp932(result.message));
            return false;
        case ConnectionTestOutcome::LoginRejected:
            if (!askCredentials(parent))
                return false;
            // Leaves only the switch, so the loop runs connect() again, now with the credentials
            // just stored.
            break;
        }
    }
}

bool runConnectionTest(QWidget *parent, WorkDatabase &database)
{
    return runConnectionTest(
        parent, [&database] { return TestConnection(database); },
        [&database](QWidget *dialogParent) {
            // The dialog edits local variables, so after Cancel the database keeps the user name
            // and password it had.
            std::string userName = database.DatabaseUserName();
            std::string password;
            if (!runLoginDialog(dialogParent, userName, password))
                return false;
            database.setDatabaseUserName(std::move(userName));
            database.setDatabasePassword(std::move(password));
            return true;
        });
}

} // namespace mirvel::shell
