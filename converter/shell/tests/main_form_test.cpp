// The main window: layout, captions and actions, the splash and the first
// activation, the progress log, what the work sees through MainWindowPort,
// and the commands that need no work (Abort, Help, Update, About, Exit).

#include "qtsupport/testing/qt_test_support.h"

#include "converter/shell/AboutInfo.h"
#include "converter/shell/Main.h"
#include "converter/shell/help_window.h"
#include "converter/shell/desktop.h"
#include "converter/shell/look.h"
#include "converter/shell/splash.h"
#include "converter/shell/result_list_model.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTextBrowser>
#include <QHeaderView>
#include <QScreen>
#include <QtTest>

#include <fstream>

using namespace mirvel;
using namespace mirvel::shell;
using mirvel::test::onNextModal;
using mirvel::test::ScriptedMessageBoxes;

namespace {

// What a tool bar or menu shows, in order: object names, "-" for separators.
QStringList entries(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *a : actions) {
        // A separator has no object name to compare, so it becomes "-". That way an expected list
        // checks the grouping as well as the order of the entries.
        if (a->isSeparator())
            out << "-";
        else
            out << a->objectName();
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the test of the same name runs once per row. initTestCase(), init() and cleanup() are
// hooks, not tests: the first runs once, the others around each test function and each row, so no
// window state passes from one test or row to the next. A new test has to be declared under
// private slots to be run at all.
class MainFormTest : public QObject
{
    Q_OBJECT

private slots:
    // Done once, before the first TMainForm is built, because the look belongs to the application
    // and not to a window. windowAndLook() checks the resulting font and icon.
    void initTestCase() { applyConverterLook(*qApp); }
    void init();
    void cleanup();

    void windowAndLook();
    void layout();
    void menuBar();
    void toolBarAndMenus_data();
    void toolBarAndMenus();
    void actions_data();
    void actions();

    void splashUntilFirstActivation();
    void startUpThatEndsTheProgram();

    void progressLog_data();
    void progressLog();
    void portActionsStatusAndMessages();
    void letMessagesRunIsThrottled();
    void manyLogRewrites();
    void lastLineReachesTheWindowWithoutAsking();

    void workBehindCommands();
    void abortSetsTheFlag();
    void closeQueryDecides();
    void helpOpensIndexPage();
    void helpWithoutABrowserOpensInside();
    void standardDialogsSpeakJapanese();
    void windowRemembersItsSizeAndColumns();
    void aboutShowsVersionDialog();
    void updateStartsUpdaterAtTheEnd_data();
    void updateStartsUpdaterAtTheEnd();
    void updateEntryOnlyWhereTheUpdaterCanWrite();

private:
    // Owned here. updateStartsUpdaterAtTheEnd() deletes it early and sets it to null, which
    // cleanup() copes with since deleting a null pointer does nothing.
    TMainForm *m_form = nullptr;
    // Stands in for the message boxes: answers are queued in `answers`, and what was asked is kept
    // in `shown`. It must outlive the window, because destroying the window can itself show an
    // error box.
    ScriptedMessageBoxes *m_boxes = nullptr;
};

void MainFormTest::init()
{
    // The script is in place before the window is built, so a box raised as early as the
    // constructor would already meet it.
    m_boxes = new ScriptedMessageBoxes;
    m_form = new TMainForm;
}

void MainFormTest::cleanup()
{
    // The window goes before the script and before the handlers are reset, since its destruction
    // may still start a program or show a box. The pointers are nulled so that nothing stale is
    // left for the next test.
    delete m_form;
    m_form = nullptr;
    delete m_boxes;
    m_boxes = nullptr;
    // Handlers set by a test capture that test's local variables by reference. Left in place, they
    // would be called in a later test with references to variables that no longer exist.
    setOpenHandler({});
    setStartHandler({});
}

void MainFormTest::windowAndLook()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("ピルカーナ"));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("ピルカーナ Btr版"));
    // This is the size before any user settings are used. layout() relies on the height 596 for
    // its sums, and windowRemembersItsSizeAndColumns() on the width 743.
    QCOMPARE(m_form->size(), QSize(743, 596));
    QCOMPARE(QApplication::font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(QApplication::font().pixelSize(), 12);
    // QFont::family() only gives back the name that was asked for, so the checks above pass on a
    // machine without that font. The substitute list shows where the name is redirected, and
    // QFontInfo below tells which font was really found. IPAPGothic must therefore be installed
    // where the tests run.
    QVERIFY(QFont::substitutes(QStringLiteral("ＭＳ Ｐゴシック")).contains(QStringLiteral("IPAPGothic"), Qt::CaseInsensitive));
    QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("IPAPGothic")); // the stand-in is used
    QCOMPARE(m_form->font().pixelSize(), 12);
    QVERIFY(!QApplication::windowIcon().isNull());
}

