// The dialogs of the converter: login and the connection test at start-up,
// the splash window, the version dialog and the real message boxes.

#include "qtsupport/testing/qt_test_support.h"

#include "converter/shell/AboutInfo.h"
#include "converter/shell/Login.h"
#include "converter/shell/connection_test.h"
#include "converter/shell/desktop.h"
#include "converter/shell/look.h"
#include "converter/shell/splash.h"
#include "converter/shell/version_info.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/workdb/tests/test_support.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>

using namespace mirvel;
using namespace mirvel::shell;
using mirvel::test::ScriptedMessageBoxes;
using mirvel::test::onNextModal;


namespace {

// The tests write data files with this key and hand the same key to TAboutInfoForm, so the dialog
// can read back what was written. The two uses must stay equal.
constexpr std::uint8_t kKey = 0x5A;

// Scrambles a copy of the plain text and writes it in binary mode, so that line ends such as \r\n
// reach the disk as given. The unnamed stream closes at the end of its statement, which makes the
// file complete before a dialog opens it.
void writeDataFile(const std::filesystem::path &file, const std::string &plain)
{
    std::string bytes = plain;
    ScrambleInPlace(bytes, kKey);
    std::ofstream(file, std::ios::binary) << bytes;
}

// Looks through the children of the dialog at any depth and compares the whole text, including the
// & of a shortcut: "はい(&Y)" matches, "はい" does not. Returns nullptr when nothing matches, which
// the caller has to check.
QPushButton *buttonWithText(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row and reads its values with
// QFETCH.
class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the dialogs are built under the
    // converter's look. The font and palette checks below are made in that state.
    void initTestCase() { applyConverterLook(*qApp); }

    void loginDialogFields();
    void loginDialogOkStoresCancelKeeps_data();
    void loginDialogOkStoresCancelKeeps();
    void connectionTest_data();
    void connectionTest();
    void rejectedPasswordShowsLoginAgainWithUserName();
    void realWorkDatabase();
    void serverLoginWrongThenRight();

    void splashWindow();

    void versionLookup();
    void versionDialogFields();
    void conversionDataVersion_data();
    void conversionDataVersion();
    void missingDataFileShowsErrorThenDialog();
    void versionTableWithoutTranslation();
    void versionDialogLinksAndHelp();
    void engravedTitle();

    void realMessageBoxes_data();
    void realMessageBoxes();
};

// Builds the form without running it and checks its initial state. The user name goes in as CP932
// bytes and must appear as Unicode text in Edit1.
void DialogsTest::loginDialogFields()
{
    std::string user = ToCp932("店長");
    std::string password = "masterkey";
    TLoginForm form(user, password);
    QCOMPARE(form.windowTitle(), QStringLiteral("Firebird データベース・ログイン"));
    QCOMPARE(form.Label1->text(), QStringLiteral("有効なユーザー名とパスワードを入力してください。"));
    QCOMPARE(form.Label2->text(), QStringLiteral("ユーザー名(&N)"));
    QCOMPARE(form.Label3->text(), QStringLiteral("パスワード(&P)"));
    // The buddy link is what makes Alt+N and Alt+P in the label texts move the focus to the
    // matching edit field.
    QCOMPARE(form.Label2->buddy(), form.Edit1);
    QCOMPARE(form.Label3->buddy(), form.Edit2);
    QCOMPARE(form.Edit1->text(), QStringLiteral("店長"));
    // A password was passed in, yet the field has to start empty: the stored password is not
    // shown, not even as its masked length.
    QVERIFY(form.Edit2->text().isEmpty());
    QCOMPARE(form.Edit2->echoMode(), QLineEdit::Password);
    QVERIFY(form.Button1->isDefault());
    QCOMPARE(form.Button1->text(), QStringLiteral("OK"));
    QCOMPARE(form.Button2->text(), QStringLiteral("キャンセル"));
    QCOMPARE(form.minimumSize(), form.maximumSize()); // fixed size
}

// One row for each way of leaving the dialog that is tested. OK is the one that may change the
// caller's strings.
void DialogsTest::loginDialogOkStoresCancelKeeps_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("キャンセル") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("close box") << "close" << false;
}