void MainFormTest::layout()
{
    m_form->show();
    // Sizes and positions of the child widgets are settled only once the window is laid out and on
    // the screen, so all the geometry checks come after this.
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QCOMPARE(m_form->centralWidget(), m_form->Splitter1);
    QCOMPARE(m_form->Splitter1->orientation(), Qt::Vertical);
    QCOMPARE(m_form->Splitter1->handleWidth(), 3);
    QCOMPARE(m_form->Splitter1->widget(0), m_form->ListView1);
    QCOMPARE(m_form->Splitter1->widget(1), m_form->Memo1);
    QCOMPARE(m_form->Memo1->height(), 42);
    QVERIFY(m_form->Memo1->isReadOnly());
    QCOMPARE(m_form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(m_form->statusBar(), m_form->StatusBar1);
    auto *panel = m_form->StatusBar1->findChild<QLabel *>("StatusPanel");
    QVERIFY(panel);
    QCOMPARE(panel->width(), 50);
    // Tool bars stacked at the top: the menu bar above the buttons.
    QCOMPARE(m_form->toolBarArea(m_form->ToolBar2), Qt::TopToolBarArea);
    QCOMPARE(m_form->toolBarArea(m_form->ToolBar1), Qt::TopToolBarArea);
    // QRect::bottom() is top + height - 1, the last row inside the widget. Two bars that touch
    // without a gap therefore still pass this strict comparison, while an overlap of one pixel
    // fails.
    QVERIFY(m_form->ToolBar2->geometry().bottom() < m_form->ToolBar1->geometry().top());
    QVERIFY(m_form->ToolBar1->geometry().bottom() < m_form->Splitter1->geometry().top());
    QCOMPARE(m_form->ToolBar1->iconSize(), QSize(16, 16));
    QVERIFY(!m_form->ToolBar1->isMovable());

    // The log keeps its height when the window grows; the list takes the rest.
    const int listBefore = m_form->ListView1->height();
    m_form->resize(800, 700);
    // The splitter may share out the new height only when later events are handled, so these
    // checks are retried rather than made once.
    QTRY_COMPARE(m_form->Memo1->height(), 42);
    QTRY_COMPARE(m_form->ListView1->height(), listBefore + 700 - 596);
    // List, handle (3) and log (42) must fill the splitter with no pixel left over.
    QCOMPARE(m_form->ListView1->height() + m_form->Splitter1->handleWidth() + m_form->Memo1->height(),
             m_form->Splitter1->contentsRect().height());
}

void MainFormTest::menuBar()
{
    // menuWidget() is asked because QMainWindow::menuBar() would create an empty menu bar if there
    // were none, and so change what is being tested.
    QCOMPARE(m_form->menuWidget(), nullptr); // no other menu bar
    // Listed in the order on the screen, where ToolButton5 stands before ToolButton4. The loop
    // below pairs this list with `captions` by index, so both must be changed together.
    const QList<QPair<QToolButton *, QMenu *>> buttons{{m_form->ToolButton1, m_form->File1},
                                                       {m_form->ToolButton2, m_form->Edit1},
                                                       {m_form->ToolButton3, m_form->Data1},
                                                       {m_form->ToolButton5, m_form->View1},
                                                       {m_form->ToolButton4, m_form->Help1}};
    const QStringList captions{"ファイル(&F)", "編集(&E)", "データ(&D)", "表示(&V)", "ヘルプ(&H)"};
    QStringList order;
    // The bar keeps its buttons behind actions. Going through widgetForAction() gives the buttons
    // in the order shown, which findChildren() would not promise.
    for (QAction *a : m_form->ToolBar2->actions())
        order << m_form->ToolBar2->widgetForAction(a)->objectName();
    QCOMPARE(order, (QStringList{"ToolButton1", "ToolButton2", "ToolButton3", "ToolButton5", "ToolButton4"}));
    for (int i = 0; i < buttons.size(); ++i) {
        QToolButton *b = buttons[i].first;
        QCOMPARE(b->text(), captions[i]);
        QCOMPARE(buttons[i].second->title(), captions[i]);
        QCOMPARE(b->menu(), buttons[i].second);
        QCOMPARE(b->popupMode(), QToolButton::InstantPopup);
        QVERIFY(b->autoRaise()); // flat
    }

    // Alt and the access key drop the menu down.
    m_form->show();
    m_form->activateWindow();
    // Access keys are delivered only in the active window, so the key press has to wait for the
    // activation.
    QTRY_VERIFY(QApplication::activeWindow() == m_form);
    bool dropped = false;
    // Queued before the key press, because an open menu can keep control until it is closed. The
    // timer fires while the menu is down, notes that it was visible and closes it, so that it does
    // not go on grabbing the input of what follows.
    QTimer::singleShot(0, m_form, [&] {
        dropped = m_form->Help1->isVisible();
        m_form->Help1->close();
    });
    QTest::keyClick(m_form, Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(dropped);
    QVERIFY(!m_form->Help1->isVisible());
}

// Each row gives the complete contents of a bar or menu. The lists are compared as a whole, so an
// entry added, moved or regrouped in the window needs its row changed here.
void MainFormTest::toolBarAndMenus_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ToolBar1") << "ToolBar1"
                              << QStringList{"LoadAction", "-", "ConvertAction", "AbortAction", "-", "EditAction",
                                             "DelAction", "-", "SaveAction"};
    QTest::newRow("File1") << "File1" << QStringList{"LoadAction",         "RestoreAction", "SaveAction", "CsvAction",
                                                     "PrintPreviewAction", "PrintAction",   "-",          "Exit1"};
    QTest::newRow("Edit1") << "Edit1" << QStringList{"EditAction", "DelAction", "UndoAction", "-", "ReviewedAction"};
    QTest::newRow("Data1") << "Data1" << QStringList{"ConvertAction", "AbortAction"};
    QTest::newRow("View1") << "View1"
                           << QStringList{"ShowAllAction", "ShowAlternativesAction", "ShowCheckAction",
                                          "ShowChangedAction", "ShowFitAction", "ShowExcludedAction", "ShowLeftAction",
                                          "ShowNotInListAction", "PrefectureMenuAction",
                                          "MergerMenuAction", "-", "NextAction", "PrevAction", "FindAction"};
    QTest::newRow("Help1") << "Help1" << QStringList{"H1", "-", "U1", "About1"};
}

void MainFormTest::toolBarAndMenus()
{
    QFETCH(QString, container);
    QFETCH(QStringList, expected);
    // QMenu is a QWidget just as QToolBar is, so one lookup by object name and one call of
    // actions() serve both kinds of container.
    auto *widget = m_form->findChild<QWidget *>(container);
    QVERIFY(widget);
    QCOMPARE(entries(widget->actions()), expected);
}

// The enabled column is the state right after FormCreate(), with nothing loaded: of the actions
// with a picture only LoadAction can be used, while those without one are all enabled.
void MainFormTest::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("image"); // in ImageList2, -1 none
    QTest::addColumn<bool>("enabled");
    QTest::newRow("LoadAction") << "LoadAction" << "開く(&O)..." << "オリジナルデータの選択とコンバートの設定" << 0 << true;
    QTest::newRow("ConvertAction") << "ConvertAction" << "コンバート開始(&C)" << "コンバート処理の開始" << 2 << false;
    QTest::newRow("AbortAction") << "AbortAction" << "コンバート中止(&A)" << "コンバート処理の中止" << 3 << false;
    QTest::newRow("SaveAction") << "SaveAction" << "上書き保存(&S)" << "オリジナルデータの上書き更新" << 1 << false;
    QTest::newRow("EditAction") << "EditAction" << "選択データの編集(&E)" << "選択中データの編集" << 4 << false;
    QTest::newRow("DelAction") << "DelAction" << "選択データの除外(&D)" << "選択中データの除外" << 5 << false;
    QTest::newRow("Exit1") << "Exit1" << "終了(&Q)" << "" << -1 << true;
    QTest::newRow("H1") << "H1" << "ヘルプを開く(&H)" << "" << -1 << true;
    QTest::newRow("U1") << "U1" << "アップデート(&U)..." << "" << -1 << true;
    QTest::newRow("About1") << "About1" << "バージョン情報(&A)..." << "" << -1 << true;
}

void MainFormTest::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(int, image);
    QFETCH(bool, enabled);
    QVERIFY(m_form->FormCreate());
    auto *a = m_form->findChild<QAction *>(name);
    QVERIFY(a);
    QCOMPARE(a->text(), caption);
    // An action without a tool tip of its own returns its caption from toolTip(), not an empty
    // string. Rows with an empty hint are therefore left out of the comparison.
    if (!hint.isEmpty()) {
        QCOMPARE(a->toolTip(), hint);
    }
    QCOMPARE(a->isEnabled(), enabled);
    if (image >= 0) {
        const QIcon &expected = m_form->ImageList2.at(static_cast<std::size_t>(image));
        // Copies of a QIcon share one cache key. Equal keys prove that the action carries the very
        // icon from ImageList2, not merely one that looks alike.
        QCOMPARE(a->icon().cacheKey(), expected.cacheKey());
        QCOMPARE(expected.pixmap(16, 16).size(), QSize(16, 16)); // our picture is there
        // Every tool button and menu entry bound to it follows its state.
        a->setEnabled(!enabled);
        // Menus appear among the associated objects too, and the window is passed over explicitly.
        // Only tool buttons are compared, since a menu has no separate widget per entry whose
        // state could be read.
        for (QObject *user : a->associatedObjects())
            if (auto *w = qobject_cast<QWidget *>(user); w && w != m_form)
                if (auto *button = qobject_cast<QToolButton *>(w))
                    QCOMPARE(button->isEnabled(), !enabled);
    } else {
        QVERIFY(a->icon().isNull());
    }
    // The images are distinct pictures of our own.
    QSet<qint64> keys;
    for (const QIcon &icon : m_form->ImageList2)
        keys.insert(icon.pixmap(16, 16).toImage().cacheKey());
    QCOMPARE(keys.size(), 6);
    QCOMPARE(m_form->ImageList1.size(), QSize(12, 12));
}