// The handler types new values on every route, including the cancelling ones. The rows for cancel,
// Escape and close box therefore prove that typed text is dropped, not merely that nothing was
// entered.
void DialogsTest::loginDialogOkStoresCancelKeeps()
{
    QFETCH(QString, how);
    QFETCH(bool, accepted);
    std::string user = "SYSDBA";
    std::string password = "masterkey";
    bool timedOut = false;
    // Has to be registered before runLoginDialog, which blocks in its modal loop until the dialog
    // closes. After that call it would be too late to press anything.
    onNextModal(
        [how](QWidget *w) {
            // The cast gives null if some other modal window came up. A failing QVERIFY in here
            // returns from the lambda, not from the test function.
            auto *form = qobject_cast<TLoginForm *>(w);
            QVERIFY(form);
            form->Edit1->setText(QStringLiteral("管理者"));
            form->Edit2->setText(QStringLiteral("secret"));
            if (how == "ok")
                form->Button1->click();
            else if (how == "cancel")
                form->Button2->click();
            else if (how == "escape")
                QTest::keyClick(form, Qt::Key_Escape);
            else
                form->close();
        },
        &timedOut);
    QCOMPARE(runLoginDialog(nullptr, user, password), accepted);
    QVERIFY(!timedOut);
    // With OK the name comes back as CP932 bytes, the encoding in which the caller passes it in.
    // On the other routes both strings keep their old values.
    QCOMPARE(user, accepted ? ToCp932("管理者") : std::string("SYSDBA"));
    QCOMPARE(password, accepted ? std::string("secret") : std::string("masterkey"));
}

void DialogsTest::connectionTest_data()
{
    // Attempts in order: 'c' connected, 'u' server unreachable, 'r' login
    // rejected, 'p' another database problem, 'x' not a database error.
    QTest::addColumn<QString>("attempts");
    // One answer per expected login dialog: true for OK, false for cancel. The lengths of both
    // scripts are also the expected counts, so "rrc" with two answers means three attempts and two
    // logins.
    QTest::addColumn<QList<bool>>("loginAnswers");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("errorBox");

    // Spelled out in full and compared with the box made from ServerUnreachableMessage(), so a
    // change of wording there has to be repeated here.
    const QString unreachable = QStringLiteral("データベースサーバーに接続できません\n"
                                               "WndowsのコントロールパネルからFirebirdを起動するか、\n"
                                               "Firebird 1.0または1.5がインストールされているか確認してください。\n"
                                               "\n"
                                               "この問題が解決するまでは、本製品は使用できません。");
    QTest::newRow("connects at once") << "c" << QList<bool>{} << true << QString();
    QTest::newRow("server unreachable") << "u" << QList<bool>{} << false << unreachable;
    QTest::newRow("rejected, login OK, connects") << "rc" << QList<bool>{true} << true << QString();
    QTest::newRow("rejected twice, then connects") << "rrc" << QList<bool>{true, true} << true << QString();
    // Cancelling the login ends the test at once: no second attempt and no error box, since the
    // user has chosen to stop.
    QTest::newRow("rejected, login cancelled") << "r" << QList<bool>{false} << false << QString();
    QTest::newRow("rejected, then unreachable") << "ru" << QList<bool>{true} << false << unreachable;
    QTest::newRow("database problem") << "p" << QList<bool>{} << false << QStringLiteral("作業データベースを開けません");
    // The exception must not leave runConnectionTest. It counts as not connected, and no box is
    // expected.
    QTest::newRow("not a database error") << "x" << QList<bool>{} << false << QString();
}

// Replaces both the database and the login dialog by lambdas that play back the row's script, so
// that just the loop in runConnectionTest is under test: when it tries again, when it asks and
// when it shows an error.
void DialogsTest::connectionTest()
{
    QFETCH(QString, attempts);
    QFETCH(QList<bool>, loginAnswers);
    QFETCH(bool, connected);
    QFETCH(QString, errorBox);

    // Stands in for the real message boxes: what the tested code would show is recorded in
    // boxes.shown, and no modal window waits for a click.
    ScriptedMessageBoxes boxes;
    int attempt = 0;
    const ConnectAttempt connect = [&]() {
        ConnectionTestResult result;
        // The index moves on before the switch acts, so an attempt that throws is counted too. For
        // "x" attempt ends at 1, equal to the length of the script.
        switch (attempts.at(attempt++).toLatin1()) {
        case 'c':
            break;
        case 'u':
            result.outcome = ConnectionTestOutcome::ServerUnreachable;
            result.message = ServerUnreachableMessage();
            break;
        case 'r':
            result.outcome = ConnectionTestOutcome::LoginRejected;
            break;
        case 'p':
            result.outcome = ConnectionTestOutcome::DatabaseProblem;
            // The message of a result is CP932, while the box text expected below is Unicode, so
            // this row also covers the conversion in between.
            result.message = ToCp932("作業データベースを開けません");
            break;
        default:
            throw std::runtime_error("no engine");
        }
        return result;
    };
    // Boxes and the login dialog stand over the splash.
    QWidget splash;
    int logins = 0;
    const AskCredentials ask = [&](QWidget *parent) {
        // With a wrong parent the && stops before logins++, so no answer is used up and the count
        // of logins checked below fails as well.
        return parent == &splash && loginAnswers.at(logins++);
    };

    QCOMPARE(runConnectionTest(&splash, connect, ask), connected);
    // Both scripts must be used up exactly. Stopping too early, for example after the first 'r' of
    // "rrc", shows here even if the result happened to match.
    QCOMPARE(attempt, attempts.size());
    QCOMPARE(logins, loginAnswers.size());
    QCOMPARE(boxes.shown.size(), std::size_t(errorBox.isEmpty() ? 0 : 1));
    if (!errorBox.isEmpty()) {
        QCOMPARE(boxes.shown[0].parent, &splash);
        QCOMPARE(boxes.shown[0].kind, MessageKind::Error);
        QCOMPARE(boxes.shown[0].text, errorBox);
    }
}

// Joins the retry loop to the real login dialog. connect and ask share user and password by
// reference: SYSDBA/wrong is rejected, the first dialog stores clerk/wrong again, which is
// rejected too, and the second stores clerk/right, which connects.
void DialogsTest::rejectedPasswordShowsLoginAgainWithUserName()
{
    ScriptedMessageBoxes boxes;
    std::string user = "SYSDBA";
    std::string password = "wrong";
    const ConnectAttempt connect = [&]() {
        ConnectionTestResult result;
        if (!(user == "clerk" && password == "right"))
            result.outcome = ConnectionTestOutcome::LoginRejected;
        return result;
    };
    QStringList shownUsers;
    QStringList shownPasswords;
    bool timedOut = false;
    const auto answer = [&](const QString &pw) {
        // pw is captured by value because the handler runs later, when the argument of answer() no
        // longer exists. The captured lists belong to the test function and outlive the dialogs.
        return [&, pw](QWidget *w) {
            auto *form = qobject_cast<TLoginForm *>(w);
            QVERIFY(form);
            shownUsers << form->Edit1->text();
            shownPasswords << form->Edit2->text();
            form->Edit1->setText(QStringLiteral("clerk"));
            form->Edit2->setText(pw);
            form->Button1->click();
        };
    };
    // First a wrong password again, then the right one.
    int round = 0;
    // Registers the handler first and then opens the dialog, anew for each login, as one
    // registration serves one modal window. round picks the password: 0 gives the wrong one, later
    // rounds the right one.
    const AskCredentials ask = [&](QWidget *parent) {
        onNextModal(answer(round++ == 0 ? QStringLiteral("wrong again") : QStringLiteral("right")), &timedOut);
        return runLoginDialog(parent, user, password);
    };
    QVERIFY(runConnectionTest(nullptr, connect, ask));
    QVERIFY(!timedOut);
    // The second dialog shows "clerk", the name entered in the first, and not the name the test
    // started with. The password field is empty both times, so a rejected password has to be typed
    // again.
    QCOMPARE(shownUsers, (QStringList{QStringLiteral("SYSDBA"), QStringLiteral("clerk")}));
    QCOMPARE(shownPasswords, (QStringList{QString(), QString()}));
    QCOMPARE(user, std::string("clerk"));
    QCOMPARE(password, std::string("right"));
    QVERIFY(boxes.shown.empty());
}