// Follows the splash through its life: FormCreate() shows it and passes it to the start-up
// callback, its timer stays off until the main window is first activated, and one interval later
// it is gone.
void MainFormTest::splashUntilFirstActivation()
{
    QWidget *splashParent = nullptr;
    QVERIFY(m_form->FormCreate([&](QWidget *splash) {
        splashParent = splash;
        return true;
    }));
    // A QPointer becomes null by itself when its object is deleted. That lets the test wait for
    // the end of the splash without touching a dangling pointer.
    QPointer<TSplashForm> splash = m_form->SplashForm;
    QVERIFY(splash);
    QCOMPARE(splashParent, splash.data());
    QVERIFY(splash->isVisible());
    QVERIFY(m_form->firstActivation());
    QVERIFY(!splash->Timer1->isActive()); // off until the main window is active

    m_form->show();
    m_form->activateWindow();
    // (qWaitForWindowActive returns at once: the splash, a window owned by
    // the main window, counts as its activation.)
    QTRY_VERIFY(!m_form->firstActivation());
    QCOMPARE(QApplication::activeWindow(), m_form);
    QVERIFY(splash);
    QVERIFY(splash->Timer1->isActive());
    QCOMPARE(splash->Timer1->interval(), 1000);
    // The interval is 1000 ms. The limit of 5000 leaves room for a slow machine, and the wait ends
    // as soon as the splash is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 5000);

    // Later activations do nothing.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    QVERIFY(!m_form->firstActivation());
    QVERIFY(m_form->SplashForm.isNull());
}

void MainFormTest::startUpThatEndsTheProgram()
{
    // A callback that returns false makes FormCreate() return false and leaves analysisStopped
    // set. The caller can thus end the program, and the other two flags show that neither an
    // update nor a load was begun.
    QVERIFY(!m_form->FormCreate([](QWidget *) { return false; }));
    QVERIFY(m_form->flags().analysisStopped);
    QVERIFY(!m_form->flags().updateRequested);
    QVERIFY(!m_form->flags().loadingRecords);
}

void MainFormTest::progressLog_data()
{
    // Each step: "a:text" append, "r:text" replace last, "s:text" set, "x" remove last.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");
    QTest::newRow("append") << QStringList{"a:□読み込み中...", "a:二行目"} << "□読み込み中...\n二行目";
    QTest::newRow("step ends") << QStringList{"a:開始", "a:□取り込み中...", "r:■取り込みました"}
                               << "開始\n■取り込みました";
    // Four steps touch the counter but only one adds a line: "0件" is appended, then replaced three
    // times, so the log ends as "x" and "100000件". Growing from one digit to six must leave
    // nothing of the old text behind.
    QTest::newRow("counter in place") << QStringList{"a:x", "a:0件", "r:1件", "r:2件", "r:100000件"}
                                      << "x\n100000件";
    // With no last line to replace, the text is added as the first line instead of being dropped.
    QTest::newRow("replace on empty log") << QStringList{"r:一行"} << "一行";
    QTest::newRow("set starts new work") << QStringList{"a:古い", "a:行", "s:□開始します"} << "□開始します";
    QTest::newRow("remove last") << QStringList{"a:一", "a:二", "x", "a:三"} << "一\n三";
    QTest::newRow("remove only line") << QStringList{"a:一", "x"} << "";
    // Removing from an empty log is allowed and leaves it empty.
    QTest::newRow("remove on empty log") << QStringList{"x"} << "";
    QTest::newRow("failure line") << QStringList{"s:□開始", "a:▲対象データファイルが見つかりません"}
                                  << "□開始\n▲対象データファイルが見つかりません";
}