// Runs the overload that takes a WorkDatabase, once with a file that opens and once with one that
// does not exist.
void DialogsTest::realWorkDatabase()
{
    ScriptedMessageBoxes boxes;
    {
        // The embedded engine on a copy of the shipped database.
        mirvel::test::DatabaseCopy copy;
        WorkDatabase database;
        database.Configure(ProgramDirectory());
        database.setServer({});
        database.setDatabaseFile(copy.file());
        QVERIFY(runConnectionTest(nullptr, database));
        // A successful test does not leave the connection open. Code that needs the database
        // afterwards has to connect for itself.
        QVERIFY(!database.Connected());
        QVERIFY(boxes.shown.empty());
    }
    {
        // A database file that is not there: a clear error naming it, and the end.
        QTemporaryDir dir;
        WorkDatabase database;
        database.Configure(ProgramDirectory());
        database.setServer({});
        // The temporary directory exists but is empty, so the file name is the one thing wrong
        // with this path. The directory part is looked for in the message below.
        database.setDatabaseFile(std::filesystem::path(dir.path().toStdString()) / "DAT.FDB");
        QVERIFY(!runConnectionTest(nullptr, database));
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QVERIFY(boxes.shown[0].text.contains(dir.path()));
    }
}

// The same sequence as in rejectedPasswordShowsLoginAgainWithUserName, but with a real server
// rejecting the passwords and runConnectionTest opening the dialogs itself. Without a configured
// server QSKIP leaves the function, and nothing below it runs.
void DialogsTest::serverLoginWrongThenRight()
{
    const std::string server = mirvel::test::TestServer();
    if (server.empty())
        QSKIP("no local Firebird server: MIRVEL_TEST_FIREBIRD_SERVER is not set (./run test sets it)");
    ScriptedMessageBoxes boxes;
    mirvel::test::DatabaseCopy copy(true);
    WorkDatabase database;
    database.Configure(ProgramDirectory());
    database.setServer(server);
    database.setDatabaseFile(copy.file());
    // Wrong on purpose: the first attempt has to be rejected, otherwise no login dialog appears
    // and the handler below waits for nothing.
    database.setDatabasePassword("not the password");
    QStringList shownUsers;
    QStringList shownPasswords;
    bool timedOut = false;
    onNextModal(
        [&](QWidget *w) {
            auto *form = qobject_cast<TLoginForm *>(w);
            QVERIFY(form);
            shownUsers << form->Edit1->text();
            shownPasswords << form->Edit2->text();
            form->Edit2->setText(QStringLiteral("still wrong"));
            form->Button1->click();
            // Registered from inside the first handler because both dialogs open within the single
            // runConnectionTest call below, and the second one comes up only after OK in the
            // first.
            onNextModal(
                [&](QWidget *again) {
                    auto *second = qobject_cast<TLoginForm *>(again);
                    QVERIFY(second);
                    shownUsers << second->Edit1->text();
                    shownPasswords << second->Edit2->text();
                    second->Edit2->setText(QString::fromStdString(mirvel::test::TestServerPassword()));
                    second->Button1->click();
                },
                &timedOut);
        },
        &timedOut);
    QVERIFY(runConnectionTest(nullptr, database));
    QVERIFY(!timedOut);
    // The handlers type a password but leave the name alone, so the second dialog must offer the
    // same name as the first.
    QCOMPARE(shownUsers, (QStringList{QStringLiteral("SYSDBA"), QStringLiteral("SYSDBA")}));
    QCOMPARE(shownPasswords, (QStringList{QString(), QString()}));
    QVERIFY(boxes.shown.empty());
    QVERIFY(!database.Connected());
}