void MainFormTest::progressLog()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    for (const QString &step : steps) {
        // Drops the letter and the colon: "r:1件" gives the command r and the text "1件". For "x"
        // the result is empty and unused. The log methods take CP932 bytes, not Unicode, hence the
        // conversion.
        const std::string text = toCp932(step.mid(2));
        switch (step.at(0).toLatin1()) {
        case 'a':
            m_form->appendLine(text);
            break;
        case 'r':
            m_form->replaceLastLine(text);
            break;
        case 's':
            m_form->startAnew(text);
            break;
        case 'x':
            m_form->removeLastLine();
            break;
        }
    }
    // logText() has to be right before any repaint is asked for. The widget may lag behind it, so
    // Memo1 is compared only after repaintLog().
    QCOMPARE(m_form->logText(), shown);
    m_form->repaintLog();
    QCOMPARE(m_form->Memo1->toPlainText(), shown);
}

void MainFormTest::portActionsStatusAndMessages()
{
    // Called through the interface, as the work does it, while the effects are checked on the
    // window's own widgets and actions.
    MainWindowPort &port = *m_form;
    const QList<QPair<WindowAction, QAction *>> map{
        {WindowAction::Load, m_form->LoadAction}, {WindowAction::Convert, m_form->ConvertAction},
        {WindowAction::Abort, m_form->AbortAction}, {WindowAction::Save, m_form->SaveAction},
        {WindowAction::Edit, m_form->EditAction}, {WindowAction::Del, m_form->DelAction}};
    for (const auto &[which, action] : map) {
        // Each action is switched on and then off, and read both directly and through the port. A
        // wrong pairing of enumerator and action, or a getter that gave a fixed answer, would fail
        // in one of the two directions.
        port.setActionEnabled(which, true);
        QVERIFY(action->isEnabled());
        QVERIFY(port.isActionEnabled(which));
        port.setActionEnabled(which, false);
        QVERIFY(!action->isEnabled());
        QVERIFY(!port.isActionEnabled(which));
    }

    port.setStatusText(ToCp932("12 件"));
    QCOMPARE(m_form->statusText(), QStringLiteral("12 件"));

    port.setBusy(true);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt keeps override cursors on a stack. If the second call pushed another one, the single
    // setBusy(false) would leave the wait cursor showing.
    port.setBusy(true); // no nesting
    port.setBusy(false);
    QVERIFY(!QApplication::overrideCursor());

    // The answer is queued beforehand, because showMessage() returns only once the box has been
    // answered.
    m_boxes->answers = {MessageAnswer::Yes};
    QCOMPARE(port.showMessage(MessageKind::Confirmation, ToCp932("中断しますか?"), MessageButtons::YesNo),
             MessageAnswer::Yes);
    QCOMPARE(m_boxes->shown.size(), std::size_t(1));
    QCOMPARE(m_boxes->shown[0].kind, MessageKind::Confirmation);
    QCOMPARE(m_boxes->shown[0].text, QStringLiteral("中断しますか?"));
    QCOMPARE(m_boxes->shown[0].buttons, MessageButtons::YesNo);
}

void MainFormTest::letMessagesRunIsThrottled()
{
    int delivered = 0;
    // With an interval of 0 no call is held back, so the queued timer is delivered within the
    // first letMessagesRun().
    m_form->setMessageInterval(0);
    QTimer::singleShot(0, m_form, [&] { ++delivered; });
    m_form->letMessagesRun();
    QCOMPARE(delivered, 1);

    // Within one interval a second call lets nothing run.
    m_form->setMessageInterval(60 * 60 * 1000);
    QTimer::singleShot(0, m_form, [&] { ++delivered; });
    m_form->letMessagesRun();
    QCOMPARE(delivered, 1);
    // The second timer was only held back, not lost: once the interval is 0 again the next call
    // delivers it, and the count goes from 1 to 2.
    m_form->setMessageInterval(0);
    m_form->letMessagesRun();
    QCOMPARE(delivered, 2);
}

void MainFormTest::manyLogRewrites()
{
    // The pattern of long work: one counter line rewritten per record. The
    // document must stay one short line without an undo history.
    m_form->show();
    m_form->appendLine(ToCp932("□取り込み中..."));
    m_form->appendLine("0");
    // Letting messages run after each rewrite mixes repaints with changes, as real work does.
    // After 20000 rounds the log must still be two lines, the caption and the last number.
    for (int i = 1; i <= 20000; ++i) {
        m_form->replaceLastLine(std::to_string(i));
        m_form->letMessagesRun();
    }
    QCOMPARE(m_form->logText(), QStringLiteral("□取り込み中...\n20000"));
    // Undo is on by default in a text document, and each rewrite would then add to the history and
    // to the memory used.
    QVERIFY(!m_form->Memo1->document()->isUndoAvailable());
}

void MainFormTest::lastLineReachesTheWindowWithoutAsking()
{
    // Work that ends with a rewrite and returns to the event loop.
    m_form->appendLine(ToCp932("□保存しています..."));
    m_form->replaceLastLine(ToCp932("■保存しました"));
    // No repaintLog() here: the waiting only runs the event loop, and that alone must bring the
    // text to the widget.
    QTRY_COMPARE(m_form->Memo1->toPlainText(), QStringLiteral("■保存しました"));

    // A message box shows the log as it stands.
    m_form->replaceLastLine(ToCp932("▲失敗しました"));
    // No events are handled between the rewrite and this call, and the comparison below is not
    // retried. showMessage() itself must bring the log up to date before the box appears.
    m_form->showMessage(MessageKind::Error, ToCp932("エラー"), MessageButtons::Ok);
    QCOMPARE(m_form->Memo1->toPlainText(), QStringLiteral("▲失敗しました"));
}

void MainFormTest::workBehindCommands()
{
    // Each piece of work only notes its name, so the final comparison shows which commands ran,
    // how often and in what order.
    QStringList ran;
    TMainForm::Work work;
    work.open = [&] { ran << "open"; };
    work.convert = [&] { ran << "convert"; };
    work.save = [&] { ran << "save"; };
    m_form->setWork(work);
    QVERIFY(m_form->FormCreate());

    m_form->ConvertAction->trigger(); // disabled: nothing runs
    m_form->LoadAction->trigger();
    // Enabled by hand, since no records are loaded that would make the window enable it.
    m_form->ConvertAction->setEnabled(true);
    m_form->ConvertAction->trigger();
    m_form->SaveAction->setEnabled(true);
    m_form->SaveAction->trigger();
    QCOMPARE(ran, (QStringList{"open", "convert", "save"}));
}

void MainFormTest::abortSetsTheFlag()
{
    QVERIFY(m_form->FormCreate());
    // The flag is checked before the trigger as well, so that the check afterwards proves the
    // action set it.
    QVERIFY(!m_form->flags().abortRequested);
    m_form->AbortAction->setEnabled(true);
    m_form->AbortAction->trigger();
    QVERIFY(m_form->flags().abortRequested);
}

void MainFormTest::closeQueryDecides()
{
    QVERIFY(m_form->FormCreate());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QStringList ran;
    bool mayClose = false;
    bool clearingWorks = false;
    TMainForm::Work work;
    // closeQuery is asked first, and close runs only if it returned true. The window goes away
    // only when both return true.
    work.closeQuery = [&] {
        ran << "query";
        return mayClose;
    };
    work.close = [&] {
        ran << "close";
        return clearingWorks;
    };
    m_form->setWork(work);

    m_form->Exit1->trigger(); // refused by the question
    QVERIFY(m_form->isVisible());
    mayClose = true;
    m_form->close(); // the close box: allowed, but the clearing fails
    QVERIFY(m_form->isVisible());
    clearingWorks = true;
    m_form->Exit1->trigger();
    QVERIFY(!m_form->isVisible());
    // Traced: the first Exit is refused and adds "query"; the close box adds "query" and "close",
    // but the clearing fails; the last Exit adds "query" and "close" and succeeds. That makes five
    // entries, and a refusal never reaches "close".
    QCOMPARE(ran, (QStringList{"query", "query", "close", "query", "close"}));
    QVERIFY(!m_form->flags().updateRequested);
}