void DialogsTest::splashWindow()
{
    // QPointer turns null when the object it watches is destroyed. That is how the end of the test
    // can see that the splash deleted itself; a plain pointer would dangle.
    QPointer<TSplashForm> splash = new TSplashForm;
    QCOMPARE(splash->size(), QSize(436, 341));
    QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!splash->Image1->pixmap().isNull()); // the JPEG decoded
    // The picture has the same size as the window, so it covers the window without scaling or a
    // border.
    QCOMPARE(splash->Image1->pixmap().size(), QSize(436, 341));
    // The maker's name comes from the deployment settings; the next check pins the value that
    // these must deliver.
    QCOMPARE(splash->Label1->text(), fromCp932(DeploymentSettings::forProgram().value(Setting::MakerName)));
    QCOMPARE(splash->Label1->text(), QStringLiteral("ミルベルソフト株式会社"));
    QCOMPARE(splash->Label2->text(), QStringLiteral("起動中です・・・"));
    QCOMPARE(splash->Label3->text(), QStringLiteral("Version 1.0"));
    for (QLabel *l : {splash->Label1, splash->Label2, splash->Label3}) {
        QVERIFY(l->font().bold());
        QCOMPARE(l->font().pixelSize(), 16);
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
    // Rough placement instead of exact coordinates: with a window of 436 x 341, Label3 has to end
    // right of x = 218 and Label2 has to start below y = 170.
    QVERIFY(splash->Label3->geometry().right() > splash->width() / 2);
    QVERIFY(splash->Label2->geometry().top() > splash->height() / 2);
    QCOMPARE(splash->Timer1->interval(), 1000);
    // Constructing the form does not start the countdown. Whoever shows the splash starts Timer1
    // when it may disappear, as done below.
    QVERIFY(!splash->Timer1->isActive());

    splash->show();
    splash->Timer1->start();
    // Runs the event loop while waiting, which the timer needs in order to fire. The limit of 5
    // seconds leaves ample room over the interval of 1 second.
    QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 5000); // closed and destroyed by its timer
}

// Covers the cases of versionText that give a text or an empty string; a table without a
// translation throws instead, see versionTableWithoutTranslation.
void DialogsTest::versionLookup()
{
    QCOMPARE(versionText(FileDescription), ToCp932("市町村合併住所ファイル変換ツール"));
    QCOMPARE(versionText(FileVersion), std::string("1.0.3.205"));
    QCOMPARE(versionText(ProductName), ToCp932("ピルカーナBtr版"));
    QCOMPARE(versionText(ProductVersion), std::string("1.0"));
    QCOMPARE(versionText(Comments), std::string()); // no such value: empty
    QCOMPARE(versionText(nullptr, ProductVersion), std::string()); // no version information
    // Fixes the position of two names in the key table, so an entry inserted between them or in
    // front of them is noticed.
    QCOMPARE(std::string(versionKeyName(0)), std::string("Comments"));
    QCOMPARE(std::string(versionKeyName(11)), std::string("SpecialBuild"));

    // The path is built from the first translation, language before code page.
    VersionResource other;
    // The low 16 bits are the language and the high 16 bits the code page: 0x04B00409 becomes
    // "040904B0" and 0x03A40411 becomes "041103A4". Both paths have a value, so the result "9.9"
    // proves that the first translation was taken.
    other.translations = {0x04B00409u, 0x03A40411u};
    other.values["\\StringFileInfo\\040904B0\\ProductVersion"] = "9.9";
    other.values["\\StringFileInfo\\041103A4\\ProductVersion"] = "1.0";
    QCOMPARE(versionText(&other, ProductVersion), std::string("9.9"));
}

// The form fills its fields while it is being constructed, so the data file must be in place
// beforehand and the checks need no show(). Label18 takes its text from the data file: "H,2026.04"
// gives "2026.04".
void DialogsTest::versionDialogFields()
{
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "CV_data.dat";
    writeDataFile(file, "H,2026.04\r\n");
    ScriptedMessageBoxes boxes;
    TAboutInfoForm form(nullptr, {&programVersionResource(), file, kKey});
    QVERIFY(boxes.shown.empty());
    QCOMPARE(form.windowTitle(), QStringLiteral("バージョン情報"));
    QCOMPARE(form.size(), QSize(387, 316));
    QCOMPARE(form.Label1->text(), QStringLiteral("市町村合併住所ファイル変換ツール"));
    QCOMPARE(form.Label7->text(), QStringLiteral("1.0"));
    QCOMPARE(form.Label3->text(), QStringLiteral("1.0.3.205"));
    // Three labels carry the same title; engravedTitle checks how they lie over one another.
    for (QLabel *t : {form.TitleLabel1, form.TitleLabel2, form.TitleLabel3}) {
        QCOMPARE(t->text(), QStringLiteral("ピルカーナBtr版"));
        QCOMPARE(t->font().pixelSize(), 23);
    }
    QCOMPARE(form.Label18->text(), QStringLiteral("2026.04"));
    QCOMPARE(form.Panel1->size(), QSize(365, 205));
    QCOMPARE(form.Panel1->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(form.Label4->text(), QStringLiteral("Copyright (C) 2026 Mirvel Soft Co., Ltd."));
    QCOMPARE(form.Label2->text(), QStringLiteral("ミルベル・サポートネット"));
    QCOMPARE(form.Label8->text(), QStringLiteral("コンバートデータの更新情報はこちらから"));
    QCOMPARE(form.Button4->text(), QStringLiteral("ヘルプ(&H)"));
    QVERIFY(form.Button1->isDefault());
    QVERIFY(!form.Image1->pixmap().isNull());
    QCOMPARE(form.Image1->pixmap().size(), QSize(32, 32));
    for (LinkLabel *link : {form.Label15, form.Label9}) {
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    }
}

// The version is the second comma-separated value of the first line. An empty first value still
// counts, so ",2026.10,x" gives "2026.10". With fewer than two values a fixed text is shown
// instead.
void DialogsTest::conversionDataVersion_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two header values") << QByteArray("CVDATA,R06.04\r\nrule\r\n") << QStringLiteral("R06.04");
    QTest::newRow("three, first odd") << QByteArray(",2026.10,x\r\n") << QStringLiteral("2026.10");
    QTest::newRow("one header value") << QByteArray("CVDATA\r\nrule\r\n") << QStringLiteral("情報が取得できません");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("情報が取得できません");
}

void DialogsTest::conversionDataVersion()
{
    QFETCH(QByteArray, plain);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "CV_data.dat";
    writeDataFile(file, plain.toStdString());
    ScriptedMessageBoxes boxes;
    TAboutInfoForm form(nullptr, {&programVersionResource(), file, kKey});
    // A file that can be opened but holds no version is not treated as an error: the label says
    // so, and no box appears.
    QVERIFY(boxes.shown.empty());
    QCOMPARE(form.Label18->text(), shown);
}