void MainFormTest::helpOpensIndexPage()
{
    QList<QUrl> opened;
    // Takes the place of the desktop's opener, so no browser starts during the test. Returning
    // true reports the page as taken; the next test returns false to get the window inside the
    // program.
    setOpenHandler([&](const QUrl &url) {
        opened << url;
        return true;
    });
    QTemporaryDir dir;
    m_form->setProgramDirectory(dir.path().toStdString());
    m_form->H1->trigger();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0], QUrl::fromLocalFile(dir.filePath("help/index.html"))); // not checked to exist
}

// No desktop handler takes the page (no web browser): the shipped pages
// open in a window of the program, their links followed there.
void MainFormTest::helpWithoutABrowserOpensInside()
{
    setOpenHandler([](const QUrl &) { return false; });
    QTemporaryDir dir;
    // The directory has to be made first, because QFile creates a file but not the folders above
    // it.
    QVERIFY(QDir(dir.path()).mkpath("help"));
    // The file closes when `f` goes out of scope, so each page is complete on disk before the
    // window reads it. The text is written as UTF-8 to agree with the charset the page declares.
    const auto write = [&](const char *name, const QString &html) {
        QFile f(dir.filePath(QStringLiteral("help/") + QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(html.toUtf8());
    };
    write("index.html", QStringLiteral("<html><head><meta charset=\"UTF-8\"></head><body><p>作業の流れ</p>"
                                       "<a href=\"sub5.html\">コンバートデータ</a></body></html>"));
    write("sub5.html", QStringLiteral("<html><head><meta charset=\"UTF-8\"></head><body><p>更新情報</p></body></html>"));
    m_form->setProgramDirectory(dir.path().toStdString());
    m_form->H1->trigger();
    setOpenHandler({});
    auto *help = qobject_cast<THelpForm *>(m_form->helpForm());
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QVERIFY(help->Browser->toPlainText().contains(QStringLiteral("作業の流れ")));
    // A relative address is resolved against the page being shown, so this finds sub5.html beside
    // index.html, as following the link would.
    help->Browser->setSource(QUrl(QStringLiteral("sub5.html")));
    QVERIFY(help->Browser->toPlainText().contains(QStringLiteral("更新情報")));
    // A second request shows the same window.
    m_form->H1->trigger();
    QCOMPARE(m_form->helpForm(), help);
    help->close();
}

// The program loads Qt's own Japanese texts: the buttons of standard boxes
// and the file dialog (the CSV's save dialog) speak Japanese.
void MainFormTest::standardDialogsSpeakJapanese()
{
    // The translations are checked by looking up Qt's own contexts and source texts, without
    // opening a dialog. The source strings must match Qt's exactly, such as "File &name:", and
    // contains() allows for an access key added to the translated text.
    QVERIFY(installQtTranslations(*qApp));
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel").contains(QStringLiteral("キャンセル")));
    QVERIFY(QCoreApplication::translate("QFileDialog", "File &name:").contains(QStringLiteral("ファイル名")));
}

// The window's size and place and the list's column widths are the user's:
// kept in the user's settings file at close and used at the next start. A
// first start widens the window to show every column where the screen allows.
void MainFormTest::windowRemembersItsSizeAndColumns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        // The file's other settings (a chosen data folder) stay as they are.
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("DataFolder\\torvi\\CNTF=/srv/torvi/data\n");
    }
    {
        // The inner scope ends this window before the file is read, so what is found there comes
        // from a finished run, as at a real next start.
        TMainForm form;
        form.useUserSettings(path);
        const QRect available = form.screen()->availableGeometry();
        int needed = 0;
        for (int c = 0; c < ResultListModel::kColumnCount; ++c)
            needed += form.ListView1->columnWidth(c);
        // Wide enough for all the columns, or, where the screen is too narrow, to within 40 pixels
        // of its usable width. With 1200 needed and 1024 available, for example, min(1200, 984)
        // asks for at least 984.
        QVERIFY2(form.width() >= std::min(needed, available.width() - 40), qPrintable(QString::number(form.width())));
        QVERIFY(form.width() <= available.width());
        // 743 is the width without settings, so a greater one proves that the window was widened.
        // This needs a test screen wider than that.
        QVERIFY(form.width() > 743);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // These values differ from the starting size and from the widened one, so finding them
        // again below can only come from the settings file.
        form.resize(700, 450);
        form.ListView1->setColumnWidth(ResultListModel::NameColumn, 222);
        QVERIFY(form.close());
    }
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("DataFolder\\torvi\\CNTF=/srv/torvi/data\n"), text.constData());
    QVERIFY2(text.contains("Window\\MainGeometry="), text.constData());
    TMainForm again;
    // The settings are used before show(). The second window must come up at the stored 700, which
    // also shows that the widening of a first start does not override a stored size.
    again.useUserSettings(path);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), QSize(700, 450));
    QCOMPARE(again.ListView1->columnWidth(ResultListModel::NameColumn), 222);
    // logicalIndex() turns a place on the screen into a column of the model, so this checks that
    // the second column shown is the customer code after the stored header state is used.
    QCOMPARE(again.ListView1->horizontalHeader()->logicalIndex(1), int(ResultListModel::CustomerCodeColumn));
}