// An unreadable data file costs one error box, but the form is still constructed and usable. The
// version fields are filled before the file is read and keep their values; Label18 keeps its
// initial text.
void DialogsTest::missingDataFileShowsErrorThenDialog()
{
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "CV_data.dat";
    ScriptedMessageBoxes boxes;
    TAboutInfoForm form(nullptr, {&programVersionResource(), file, kKey});
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].kind, MessageKind::Error);
    QCOMPARE(boxes.shown[0].text, QStringLiteral("ファイル %1 は開けません").arg(QString::fromStdString(file.string())));
    // The fields filled before the error, and the initial text after it.
    QCOMPARE(form.Label7->text(), QStringLiteral("1.0"));
    QCOMPARE(form.Label1->text(), QStringLiteral("市町村合併住所ファイル変換ツール"));
    QCOMPARE(form.Label18->text(), QStringLiteral("1.0.0.0"));
}

// A value exists here, but without a translation no path to it can be built. versionText throws in
// this case, unlike for a missing value or a null table, where it returns an empty string.
void DialogsTest::versionTableWithoutTranslation()
{
    VersionResource noTranslation;
    noTranslation.values["\\StringFileInfo\\041103A4\\ProductVersion"] = "1.0";
    QVERIFY_THROWS_EXCEPTION(Error, versionText(&noTranslation, ProductVersion));

    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "CV_data.dat";
    writeDataFile(file, "H,2026.04\r\n");
    ScriptedMessageBoxes boxes;
    TAboutInfoForm form(nullptr, {&noTranslation, file, kKey});
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("情報の取得に失敗しました"));
    QCOMPARE(form.Label7->text(), QStringLiteral("1.0.0.0"));
    QCOMPARE(form.Label3->text(), QStringLiteral("1.0.0.0"));
    QCOMPARE(form.Label18->text(), QStringLiteral("1.0.0.0"));
    QCOMPARE(form.TitleLabel1->text(), QStringLiteral("タイトル未定"));
    QCOMPARE(form.Label1->text(), QStringLiteral("タイトル未定"));
}

void DialogsTest::versionDialogLinksAndHelp()
{
    QList<QUrl> opened;
    // Catches the addresses instead of starting a browser. The handler refers to the local list
    // opened, so it has to be reset with setOpenHandler({}) before this function ends.
    setOpenHandler([&](const QUrl &url) {
        opened << url;
        return true;
    });
    {
        ScriptedMessageBoxes boxes;
        // The missing data file makes the constructor report an error. boxes takes it; a real box
        // would block the test here.
        TAboutInfoForm form(nullptr, {&programVersionResource(), std::filesystem::path("/nonexistent/CV_data.dat"), kKey});
        form.show();
        // Simulated mouse clicks need a window that is really on screen, so wait for it before
        // clicking the two links.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.Label15, Qt::LeftButton);
        QTest::mouseClick(form.Label9, Qt::LeftButton);
        form.Button4->click();
    }
    setOpenHandler({});
    QCOMPARE(opened.size(), 3);
    QCOMPARE(opened[0], QUrl(QStringLiteral("https://www.mirvel-soft.example/pirukana/")));
    QCOMPARE(opened[1], QUrl(QStringLiteral("https://support.mirvel-soft.example/")));
    QVERIFY(opened[2].isLocalFile());
    QCOMPARE(opened[2].toLocalFile(),
             QString::fromStdString((ProgramDirectory() / "help" / "sub5.html").string()));

    // A link that is not a web page is not handed on.
    opened.clear();
    setOpenHandler([&](const QUrl &url) {
        opened << url;
        return true;
    });
    // A local file given as a URL, a bare path, a script scheme and an http address whose host
    // contains a space. None of them may reach the handler.
    for (const char *address : {"file:///usr/bin/xterm", "/usr/bin/xterm", "javascript:alert(1)", "http://bad host/"}) {
        ScriptedMessageBoxes boxes;
        TAboutInfoForm form(nullptr, {&programVersionResource(), std::filesystem::path("/nonexistent"), kKey});
        // The address to open is taken from the text of the label, so changing the text is enough
        // to try another one. The slot is called directly, and the form need not be shown.
        form.Label9->setText(QString::fromLatin1(address));
        form.Label9Click(form.Label9);
    }
    setOpenHandler({});
    QVERIFY(opened.isEmpty());
}

// The engraved look comes from three labels with the same text, shifted by one pixel: a light one,
// a dark one and the actual title over them. Moving one of them means moving the others too.
void DialogsTest::engravedTitle()
{
    ScriptedMessageBoxes boxes;
    TAboutInfoForm form(nullptr, {&programVersionResource(), std::filesystem::path("/nonexistent"), kKey});
    const QPoint text = form.TitleLabel1->pos();
    QCOMPARE(form.TitleLabel3->pos(), text - QPoint(1, 1)); // highlight above left
    QCOMPARE(form.TitleLabel2->pos(), text + QPoint(1, 1)); // shadow below right
    QCOMPARE(form.TitleLabel3->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Light));
    QCOMPARE(form.TitleLabel2->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Dark));
    // A filled background would cover the two labels underneath, and the effect would be lost.
    QVERIFY(!form.TitleLabel1->autoFillBackground());
    // The text label is on top of the other two.
    const QObjectList &children = form.children();
    // Qt stacks sibling widgets in the order of the parent's child list, with later ones on top,
    // so a higher index means nearer to the viewer.
    QVERIFY(children.indexOf(form.TitleLabel1) > children.indexOf(form.TitleLabel2));
    QVERIFY(children.indexOf(form.TitleLabel1) > children.indexOf(form.TitleLabel3));
}

void DialogsTest::realMessageBoxes_data()
{
    // The enums travel through the table as int and are cast back in realMessageBoxes, so they
    // need not be registered as meta types.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("press"); // button text, or "escape"
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("answer");
    using K = MessageKind;
    using B = MessageButtons;
    using A = MessageAnswer;
    QTest::newRow("error OK") << int(K::Error) << int(B::Ok) << "OK" << "エラー" << int(A::Ok);
    // Escape also has to give a definite answer: Ok if that is the sole button, No for yes/no, and
    // Cancel where there is a cancel button. Code that asks a question can thus treat Escape as
    // the cautious choice.
    QTest::newRow("warning escape") << int(K::Warning) << int(B::Ok) << "escape" << "警告" << int(A::Ok);
    QTest::newRow("confirm yes") << int(K::Confirmation) << int(B::YesNo) << "はい(&Y)" << "確認" << int(A::Yes);
    QTest::newRow("confirm no") << int(K::Confirmation) << int(B::YesNo) << "いいえ(&N)" << "確認" << int(A::No);
    QTest::newRow("confirm escape is no") << int(K::Confirmation) << int(B::YesNo) << "escape" << "確認" << int(A::No);
    QTest::newRow("three, cancel") << int(K::Confirmation) << int(B::YesNoCancel) << "キャンセル" << "確認"
                                   << int(A::Cancel);
    QTest::newRow("three, escape") << int(K::Information) << int(B::YesNoCancel) << "escape" << "情報"
                                   << int(A::Cancel);
}

void DialogsTest::realMessageBoxes()
{
    QFETCH(int, kind);
    QFETCH(int, buttons);
    QFETCH(QString, press);
    QFETCH(QString, title);
    QFETCH(int, answer);
    QString shownTitle;
    QString shownText;
    bool timedOut = false;
    onNextModal(
        [&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            // Title and text are copied while the box is open, because they are compared after
            // show() has returned.
            shownTitle = box->windowTitle();
            shownText = box->text();
            if (press == "escape") {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                QPushButton *b = buttonWithText(box, press);
                QVERIFY(b);
                b->click();
            }
        },
        &timedOut);
    QtMessageBoxes real;
    const MessageAnswer got =
        real.show(nullptr, MessageKind(kind), QStringLiteral("中断しますか?"), MessageButtons(buttons));
    QVERIFY(!timedOut);
    QCOMPARE(int(got), answer);
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownText, QStringLiteral("中断しますか?"));
}

// Creates the QApplication that qApp in initTestCase refers to and runs the slots. As the class
// with Q_OBJECT is defined in this .cpp, its moc output has to be included after it.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