void MainFormTest::aboutShowsVersionDialog()
{
    bool timedOut = false;
    QString title;
    QString fileVersion;
    // Must be set up before the trigger: the dialog is modal, so trigger() returns only after it
    // is closed. The callback copies what it needs and closes the dialog with Escape; the
    // comparisons follow outside, where a failure ends the test itself and not just the callback.
    onNextModal(
        [&](QWidget *w) {
            auto *about = qobject_cast<TAboutInfoForm *>(w);
            QVERIFY(about);
            QCOMPARE(about->parentWidget(), m_form);
            title = about->windowTitle();
            fileVersion = about->Label3->text();
            QTest::keyClick(about, Qt::Key_Escape);
        },
        &timedOut);
    m_form->About1->trigger();
    QVERIFY(!timedOut);
    QCOMPARE(title, QStringLiteral("バージョン情報"));
    QCOMPARE(fileVersion, QStringLiteral("1.0.3.205"));
}

// An installed package's program folder is not its users' to write: the
// update entry is not offered there. (The tests run as root, who may write
// anywhere; the package test sees the entry hidden for a user of the package.)
void MainFormTest::updateEntryOnlyWhereTheUpdaterCanWrite()
{
    QTemporaryDir dir;
    m_form->setProgramDirectory(dir.path().toStdString());
    // QAction::isVisible() does not depend on the window being shown, so the entry can be checked
    // without show(). The folder is then changed to one that does not exist and back, which shows
    // that setProgramDirectory() decides anew on each call.
    QVERIFY(m_form->U1->isVisible());
    m_form->setProgramDirectory((dir.path() + QStringLiteral("/gone")).toStdString());
    QVERIFY(!m_form->U1->isVisible());
    m_form->setProgramDirectory(dir.path().toStdString());
    QVERIFY(m_form->U1->isVisible());
}

// The last row has the updater present but no update asked for: its presence alone must neither
// start it nor show an error.
void MainFormTest::updateStartsUpdaterAtTheEnd_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("updaterPresent");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("errorShown");
    QTest::newRow("update, updater present") << true << true << true << false;
    QTest::newRow("update, updater missing") << true << false << false << true;
    QTest::newRow("no update") << false << true << false << false;
}

void MainFormTest::updateStartsUpdaterAtTheEnd()
{
    QFETCH(bool, update);
    QFETCH(bool, updaterPresent);
    QFETCH(bool, started);
    QFETCH(bool, errorShown);
    QTemporaryDir dir;
    if (updaterPresent)
        std::ofstream(dir.filePath("kelpo").toStdString()) << "#!/bin/sh\n";
    QStringList programs;
    setStartHandler([&](const QString &program) { programs << program; });

    QVERIFY(m_form->FormCreate());
    m_form->setProgramDirectory(dir.path().toStdString());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    // Puts a record in the list, so that the closing below takes place with data present.
    m_form->results().append(AddressChange{});
    if (update) {
        m_form->U1->trigger();
        QVERIFY(m_form->flags().updateRequested);
        QVERIFY(!m_form->isVisible()); // asked to close, as Exit does
    } else {
        m_form->Exit1->trigger();
    }
    QVERIFY(programs.isEmpty()); // only when the program ends
    // Destroying the window is what starts the updater. It is done here and not left to cleanup(),
    // because the handler writes to the local `programs` and the result must be compared before
    // this function returns.
    delete m_form;
    m_form = nullptr;

    QCOMPARE(programs, started ? QStringList{dir.filePath("kelpo")} : QStringList{});
    // The script of boxes outlives the window, so a box shown during its destruction can still be
    // examined. A missing updater must give exactly one error, and the other rows none.
    QCOMPARE(m_boxes->shown.size(), std::size_t(errorShown ? 1 : 0));
    if (errorShown) {
        QCOMPARE(m_boxes->shown[0].kind, MessageKind::Error);
        QCOMPARE(m_boxes->shown[0].text, QStringLiteral("アップデート用プログラムが見つかりません"));
    }
}

// Creates the QApplication that initTestCase() reaches through qApp and then runs the tests. The
// class is declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
