// The result list: columns, drawing colours, the context menu with a row's
// alternatives, choosing an alternative, the edit dialog and exclusion.

#include "qtsupport/testing/qt_test_support.h"

#include "converter/shell/EditAddress.h"
#include "converter/shell/Main.h"
#include "converter/shell/look.h"
#include "converter/shell/result_list_delegate.h"
#include "converter/shell/result_list_model.h"

#include "common/comma_text.h"
#include "common/sjis.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace mirvel;
using namespace mirvel::shell;
using mirvel::test::onNextModal;
using mirvel::test::ScriptedMessageBoxes;

namespace {

// Each line is put into CP932 before joining, so the text holds the same bytes that a row stores.
// JoinCommaText quotes where it must, which lets a line such as "1, 2" come back from
// SplitCommaText as one field instead of two.
std::string alt(const char *l1, const char *l2, const char *l3)
{
    return JoinCommaText({ToCp932(l1), ToCp932(l2), ToCp932(l3)});
}

// A row whose new lines are the first alternative (each given as the comma
// text of its lines), or the old lines changed in line 1 when it has none.
// Picture 1 makes it a row to check.
AddressChange makeRow(int code, int imageIndex, const std::vector<std::string> &alternatives = {})
{
    // The code goes to custCode, which the list shows in column 0 as 行. The separate customer code
    // in r.code stays empty, so a test that looks at the 顧客コード column has to set it after this
    // call.
    AddressChange r;
    r.custCode = code;
    r.name = ToCp932("山田 太郎");
    r.oldLines = {ToCp932("愛知県北設楽郡稲武町"), ToCp932("大字黒田１"), ""};
    r.newLines = {ToCp932("愛知県豊田市稲武町"), ToCp932("大字黒田１"), ""};
    r.date = "2005/04/01";
    // An imageIndex of 1 sets the reason; 0 and -1 build the same row. What makes a row count as
    // one with alternatives is the list passed in, so 0 in a call merely tells the reader which
    // look to expect.
    r.reasons.set(CheckReason::TownNameAlone, imageIndex == 1);
    for (const std::string &alternative : alternatives) {
        auto v = SplitCommaText(alternative);
        // SplitCommaText may give fewer than three fields. Resizing fills up with empty strings,
        // so v[0] to v[2] can be read whatever the text held.
        v.resize(3);
        r.alternatives.push_back({v[0], v[1], v[2]});
    }
    // A row with alternatives starts out as if the first had been applied, so its new lines and
    // its first menu entry agree. Tests that want to see a choice take effect pick the second
    // alternative or change the new lines first.
    if (!r.alternatives.empty())
        r.newLines = r.alternatives.front();
    return r;
}

QStringList menuCaptions(const QMenu *menu)
{
    // Separators are written as "-", so comparing the whole list also checks where the separator
    // stands and that nothing was left behind after it.
    QStringList out;
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The row is an index into the whole list, not a row of the view; the two differ under a filter or
// a sort. Lines run from 0 to 2, and the bytes are decoded so that they can be compared with
// ordinary literals.
QString newLine(const TMainForm &form, std::size_t row, int line)
{
    return fromCp932(form.results().at(row).newLines[static_cast<std::size_t>(line)]);
}

} // namespace

// Qt Test runs each private slot as a test, between a fresh init() and cleanup(), and feeds a slot
// from the one with the same name and "_data". No test may rely on rows, filters or selections of
// another. The usual course is to append rows to the form's results, act through the view, a key
// or an action, and then check both the list and what the view shows of it.
class ResultListTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(), so the application's look is already set when the first
    // form is built.
    void initTestCase() { applyConverterLook(*qApp); }
    void init();
    void cleanup();

    void listControl();
    void columns_data();
    void columns();
    void rowBackground_data();
    void rowBackground();
    void cellLook_data();
    void cellLook();
    void changedLinesCompareBytes();
    void paintedRow();

    void contextMenuFollowsSelection();
    void clearingDropsAlternativeEntries();
    void choosingAlternative_data();
    void choosingAlternative();

    void editFormDistinctValues_data();
    void editFormDistinctValues();
    void editFormKeepsOriginalBytes();
    void editFormLayout();
    void editFormShowsTheRowAndCountsEachLine();
    void editCancelAndOk_data();
    void editCancelAndOk();
    void doubleClickEdits();
    void editAndExcludeWithoutSelection();
    void editOfAChainedRecordMarksItsLaterRows();

    void excludeOnlyRow();
    void excludeMiddleRow();

    void csvActionFollowsListAndWork();
    void csvShowsTheListAsItStands();
    void csvUnwritableFile();

    void filterKinds_data();
    void filterKinds();
    void filterKeepsTheSelectionAndTheWholeList();
    void jumpOrder();
    void searchIsCp932Safe_data();
    void searchIsCp932Safe();

    void excludeIsUndoneAndShownGreyed();
    void checkedMarksAreSkippedByF8();
    void shownCountAndWhyNothingIsShown();
    void headerClicksSortAndMarksSurvive();
    void keysOfOfficePrograms();
    void printsTheShownListToPdf();
    void leftRowsHaveTheirOwnFilter();
    void customerCodeAndReasonColumns_data();
    void customerCodeAndReasonColumns();

private:
    // Takes a row of the view, as a person would click it, while selectedRow() answers with the
    // index in the whole list.
    void select(int row);
    void fillReviewFixture();
    QStringList shownCodes() const;

    // Both objects belong to the test: init() makes them and cleanup() deletes them, so they are
    // null between tests.
    TMainForm *m_form = nullptr;
    ScriptedMessageBoxes *m_boxes = nullptr;
};

void ResultListTest::init()
{
    // The scripted message boxes come before the form and go after it, so they are in place for
    // the form's whole life and can record in shown any box it raises.
    m_boxes = new ScriptedMessageBoxes;
    m_form = new TMainForm;
    m_form->show();
    // Several tests grab pixels or send keys and clicks to the list, which needs a window that is
    // really on the screen. The wait covers window systems that show it a little later.
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
}

void ResultListTest::cleanup()
{
    // The reverse of the order in init(): the form goes first, while the message boxes are still
    // there.
    delete m_form;
    m_form = nullptr;
    delete m_boxes;
    m_boxes = nullptr;
}

void ResultListTest::select(int row)
{
    // Going through the view sends the same selection signals as a click, and the context menu and
    // the actions follow from those. Setting a row index directly would leave them stale.
    m_form->ListView1->selectRow(row);
}

void ResultListTest::listControl()
{
    QTableView *list = m_form->ListView1;
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!list->isSortingEnabled()); // the header's clicks sort, in three steps
    QVERIFY(list->horizontalHeader()->sectionsClickable());
    QVERIFY(list->verticalHeader()->isHidden());

    // Rows stand in the order they were added until a header is clicked.
    for (int code : {5, 3, 9})
        m_form->results().append(makeRow(code, -1));
    // The codes 5, 3, 9 are in neither rising nor falling order. A list that sorted by itself
    // would put 3 or 9 at the top, so finding 5 there shows that the order of adding was kept.
    QCOMPARE(m_form->resultList()->index(0, 0).data().toString(), QStringLiteral("5"));
    QCOMPARE(m_form->resultList()->index(2, 0).data().toString(), QStringLiteral("9"));
    QCOMPARE(m_form->resultList()->index(0, 1).data().toString(), QStringLiteral("山田 太郎"));
    QCOMPARE(m_form->resultList()->index(0, 8).data().toString(), QStringLiteral("2005/04/01"));
}

void ResultListTest::columns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("width");
    const QStringList captions{"行",       "名称",     "旧 住所１", "旧 住所２",  "旧 住所３", "新 住所１",
                               "新 住所２", "新 住所３", "日付",      "顧客コード", "理由"};
    // Both lists are indexed by the model's column number, not by the place on the screen, so a
    // new column needs an entry at the same position in each, and the count of 11 here and in
    // columns() must follow.
    const QList<int> widths{60, 140, 120, 120, 120, 120, 120, 120, 80, 90, 160};
    for (int c = 0; c < 11; ++c)
        QTest::addRow("%d", c) << c << captions[c] << widths[c];
}

void ResultListTest::columns()
{
    QFETCH(int, column);
    QFETCH(QString, caption);
    QFETCH(int, width);
    QCOMPARE(m_form->resultList()->columnCount(), 11);
    QCOMPARE(m_form->resultList()->headerData(column, Qt::Horizontal).toString(), caption);
    QCOMPARE(m_form->ListView1->columnWidth(column), width);
    // The record's code stands beside 行; the reason last.
    const QHeaderView *header = m_form->ListView1->horizontalHeader();
    // logicalIndex() turns a place on the screen into a model column. The customer code is shown
    // second although the model has it after the date; the model's numbers stay as they are, so 名称
    // is still column 1 in code while it stands third on the screen.
    QCOMPARE(header->logicalIndex(1), int(ResultListModel::CustomerCodeColumn));
    QCOMPARE(header->logicalIndex(10), int(ResultListModel::ReasonColumn));
}

void ResultListTest::rowBackground_data()
{
    QTest::addColumn<int>("imageIndex");
    QTest::addColumn<QColor>("background");
    QTest::newRow("alternatives") << 0 << QColor(221, 255, 221);
    QTest::newRow("to check") << 1 << QColor(221, 223, 253);
    QTest::newRow("plain") << -1 << QColor(255, 255, 255);
}

void ResultListTest::rowBackground()
{
    QFETCH(int, imageIndex);
    QFETCH(QColor, background);
    // The colour comes from a static function of the image index alone, so the table can be
    // checked without a form or any drawing. paintedRow() checks that the view really uses it.
    QCOMPARE(ResultListDelegate::ListView1CustomDrawItem(imageIndex), background);
}

void ResultListTest::cellLook_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("imageIndex");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<bool>("bold");

    const QColor black(0, 0, 0);
    const QColor blue(0, 0, 255);
    // The three column groups by image index, as the colour table has them.
    struct Group
    {
        // The model columns that share a background: the general ones, the old lines and the new
        // lines. Columns 9 and 10 are not in this table.
        QList<int> columns;
        QColor byImage[3]; // image index 0, 1, -1
    };
    const Group groups[] = {
        {{0, 1, 8}, {QColor(221, 255, 221), QColor(221, 223, 253), QColor(255, 255, 255)}},
        {{2, 3, 4}, {QColor(221, 240, 221), QColor(221, 208, 253), QColor(255, 240, 255)}},
        {{5, 6, 7}, {QColor(206, 255, 221), QColor(206, 223, 253), QColor(240, 255, 255)}},
    };
    // The image indices stand in the order of byImage, because -1 cannot be an array index itself.
    // For column 3 and image -1, i is 2 and the expected colour is 255, 240, 255. Nine columns by
    // three images give 27 rows.
    const int images[] = {0, 1, -1};
    for (const Group &g : groups)
        for (int column : g.columns)
            for (int i = 0; i < 3; ++i)
                QTest::addRow("col %d image %d", column, images[i])
                    << column << images[i] << false << g.byImage[i] << black << false;
    // Changed new lines are blue and bold; the flag means nothing elsewhere.
    for (int column : {5, 6, 7})
        QTest::addRow("col %d changed", column)
            << column << -1 << true << QColor(240, 255, 255) << blue << true;
    // The flag is set here although these columns hold no new line, and the expected look is the
    // one without it. Columns 0 and 8 take their colour from group 0, columns 2 and 4 from group
    // 1; for column 4 with image 0 that is 221, 240, 221 in plain black.
    for (int column : {0, 2, 4, 8})
        QTest::addRow("col %d flag ignored", column)
            << column << 0 << true << groups[column == 0 || column == 8 ? 0 : 1].byImage[0] << black << false;
}

void ResultListTest::cellLook()
{
    QFETCH(int, column);
    QFETCH(int, imageIndex);
    QFETCH(bool, changed);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QFETCH(bool, bold);
    const CellLook look = ResultListDelegate::ListView1CustomDrawSubItem(column, imageIndex, changed);
    QCOMPARE(look.background, background);
    QCOMPARE(look.text, text);
    QCOMPARE(look.bold, bold);
}

void ResultListTest::changedLinesCompareBytes()
{
    // New line 2 equals old line 2 while lines 1 and 3 differ.
    AddressChange r = makeRow(1, -1);
    r.newLines[2] = ToCp932("ビル３階");
    // A line that looks alike but has other bytes counts as changed
    // ("∵" as NEC row 13 code 879A and as JIS code 81E6).
    AddressChange alike = makeRow(2, -1);
    // Both byte pairs decode to the same character, so a comparison of decoded text would call the
    // line unchanged. Comparing the stored bytes tells them apart, and column 6 of this row must
    // report a change.
    alike.oldLines[1] = "\x81\xe6";
    alike.newLines[1] = "\x87\x9a";
    m_form->results().append(r);
    m_form->results().append(alike);
    const ResultListModel *model = m_form->resultList();
    const auto changed = [model](int row, int column) {
        return model->index(row, column).data(ResultListModel::ChangedRole).toBool();
    };
    QVERIFY(changed(0, 5));
    QVERIFY(!changed(0, 6));
    QVERIFY(changed(0, 7));
    QVERIFY(!changed(0, 2)); // old lines never count
    QVERIFY(changed(1, 6));
}

void ResultListTest::paintedRow()
{
    m_form->results().append(makeRow(1, 0, {alt("愛知県豊田市稲武町", "大字黒田１", ""), alt("愛知県豊田市", "稲武町", "")}));
    m_form->results().append(makeRow(2, 1));
    m_form->results().append(makeRow(3, -1));
    // Cells outside the viewport have no pixels to grab, so a narrower window would make the
    // checks on the right-hand columns read outside the picture.
    m_form->resize(1300, 500); // every column in sight
    QTableView *list = m_form->ListView1;
    // A selected row is painted with the selection's colours, which would hide the backgrounds
    // that are measured here.
    list->clearSelection();
    // One picture serves all the measurements below. It does not follow later changes to the list,
    // so rows must be in place before this point.
    const QImage image = list->viewport()->grab().toImage();
    // Samples one pixel near the right edge at half height, clear of the grid line and the text. A
    // longer text in one of the sampled cells could reach this point and spoil the comparison.
    const auto cellPixel = [&](int row, int column, int dx = -3) {
        const QRect rect = list->visualRect(m_form->resultList()->index(row, column));
        return image.pixelColor(rect.right() + dx, rect.center().y()); // beside the text
    };
    QCOMPARE(cellPixel(0, 1), QColor(221, 255, 221));
    QCOMPARE(cellPixel(0, 3), QColor(221, 240, 221));
    QCOMPARE(cellPixel(0, 6), QColor(206, 255, 221));
    QCOMPARE(cellPixel(1, 3), QColor(221, 208, 253));
    QCOMPARE(cellPixel(2, 3), QColor(255, 240, 255));
    QCOMPARE(cellPixel(2, 6), QColor(240, 255, 255));

    // The triangle stands at the left of column 0 in row 0 only.
    const auto hasYellow = [&](int row) {
        // Looks at an 18 pixel strip at the left of the cell. The row's own background cannot pass
        // for yellow: of 221, 255, 221 the red is not above 230 and the blue is not below 80.
        // White fails by its blue of 255.
        const QRect rect = list->visualRect(m_form->resultList()->index(row, 0));
        for (int x = rect.left(); x < rect.left() + 18; ++x)
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 230 && c.green() > 180 && c.blue() < 80)
                    return true;
            }
        return false;
    };
    QVERIFY(hasYellow(0));
    QVERIFY(!hasYellow(1));
    QVERIFY(!hasYellow(2));

    // Row 0's new line 1 is drawn in blue, its unchanged line 2 in black.
    const auto inkOf = [&](int row, int column) {
        // Counts pixels that are clearly blue and clearly dark, with wide limits because the edges
        // of letters are blended into the background. The background of new lines, 206, 255, 221,
        // falls in neither count since its red is far above 100.
        const QRect rect = list->visualRect(m_form->resultList()->index(row, column));
        int blue = 0, dark = 0;
        for (int x = rect.left(); x < rect.right(); ++x)
            for (int y = rect.top(); y < rect.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 150 && c.red() < 100 && c.green() < 100)
                    ++blue;
                else if (c.red() < 80 && c.green() < 80 && c.blue() < 80)
                    ++dark;
            }
        return std::pair{blue, dark};
    };
    QVERIFY(inkOf(0, 5).first > 10);
    // Not one blue pixel is allowed in the unchanged line, while a drawn text is asked for more
    // than ten, enough to rule out a stray dot.
    QCOMPARE(inkOf(0, 6).first, 0);
    QVERIFY(inkOf(0, 6).second > 10);
}

void ResultListTest::contextMenuFollowsSelection()
{
    // One address broken into lines in three ways. The entries differ just in where the " / "
    // stands, so the test also shows that the menu keeps the line breaks of each alternative.
    const std::vector<std::string> three{alt("愛知県豊田市稲武町", "大字黒田１", ""), alt("愛知県豊田市", "稲武町大字黒田１", ""),
                                         alt("愛知県豊田市", "稲武町", "黒田１")};
    m_form->results().append(makeRow(1, 0, three));
    m_form->results().append(makeRow(2, -1));
    QMenu *menu = m_form->PopupMenu1;
    // Without a selection the menu holds its three fixed entries: edit, exclude and a separator.
    // Alternatives are added behind them, so the first has action index 3; other tests count on
    // that.
    QCOMPARE(menuCaptions(menu), (QStringList{"選択データの編集(&E)", "選択データの除外(&D)", "-"}));
    QCOMPARE(menu->defaultAction(), m_form->E1);
    QVERIFY(m_form->E1->font().bold());
    QVERIFY(!m_form->D1->font().bold());
    QVERIFY(!m_form->EditAction->isEnabled());

    select(0);
    QCOMPARE(m_form->selectedRow(), 0);
    // Each alternative as an address, its lines joined by " / ".
    const QStringList expected{"選択データの編集(&E)", "選択データの除外(&D)", "-", "愛知県豊田市稲武町 / 大字黒田１",
                               "愛知県豊田市 / 稲武町大字黒田１", "愛知県豊田市 / 稲武町 / 黒田１"};
    QCOMPARE(menuCaptions(menu), expected);
    QVERIFY(m_form->EditAction->isEnabled() && m_form->DelAction->isEnabled());
    QVERIFY(m_form->E1->isEnabled() && m_form->D1->isEnabled());
    for (int i = 3; i < 6; ++i)
        QVERIFY(menu->actions()[i]->icon().isNull());

    // Going to a row without alternatives must take away the three entries of the row before. If
    // they stayed, choosing one would put another customer's address on this row.
    select(1);
    QCOMPARE(menuCaptions(menu), (QStringList{"選択データの編集(&E)", "選択データの除外(&D)", "-"}));
    QVERIFY(m_form->EditAction->isEnabled());

    select(0);
    QCOMPARE(menu->actions().size(), 6);
    m_form->ListView1->clearSelection();
    // Six entries shrink to the three fixed ones when the selection is cleared, and the actions go
    // off with it, since there is no row left for them to work on.
    QCOMPARE(menu->actions().size(), 3);
    QVERIFY(!m_form->EditAction->isEnabled() && !m_form->DelAction->isEnabled());
    QVERIFY(!m_form->E1->isEnabled());
}

void ResultListTest::clearingDropsAlternativeEntries()
{
    m_form->results().append(makeRow(1, 0, {alt("a", "b", ""), alt("c", "d", "")}));
    m_form->setActionEnabled(WindowAction::Save, true);
    select(0);
    // Three fixed entries and two alternatives.
    QCOMPARE(m_form->PopupMenu1->actions().size(), 5);
    m_form->results().clear(); // Save goes off with it in the work (ConverterWork tests)
    QCOMPARE(m_form->results().size(), std::size_t(0));
    // The row vanished without the user changing the selection, so the form itself has to drop the
    // entries and the selected row when the list is emptied.
    QCOMPARE(menuCaptions(m_form->PopupMenu1), (QStringList{"選択データの編集(&E)", "選択データの除外(&D)", "-"}));
    QCOMPARE(m_form->selectedRow(), -1);

    // A new list's row brings only its own alternatives.
    m_form->results().append(makeRow(7, 0, {alt("x", "y", ""), alt("z", "w", "")}));
    select(0);
    // mid(3) skips the fixed entries. Any "a / b" or "c / d" left over from the cleared list would
    // show up here.
    QCOMPARE(menuCaptions(m_form->PopupMenu1).mid(3), (QStringList{"x / y", "z / w"}));
}

void ResultListTest::choosingAlternative_data()
{
    QTest::addColumn<QByteArray>("entry"); // the alternative chosen as its menu shows it, CP932
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("first restores the applied address")
        << QByteArray::fromStdString(alt("愛知県豊田市稲武町", "大字黒田１", "ビル"))
        << QStringList{"愛知県豊田市稲武町", "大字黒田１", "ビル"};
    QTest::newRow("empty third line")
        << QByteArray::fromStdString(alt("愛知県豊田市", "稲武町", "")) << QStringList{"愛知県豊田市", "稲武町", ""};
    // Commas, quotes and an ampersand inside the lines: the first two are special in comma text,
    // the last in a menu caption. All must arrive in the row unchanged.
    QTest::newRow("quoted values") << QByteArray::fromStdString(alt("A & B", "\"x\"", "1, 2"))
                                   << QStringList{"A & B", "\"x\"", "1, 2"};
    // Alternatives are lines, not text to take apart: one whose later lines
    // are empty gives exactly those.
    QTest::newRow("one line") << QByteArray("only,,") << QStringList{"only", "", ""};
}

void ResultListTest::choosingAlternative()
{
    QFETCH(QByteArray, entry);
    QFETCH(QStringList, lines);
    // The chosen entry is the second alternative; the first is fixed, so that every case has
    // something in front of it.
    AddressChange r = makeRow(1, 0, {alt("愛知県豊田市稲武町", "大字黒田１", "ビル"), entry.toStdString()});
    // This text is in none of the alternatives. If choosing did nothing, the first line would
    // still show it and the comparison below would fail.
    r.newLines[0] = ToCp932("手で直した住所");
    m_form->results().append(r);
    const AddressChange before = m_form->results().at(0);
    select(0);
    // Index 4 is the second alternative, behind the three fixed entries and the first alternative.
    QAction *chosen = m_form->PopupMenu1->actions().at(4);
    // The address's lines joined by " / "; "&" shows as itself, not as an access key.
    QStringList shown;
    for (const QString &line : lines.isEmpty() ? QStringList{} : lines)
        if (!line.isEmpty())
            shown << line;
    // Empty lines leave no trace in the caption: "愛知県豊田市", "稲武町" and an empty third line read
    // "愛知県豊田市 / 稲武町". The "&" of "A & B" is doubled, because a single one in a Qt menu text would
    // be swallowed and underline the next letter.
    if (!lines.isEmpty())
        QCOMPARE(chosen->text(), shown.join(QStringLiteral(" / ")).replace("&", "&&"));
    chosen->trigger();
    if (lines.isEmpty()) {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(newLine(*m_form, 0, i), fromCp932(before.newLines[static_cast<std::size_t>(i)]));
        return;
    }
    // All three lines are compared, the empty ones too. An alternative with fewer lines must clear
    // what stood in the others, not leave parts of the former address behind.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(newLine(*m_form, 0, i), lines[i]);
    // The cell is drawn afresh from the new lines.
    QCOMPARE(m_form->resultList()->index(0, 5).data().toString(), lines[0]);
}

void ResultListTest::editFormDistinctValues_data()
{
    QTest::addColumn<QStringList>("alternatives"); // each "l1|l2|l3"
    QTest::addColumn<QStringList>("items1");
    QTest::addColumn<QStringList>("items2");
    QTest::addColumn<QStringList>("items3");
    QTest::newRow("no alternatives") << QStringList{} << QStringList{} << QStringList{} << QStringList{};
    // Both alternatives have an empty third line, which counts as a value like any other and
    // appears once in the third box.
    QTest::newRow("line 1 shared, line 2 differs")
        << QStringList{"愛知県豊田市|稲武町|", "愛知県豊田市|稲武町黒田|"} << QStringList{"愛知県豊田市"}
        << QStringList{"稲武町", "稲武町黒田"} << QStringList{""};
    // Texts that differ in letter case alone are one choice, and the spelling that came first is
    // the one offered.
    QTest::newRow("Latin case ignored")
        << QStringList{"ABC Bldg|x|Room A", "abc bldg|y|room a"} << QStringList{"ABC Bldg"} << QStringList{"x", "y"}
        << QStringList{"Room A"};
    QTest::newRow("full-width Latin case ignored")
        << QStringList{"ＡＢＣ|x|", "ａｂｃ|x|"} << QStringList{"ＡＢＣ"} << QStringList{"x"} << QStringList{""};
    // The comparison goes no further than letter case: katakana and hiragana, and half-width and
    // full-width digits, stay separate choices.
    QTest::newRow("kana and width differ")
        << QStringList{"ア|1|", "あ|１|"} << QStringList{"ア", "あ"} << QStringList{"1", "１"} << QStringList{""};
    // For b, a, b the first box offers b and then a. Neither sorting nor the last appearance
    // decides the order.
    QTest::newRow("order of first appearance")
        << QStringList{"b|1|", "a|1|", "b|2|"} << QStringList{"b", "a"} << QStringList{"1", "2"} << QStringList{""};
}

void ResultListTest::editFormDistinctValues()
{
    QFETCH(QStringList, alternatives);
    QFETCH(QStringList, items1);
    QFETCH(QStringList, items2);
    QFETCH(QStringList, items3);
    std::vector<std::string> alts;
    for (const QString &a : alternatives) {
        // split() keeps empty parts by default, so "愛知県豊田市|稲武町|" gives three parts and parts[2] is
        // there to read. A table entry needs both bars even when the last line is empty.
        const QStringList parts = a.split('|');
        alts.push_back(JoinCommaText({toCp932(parts[0]), toCp932(parts[1]), toCp932(parts[2])}));
    }
    const AddressChange row = makeRow(1, alts.empty() ? -1 : 0, alts);
    TEditAddressForm form;
    form.setRow(row);
    const auto items = [](const QComboBox *box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    QCOMPARE(items(form.ComboBox1), items1);
    QCOMPARE(items(form.ComboBox2), items2);
    QCOMPARE(items(form.ComboBox3), items3);
    // The boxes show the row's present new lines whatever they offer. With no alternatives the
    // list is empty but the text is still there, which is what makes an ordinary row editable.
    QCOMPARE(form.ComboBox1->currentText(), fromCp932(row.newLines[0]));
    QCOMPARE(form.ComboBox2->currentText(), fromCp932(row.newLines[1]));
    QCOMPARE(form.ComboBox3->currentText(), fromCp932(row.newLines[2]));
}

void ResultListTest::editFormKeepsOriginalBytes()
{
    AddressChange row = makeRow(1, -1);
    row.newLines[0] = "\x87\x9a"; // "∵" by its NEC code; JIS has it at 81E6
    row.newLines[1] = ToCp932("黒田");
    TEditAddressForm form;
    form.setRow(row);
    form.ComboBox2->setCurrentText(QStringLiteral("黒田１😀"));
    // A line is encoded afresh when its text was changed; otherwise the row's own bytes come back.
    // Decoding 87 9A and encoding the character again could give 81 E6, and a line nobody touched
    // would then count as changed.
    const auto lines = form.lines();
    QCOMPARE(lines[0], std::string("\x87\x9a")); // untouched: its own bytes
    QCOMPARE(lines[1], ToCp932("黒田１") + "?");   // typed: what CP932 lacks becomes "?"
    QCOMPARE(lines[2], std::string());
}

void ResultListTest::editFormLayout()
{
    TEditAddressForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("住所の編集"));
    QCOMPARE(form.size(), QSize(540, 255)); // the three lines below the row's name, old address and reason
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.Label1->text(), QStringLiteral("住所&1"));
    QCOMPARE(form.Label2->text(), QStringLiteral("住所&2"));
    QCOMPARE(form.Label3->text(), QStringLiteral("住所&3"));
    // The buddy gives the digit after "&" in the label its effect: Alt and the digit move the
    // focus to that box.
    QCOMPARE(form.Label1->buddy(), form.ComboBox1);
    QCOMPARE(form.Label2->buddy(), form.ComboBox2);
    QCOMPARE(form.Label3->buddy(), form.ComboBox3);
    for (QComboBox *box : {form.ComboBox1, form.ComboBox2, form.ComboBox3}) {
        QVERIFY(box->isEditable());
        QCOMPARE(box->count(), 0);
    }
    QVERIFY(form.Button1->isDefault());
    QCOMPARE(form.Button2->text(), QStringLiteral("キャンセル"));
    // Focus order: the three boxes, OK, Cancel.
    QWidget *w = form.ComboBox1;
    QList<QWidget *> order;
    // The focus chain is a ring that also runs through widgets the test does not care about, so
    // just the five known ones are noted, each once. ComboBox1 is the start and therefore comes
    // back last. The limit of 30 steps ends the loop if one of them is missing from the chain.
    for (int i = 0; i < 30 && order.size() < 5; ++i) { // past the labels too
        w = w->nextInFocusChain();
        for (QWidget *candidate : {static_cast<QWidget *>(form.ComboBox2), static_cast<QWidget *>(form.ComboBox3),
                                   static_cast<QWidget *>(form.Button1), static_cast<QWidget *>(form.Button2),
                                   static_cast<QWidget *>(form.ComboBox1)})
            if (w == candidate && !order.contains(w))
                order << w;
    }
    QCOMPARE(order, (QList<QWidget *>{form.ComboBox2, form.ComboBox3, form.Button1, form.Button2, form.ComboBox1}));
}

// The dialog says whose address it is, what it was and why to look, and
// counts each line as it is typed against its field (15 double-byte
// characters, or the master's width).
void ResultListTest::editFormShowsTheRowAndCountsEachLine()
{
    // The widths are in bytes, the counter speaks of double-byte characters: 20 bytes are shown as
    // 10, and 30 as 15.
    m_form->results().setLineWidths({20, 30, 30});
    AddressChange r = makeRow(1, 1);
    r.code = "K000035";
    m_form->results().append(r);
    select(0);
    // The labels are copied out while the dialog is open and compared after it has closed. A
    // failed check inside the callback would leave that function alone, not the test.
    QString name, old, reason, count1, count2, typed;
    bool red = false;
    // The callback must be set up before the action is triggered, because trigger() comes back
    // when the dialog has been dealt with. The same order holds wherever this file drives the
    // dialog.
    onNextModal([&](QWidget *w) {
        auto *form = qobject_cast<TEditAddressForm *>(w);
        QVERIFY(form);
        name = form->NameLabel->text();
        old = form->OldAddressLabel->text();
        reason = form->ReasonLabel->text();
        count1 = form->Count1->text();
        count2 = form->Count2->text();
        // Thirteen full-width characters and one Latin letter make 27 bytes, shown as 13.5 because
        // a single byte counts as half a character. That is over the 10 of this line, so the count
        // must turn red.
        form->ComboBox1->setEditText(QStringLiteral("愛知県豊田市稲武町大字黒田a")); // past its 10
        typed = form->Count1->text();
        red = form->Count1->styleSheet().contains(QStringLiteral("255, 0, 0"));
        form->Button2->click();
    });
    m_form->EditAction->trigger();
    QCOMPARE(name, QStringLiteral("名称: 山田 太郎　(顧客コード K000035)"));
    QCOMPARE(old, QStringLiteral("旧住所: 愛知県北設楽郡稲武町 / 大字黒田１"));
    QCOMPARE(reason, QStringLiteral("確認: 郡名なしで変換"));
    QCOMPARE(count1, QStringLiteral("9/10 字"));
    QCOMPARE(count2, QStringLiteral("5/15 字"));
    QCOMPARE(typed, QStringLiteral("13.5/10 字"));
    QVERIFY(red);

    // Without the master's widths: 15 double-byte characters a line.
    TEditAddressForm form;
    // With unlimited lines there is no width to count against, and the counter falls back to 15.
    form.setLineWidths(kUnlimitedLines);
    form.setLineText(0, ToCp932("あいう"));
    QCOMPARE(form.countText(0), QStringLiteral("3/15 字"));
}

void ResultListTest::editCancelAndOk_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK") << true;
}

void ResultListTest::editCancelAndOk()
{
    QFETCH(bool, ok);
    m_form->results().append(makeRow(1, 0, {alt("愛知県豊田市稲武町", "大字黒田１", ""), alt("愛知県豊田市", "稲武町", "")}));
    const AddressChange before = m_form->results().at(0);
    select(0);
    bool timedOut = false;
    onNextModal(
        [ok](QWidget *w) {
            auto *form = qobject_cast<TEditAddressForm *>(w);
            QVERIFY(form);
            // The two alternatives have different first lines, so both are offered.
            QCOMPARE(form->ComboBox1->count(), 2);
            QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("愛知県豊田市稲武町"));
            form->ComboBox1->setCurrentText(QStringLiteral("愛知県豊田市"));
            form->ComboBox2->setCurrentIndex(1);
            form->ComboBox3->setCurrentText(QStringLiteral("Ａビル"));
            (ok ? form->Button1 : form->Button2)->click();
        },
        &timedOut);
    m_form->EditAction->trigger();
    QVERIFY(!timedOut);
    if (ok) {
        QCOMPARE(newLine(*m_form, 0, 0), QStringLiteral("愛知県豊田市"));
        QCOMPARE(newLine(*m_form, 0, 1), QStringLiteral("稲武町"));
        QCOMPARE(newLine(*m_form, 0, 2), QStringLiteral("Ａビル"));
    } else {
        // Cancel must leave the whole row as it was, and must not flag it as edited either, since
        // that flag decides which filter, count and reason the row gets.
        QCOMPARE(m_form->results().at(0).newLines, before.newLines);
        QCOMPARE(m_form->results().at(0).oldLines, before.oldLines);
        QCOMPARE(m_form->results().at(0).name, before.name);
        QVERIFY(!m_form->results().edited(0));
    }
    // Holds for OK and Cancel alike: an edit changes the new lines and leaves the alternatives, so
    // one of them can still be chosen from the menu afterwards.
    QCOMPARE(m_form->results().at(0).alternatives, before.alternatives);
}

void ResultListTest::doubleClickEdits()
{
    m_form->results().append(makeRow(1, -1));
    m_form->results().append(makeRow(2, -1));
    QTableView *list = m_form->ListView1;
    // The cell is in an old address column, which shows that a double click anywhere in the row's
    // data opens the dialog, not just one on the new address.
    const QRect rect = list->visualRect(m_form->resultList()->index(1, 2));
    QString shownLine1;
    bool timedOut = false;
    onNextModal(
        [&](QWidget *w) {
            auto *form = qobject_cast<TEditAddressForm *>(w);
            QVERIFY(form);
            shownLine1 = form->ComboBox1->currentText();
            form->ComboBox1->setCurrentText(QStringLiteral("二行目"));
            form->Button1->click();
        },
        &timedOut);
    // The single click makes row 1 the selected one before the double click arrives, as happens
    // with a real mouse.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(!timedOut);
    QCOMPARE(shownLine1, QStringLiteral("愛知県豊田市稲武町"));
    QCOMPARE(newLine(*m_form, 1, 0), QStringLiteral("二行目"));
    QCOMPARE(newLine(*m_form, 0, 0), QStringLiteral("愛知県豊田市稲武町"));
}

// Record 1 is listed twice (two chained rules). Editing its first row in the
// dialog marks the second row overridden before Save: grey struck-through new
// lines, a tip that says why, and the count in the status bar.
void ResultListTest::editOfAChainedRecordMarksItsLaterRows()
{
    m_form->results().setLineWidths({16, 30, 30}); // the later row's line 1 is wrapped
    m_form->results().append(makeRow(1, -1));
    m_form->results().append(makeRow(2, -1));
    m_form->results().append(makeRow(1, -1));
    QCOMPARE(m_form->results().fit(2), LineFit::Wrapped);
    m_form->resize(1300, 500);
    select(0);
    bool timedOut = false;
    onNextModal(
        [](QWidget *w) {
            auto *form = qobject_cast<TEditAddressForm *>(w);
            QVERIFY(form);
            form->ComboBox1->setCurrentText(QStringLiteral("愛知県豊田市稲武町黒田５"));
            form->Button1->click();
        },
        &timedOut);
    m_form->EditAction->trigger();
    QVERIFY(!timedOut);

    const ResultListModel &model = *m_form->resultList();
    // The edited row itself is not overridden, nor is the row of record 2 between them. The mark
    // goes to the later row with the same record number, as its new lines would no longer be used.
    QVERIFY(!model.index(0, 5).data(ResultListModel::OverriddenRole).toBool());
    QVERIFY(!model.index(1, 5).data(ResultListModel::OverriddenRole).toBool());
    QVERIFY(model.index(2, 5).data(ResultListModel::OverriddenRole).toBool());
    QVERIFY(model.index(2, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("保存しません")));
    // A row Save leaves says nothing of how Save would write it.
    QVERIFY(!model.index(2, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("折り返して保存します")));
    const auto *counts = m_form->findChild<QLabel *>(QStringLiteral("CountsPanel"));
    QVERIFY(counts);
    // QTRY keeps the event loop running until the text appears, because the status bar need not be
    // up to date at the moment the dialog closes.
    QTRY_VERIFY(counts->text().contains(QStringLiteral("編集で置き換え 1 件")));

    // Drawn grey, not in the blue of a changed line.
    QTableView *list = m_form->ListView1;
    // As in paintedRow(), a selected row would be drawn in other colours.
    list->clearSelection();
    const QImage image = list->viewport()->grab().toImage();
    const auto inkOf = [&](int row, int column) {
        const QRect rect = list->visualRect(model.index(row, column));
        int blue = 0, grey = 0;
        for (int x = rect.left(); x < rect.right(); ++x)
            for (int y = rect.top(); y < rect.bottom(); ++y) {
                // Grey is taken as each channel lying from 99 to 157, around 128. The pale
                // background of new lines, 240, 255, 255, is well outside that, so what is counted
                // is the lettering and the line struck through it.
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 150 && c.red() < 100 && c.green() < 100)
                    ++blue;
                else if (qAbs(c.red() - 128) < 30 && qAbs(c.green() - 128) < 30 && qAbs(c.blue() - 128) < 30)
                    ++grey;
            }
        return std::pair{blue, grey};
    };
    // Row 1 is the control: changed and not overridden, it is still drawn in blue. Without it, a
    // picture with no blue at all would pass the next check for the wrong reason.
    QVERIFY(inkOf(1, 5).first > 10);
    QCOMPARE(inkOf(2, 5).first, 0);
    QVERIFY(inkOf(2, 5).second > 10);
}

void ResultListTest::editAndExcludeWithoutSelection()
{
    m_form->results().append(makeRow(1, -1));
    select(0);
    m_form->results().clear(); // the list is cleared while a row was selected
    m_form->results().append(makeRow(2, -1));
    // The new row stands at the same index as the one that was selected. The form must not take it
    // for the selected row, or the next command would hit a record nobody chose.
    QCOMPARE(m_form->selectedRow(), -1);
    bool dialogShown = false;
    // The watcher closes any dialog that does come up, so a failure cannot block the test run. It
    // gives up after 200 ms, and the wait of 300 ms below is longer on purpose.
    onNextModal([&](QWidget *w) { dialogShown = true; w->close(); }, nullptr, 200);
    // The handlers are called directly. Both actions are disabled without a selection, and
    // triggering a disabled action does nothing, so going through them would not test the
    // handlers' own check.
    m_form->E1Click();
    m_form->DelActionExecute();
    QTest::qWait(300); // lets the watcher see that no dialog came
    QVERIFY(!dialogShown);
    QCOMPARE(m_form->results().size(), std::size_t(1));
}

void ResultListTest::excludeOnlyRow()
{
    m_form->results().append(makeRow(1, 0, {alt("a", "b", ""), alt("c", "d", "")}));
    m_form->setActionEnabled(WindowAction::Save, true);
    select(0);
    m_form->DelAction->trigger();
    QCOMPARE(m_form->results().size(), std::size_t(0));
    QCOMPARE(m_form->selectedRow(), -1);
    QCOMPARE(m_form->PopupMenu1->actions().size(), 3);
    QVERIFY(!m_form->EditAction->isEnabled() && !m_form->DelAction->isEnabled());
    QVERIFY(m_form->SaveAction->isEnabled()); // exclusion leaves Save as it was
    // No box was shown: excluding a row asks for no confirmation.
    QVERIFY(m_boxes->shown.empty());
}

void ResultListTest::excludeMiddleRow()
{
    for (int code : {10, 20, 30})
        m_form->results().append(makeRow(code, -1));
    // Row 2 holds code 30. When the row above it is excluded, the selection stays with the record
    // and its index drops to 1.
    select(2);
    m_form->results().exclude(0); // the work removing a row above the selection
    QCOMPARE(m_form->selectedRow(), 1);
    m_form->results().append(makeRow(40, -1));
    select(1);
    m_form->DelActionExecute();
    QStringList captions;
    for (std::size_t i = 0; i < m_form->results().size(); ++i)
        captions << QString::number(m_form->results().at(i).custCode);
    // Before this exclusion the list was 20, 30, 40, so index 1 was 30. Afterwards nothing is
    // selected; had the selection slid to the neighbour, a second Delete would take out 40 as
    // well.
    QCOMPARE(captions, (QStringList{"20", "40"}));
    QCOMPARE(m_form->selectedRow(), -1);
}

void ResultListTest::csvActionFollowsListAndWork()
{
    QAction *csv = m_form->CsvAction;
    QCOMPARE(csv->text(), QStringLiteral("一覧をCSVに保存(&C)..."));
    // The export needs three things at once: at least one row, Open enabled and no busy pointer.
    // The steps below take each away in turn and give it back.
    QVERIFY(!csv->isEnabled());
    m_form->results().append(makeRow(1, -1));
    QVERIFY(csv->isEnabled());
    // A run disables Open; Save shows the busy pointer.
    m_form->setActionEnabled(WindowAction::Load, false);
    QVERIFY(!csv->isEnabled());
    m_form->setActionEnabled(WindowAction::Load, true);
    QVERIFY(csv->isEnabled());
    m_form->setBusy(true);
    QVERIFY(!csv->isEnabled());
    m_form->setBusy(false);
    QVERIFY(csv->isEnabled());
    select(0);
    m_form->DelActionExecute();
    // Excluding the last row empties the list and must switch the export off, just as clearing it
    // does further down.
    QVERIFY(!csv->isEnabled());
    m_form->results().append(makeRow(2, -1));
    m_form->results().clear();
    QVERIFY(!csv->isEnabled());
}

void ResultListTest::csvShowsTheListAsItStands()
{
    const std::string alt1 = alt("愛知県豊田市稲武町", "大字黒田１", "");
    const std::string alt2 = alt("愛知県豊田市", "稲武町", "");
    AddressChange first = makeRow(1, 0, {alt1, alt2});
    // A comma and quotes in the name: the field has to be quoted in the file and its inner quotes
    // doubled.
    first.name = ToCp932("山田, \"太郎\"");
    m_form->results().append(first);
    m_form->results().append(makeRow(2, -1));
    m_form->results().append(makeRow(3, 1));

    select(0); // the second alternative
    // Action 4 is the second alternative, so row 1 is exported with 愛知県豊田市 and 稲武町 instead of the
    // address it started with.
    m_form->PopupClick(m_form->PopupMenu1->actions().at(4));
    select(1); // an edit
    onNextModal([](QWidget *w) {
        auto *form = qobject_cast<TEditAddressForm *>(w);
        QVERIFY(form);
        form->ComboBox1->setCurrentText(QStringLiteral("豊田市,稲武町"));
        form->Button1->click();
    });
    m_form->EditAction->trigger();
    select(2); // an exclusion
    // The third row is excluded and must be missing from the file, which leaves the two rows that
    // the log line counts.
    m_form->DelAction->trigger();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("一覧.csv"));
    bool timedOut = false;
    onNextModal(
        [&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            dialog->selectFile(path);
            // accept() is a protected slot of QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        },
        &timedOut);
    m_form->CsvAction->trigger();
    QVERIFY(!timedOut);

    // The 候補 field holds the comma text of each alternative with a bare line feed between them,
    // all in one pair of quotes, while records end in CR LF. A row without alternatives leaves the
    // field empty, so the second record ends in three commas.
    const std::string expected =
        ToCp932("行,名称,旧 住所１,旧 住所２,旧 住所３,新 住所１,新 住所２,新 住所３,日付,候補,要確認,顧客コード\r\n"
             "1,\"山田, \"\"太郎\"\"\",愛知県北設楽郡稲武町,大字黒田１,,愛知県豊田市,稲武町,,2005/04/01,\"")
        + alt1 + "\n" + alt2
        + ToCp932("\",,\r\n"
               "2,山田 太郎,愛知県北設楽郡稲武町,大字黒田１,,\"豊田市,稲武町\",大字黒田１,,2005/04/01,,,\r\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), expected);
    file.close();
    QVERIFY(m_form->logText().endsWith(QStringLiteral("■一覧をCSVに保存しました: %1 (2 件)").arg(path)));

    // The next export replaces the file.
    select(0);
    // Row 1 goes out, which leaves the header and one record. That record has no alternatives and
    // so no line feed inside a field, and counting plain line feeds gives 2.
    m_form->DelActionExecute();
    // From here on a chooser function supplies the path, so no file dialog opens. An empty path
    // stands for a cancelled dialog.
    m_form->setCsvPathChooser([&](QWidget *) { return path; });
    m_form->CsvActionExecute();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 2);
    QVERIFY(m_boxes->shown.empty());

    // A cancelled dialog writes nothing.
    m_form->setCsvPathChooser([](QWidget *) { return QString(); });
    const QString log = m_form->logText();
    m_form->CsvActionExecute();
    QCOMPARE(m_form->logText(), log);
}

void ResultListTest::csvUnwritableFile()
{
    m_form->results().append(makeRow(1, -1));
    QTemporaryDir dir;
    // The folder in this path was not created, so the file cannot be opened for writing.
    const QString path = dir.filePath(QStringLiteral("無い/一覧.csv"));
    const QString log = m_form->logText();
    QVERIFY(!m_form->saveListAsCsv(path));
    QCOMPARE(m_boxes->shown.size(), std::size_t(1));
    QCOMPARE(m_boxes->shown[0].kind, MessageKind::Error);
    // Just the start of the message is compared, with the path in it; what follows is left open.
    QVERIFY(m_boxes->shown[0].text.startsWith(QStringLiteral("ファイル「%1」に書き込めません。").arg(path)));
    // The success line must not appear in the log after a failed export.
    QCOMPARE(m_form->logText(), log);
    QVERIFY(!QFile::exists(path));
}

// Delete excludes; Undo, or Delete on the row among the excluded ones,
// takes the exclusion back. The excluded rows are shown greyed through their
// own filter and stay out of the list that Save and the CSV take.
void ResultListTest::excludeIsUndoneAndShownGreyed()
{
    fillReviewFixture();
    m_form->results().setReviewed(1, true);
    select(1); // row 2, checked
    QTest::keyClick(m_form->ListView1, Qt::Key_Delete);
    QCOMPARE(shownCodes(), (QStringList{"1", "3", "4", "5", "6"}));
    QCOMPARE(m_form->results().counts().excluded, std::size_t(1));
    QVERIFY(m_form->UndoAction->isEnabled());
    // Undo goes through its key, sent to the list as a user would do it, not through the action.
    QTest::keyClick(m_form->ListView1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(shownCodes(), (QStringList{"1", "2", "3", "4", "5", "6"}));
    QCOMPARE(m_form->selectedRow(), 1); // the row that came back, selected
    QVERIFY(m_form->results().reviewed(1)); // with its mark
    // There was one exclusion, and it has been taken back, so nothing is left to undo.
    QVERIFY(!m_form->UndoAction->isEnabled());

    // The edited row 4 leaves and comes back with its edit.
    select(3);
    m_form->DelAction->trigger();
    QCOMPARE(m_form->results().size(), std::size_t(5));
    m_form->ShowExcludedAction->trigger();
    QCOMPARE(m_form->FilterBox->currentText(), QStringLiteral("除外した行"));
    QCOMPARE(shownCodes(), QStringList{"4"});
    QVERIFY(m_form->resultList()->index(0, 5).data(ResultListModel::ExcludedRole).toBool());
    // Under this filter the total is the number of excluded rows, not the five still in the list.
    QCOMPARE(m_form->shownText(), QStringLiteral("1 件中 1 件を表示"));
    select(0);
    QVERIFY(!m_form->EditAction->isEnabled()); // an excluded row is not edited
    // The same action now does the opposite, so its caption has to say so. Back under all rows it
    // reads as before.
    QCOMPARE(m_form->DelAction->text(), QStringLiteral("除外の取り消し(&D)"));
    bool dialogShown = false;
    // Enter normally opens the edit dialog. The watcher would see and close it, and the wait below
    // outlasts the watcher's 200 ms.
    onNextModal([&](QWidget *w) { dialogShown = true; w->close(); }, nullptr, 200);
    QTest::keyClick(m_form->ListView1, Qt::Key_Return);
    QTest::qWait(300);
    QVERIFY(!dialogShown);
    QTest::keyClick(m_form->ListView1, Qt::Key_Delete);
    QCOMPARE(shownCodes(), QStringList{});
    QCOMPARE(m_form->emptyListNote(), QStringLiteral("除外した行はありません"));
    m_form->ShowAllAction->trigger();
    QCOMPARE(m_form->DelAction->text(), QStringLiteral("選択データの除外(&D)"));
    QCOMPARE(shownCodes(), (QStringList{"1", "2", "3", "4", "5", "6"}));
    // The row is back at its old index 3 and still counts as edited, so excluding and restoring
    // lost neither its place nor its state.
    QVERIFY(m_form->results().edited(3));
    QCOMPARE(m_form->results().counts().excluded, std::size_t(0));
    QVERIFY(m_boxes->shown.empty());

    // Excluded, it is not in the spreadsheet file (nor in what Save takes).
    select(0);
    m_form->DelAction->trigger();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("一覧.csv"));
    m_form->ShowExcludedAction->trigger();
    // The file is written while the view shows the excluded row alone. It still gets the five rows
    // of the list, so the export follows the list and not the filter.
    QVERIFY(m_form->saveListAsCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count("\r\n"), 6); // the header and five rows
}

// 確認済み: a mark a person puts on a row (Space or the 編集 menu), counted,
// skipped by F8, kept through filters, and taken away by an edit.
void ResultListTest::checkedMarksAreSkippedByF8()
{
    ResultList &list = m_form->results();
    // Code 2 needs a person for its alternatives, 3 and 4 for their reason; 1 and 5 are routine.
    // List index and code differ by one throughout.
    for (int code = 1; code <= 5; ++code) // 2 alternatives, 3 and 4 to check
        list.append(makeRow(code, code == 3 || code == 4 ? 1 : -1,
                            code == 2 ? std::vector<std::string>{alt("a", "", ""), alt("b", "", "")}
                                      : std::vector<std::string>{}));
    select(2); // row 3
    QTest::keyClick(m_form->ListView1, Qt::Key_Space);
    QVERIFY(list.reviewed(2));
    QVERIFY(m_form->ReviewedAction->isChecked());
    QVERIFY(m_form->Edit1->actions().contains(m_form->ReviewedAction));
    QVERIFY(m_form->countsText().endsWith(QStringLiteral("・確認済み 1 件")));
    QTRY_COMPARE(m_form->StatusBar1->findChild<QLabel *>("CountsPanel")->text(), m_form->countsText());
    QVERIFY(m_form->resultList()->index(2, 0).data(ResultListModel::ReviewedRole).toBool());

    // Names the selected row by its code, or gives -1 when nothing is selected, so the jumps can
    // be compared as a plain list of codes.
    const auto selectedCode = [this] {
        return m_form->selectedRow() < 0 ? -1 : static_cast<int>(m_form->results().at(m_form->selectedRow()).custCode);
    };
    QList<int> forward;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(m_form->ListView1, Qt::Key_F8);
        forward << selectedCode();
    }
    // Starting on the marked row 3, F8 goes to 4, wraps around to 2 and from there to 4 again,
    // passing over 3 because it has been checked.
    QCOMPARE(forward, (QList<int>{4, 2, 4}));

    // Through a filter and a search the mark stays; an edit takes it away.
    m_form->ShowCheckAction->trigger();
    m_form->SearchBox->setText(QStringLiteral("山田"));
    QCOMPARE(shownCodes(), (QStringList{"3", "4"}));
    QVERIFY(m_form->resultList()->index(0, 0).data(ResultListModel::ReviewedRole).toBool());
    // The last F8 stopped on row 4, and the filter and the search both still show it, so it is the
    // row that gets marked.
    m_form->ReviewedAction->trigger(); // row 4 is selected
    QCOMPARE(list.counts().reviewed, std::size_t(2));
    onNextModal([](QWidget *w) {
        auto *form = qobject_cast<TEditAddressForm *>(w);
        QVERIFY(form);
        form->ComboBox1->setEditText(QStringLiteral("手で直した住所"));
        form->Button1->click();
    });
    QTest::keyClick(m_form->ListView1, Qt::Key_Return); // Enter edits, as a double click does
    QCOMPARE(newLine(*m_form, 3, 0), QStringLiteral("手で直した住所"));
    QVERIFY(!list.reviewed(3));
    QVERIFY(!m_form->ReviewedAction->isChecked());
    // The edit took away the mark of row 4; the one on row 3 must remain.
    QCOMPARE(list.counts().reviewed, std::size_t(1));
}

// The status bar says how many rows of how many are shown; an empty result
// says which filter and which search left nothing.
void ResultListTest::shownCountAndWhyNothingIsShown()
{
    // An empty list with no filter is the state before any run, and the form says nothing about
    // it.
    QCOMPARE(m_form->shownText(), QString());
    QCOMPARE(m_form->emptyListNote(), QString());
    fillReviewFixture();
    QCOMPARE(m_form->shownText(), QStringLiteral("6 件中 6 件を表示"));
    m_form->ShowCheckAction->trigger();
    QCOMPARE(m_form->shownText(), QStringLiteral("6 件中 1 件を表示"));
    QTRY_COMPARE(m_form->StatusBar1->findChild<QLabel *>("ShownPanel")->text(), m_form->shownText());
    auto *note = m_form->ListView1->findChild<QLabel *>("EmptyNote");
    QVERIFY(note);
    QVERIFY(note->isHidden());

    // The one row to check is of 愛知県, so the search leaves nothing, and the note has to name the
    // filter as well as the search text.
    m_form->SearchBox->setText(QStringLiteral("岐阜"));
    QCOMPARE(m_form->shownText(), QStringLiteral("6 件中 0 件を表示"));
    const QString why = m_form->emptyListNote();
    QVERIFY2(why.contains(QStringLiteral("「要確認の行」のうち「岐阜」を含む行はありません")), qPrintable(why));
    QTRY_VERIFY(note->isVisible());
    QCOMPARE(note->text(), why);
    m_form->ShowAllAction->trigger(); // the search stays: row 3 is of 岐阜県
    QCOMPARE(shownCodes(), QStringList{"3"});
    QTRY_VERIFY(note->isHidden());
    m_form->SearchBox->setText(QStringLiteral("無い住所"));
    // With all rows as the filter, the search alone is to blame and is the only thing named.
    QCOMPARE(m_form->emptyListNote(), QStringLiteral("「無い住所」を含む行はありません"));
    m_form->SearchBox->clear();
    m_form->ShowAlternativesAction->trigger();
    select(0);
    // Row 1 is the one with alternatives. Once it is excluded the filter is empty with no search
    // set, and the note names the filter alone.
    m_form->DelAction->trigger();
    QCOMPARE(m_form->emptyListNote(), QStringLiteral("「候補のある行」に当たる行はありません"));
}

// A header click sorts by its column, the next one the other way, the third
// puts the list's order back; the selection and a person's marks stay.
void ResultListTest::headerClicksSortAndMarksSurvive()
{
    ResultList &list = m_form->results();
    const char *names[] = {"う", "あ", "い"};
    int code = 5;
    for (const char *name : names) {
        AddressChange r = makeRow(code, -1);
        r.name = ToCp932(name);
        // Gives K95, K93 and K91 for 5, 7 and 9. The list order is 5, 7, 9, by name it is 7, 9, 5
        // and by customer code 9, 7, 5, so no order can be mistaken for another.
        r.code = "K" + std::to_string(100 - code);
        list.append(r);
        code += 2; // 5 う K95, 7 あ K93, 9 い K91
    }
    list.setReviewed(1, true);
    select(1);
    QHeaderView *header = m_form->ListView1->horizontalHeader();
    const auto click = [&](int column) {
        // Aims a little inside the section, away from its left edge, where a press would start a
        // resize. The position is taken anew at each click and is that of the section on the
        // screen.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, 5));
    };
    const auto names_ = [this] {
        QStringList out;
        for (int row = 0; row < m_form->resultList()->rowCount(); ++row)
            out << m_form->resultList()->index(row, ResultListModel::NameColumn).data().toString();
        return out;
    };
    click(ResultListModel::NameColumn);
    QCOMPARE(names_(), (QStringList{"あ", "い", "う"}));
    QCOMPARE(header->sortIndicatorSection(), int(ResultListModel::NameColumn));
    // The selection stays with the record: its index in the list is still 1, while its row in the
    // view has become 0.
    QCOMPARE(m_form->selectedRow(), 1); // still row 7
    QCOMPARE(m_form->ListView1->selectionModel()->selectedRows().at(0).row(), 0);
    click(ResultListModel::NameColumn);
    QCOMPARE(names_(), (QStringList{"う", "い", "あ"}));
    click(ResultListModel::NameColumn);
    QCOMPARE(names_(), (QStringList{"う", "あ", "い"}));
    click(ResultListModel::CustomerCodeColumn);
    QCOMPARE(shownCodes(), (QStringList{"9", "7", "5"}));

    // Sorted, the view's rows still edit, mark and exclude the list's own.
    select(0); // row 9
    QTest::keyClick(m_form->ListView1, Qt::Key_Space);
    QVERIFY(list.reviewed(2));
    QVERIFY(list.reviewed(1));
    select(2); // row 5
    m_form->DelAction->trigger();
    QCOMPARE(shownCodes(), (QStringList{"9", "7"}));
    m_form->UndoAction->trigger();
    QCOMPARE(list.size(), std::size_t(3));
    QCOMPARE(shownCodes().size(), 3);
    // Undo selects the row that came back, also when a sort puts it elsewhere in the view.
    QCOMPARE(m_form->results().at(m_form->selectedRow()).custCode, 5);
    list.clear();
    QCOMPARE(header->sortIndicatorSection(), -1); // a new list in the run's order
}

void ResultListTest::keysOfOfficePrograms()
{
    QCOMPARE(m_form->LoadAction->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(m_form->SaveAction->shortcut(), QKeySequence(QKeySequence::Save));
    QCOMPARE(m_form->DelAction->shortcut(), QKeySequence(Qt::Key_Delete));
    int opened = 0, saved = 0;
    // The first function is run by Open and the third by Save; the rest stay empty as the test
    // does not reach them.
    m_form->setWork({[&] { ++opened; }, {}, [&] { ++saved; }, {}, {}, {}});
    m_form->results().append(makeRow(1, -1));
    // A disabled action ignores its shortcut, so Save has to be on for Ctrl+S to count.
    m_form->setActionEnabled(WindowAction::Save, true);
    QTest::keyClick(m_form->ListView1, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(m_form->ListView1, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(saved, 1);
    QCOMPARE(opened, 1);
    // In the search box Delete and Space are the box's own.
    m_form->SearchBox->setFocus();
    m_form->SearchBox->setText(QStringLiteral("山田"));
    select(0);
    // Selecting a row may move the focus, so it is put back in the search box before the keys are
    // sent.
    m_form->SearchBox->setFocus();
    m_form->SearchBox->setCursorPosition(0);
    QTest::keyClick(m_form->SearchBox, Qt::Key_Delete);
    QTest::keyClick(m_form->SearchBox, Qt::Key_Space);
    // Delete at position 0 removes 山, then Space types a blank in its place. The row is neither
    // excluded nor marked, so the list's shortcuts did not catch the keys.
    QCOMPARE(m_form->SearchBox->text(), QStringLiteral(" 田"));
    QCOMPARE(m_form->results().size(), std::size_t(1));
    QVERIFY(!m_form->results().reviewed(0));
    // The functions hold references to the counters of this test, and the form outlives them until
    // cleanup(), so they are taken out before the counters go.
    m_form->setWork({});
}

// 印刷: the list as shown (the filter's 100 rows of 200, sorted the other
// way) into a PDF where no printer is set up; every page names the master's
// file, how many rows are shown and the counts, and the pages together hold
// exactly the shown rows in the shown order.
void ResultListTest::printsTheShownListToPdf()
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    QVERIFY2(!pdftotext.isEmpty(), "pdftotext (poppler-utils) is needed");
    ResultList &list = m_form->results();
    for (int code = 1; code <= 200; ++code) {
        // Odd codes are to be checked, which makes 100 of the 200 rows.
        AddressChange r = makeRow(code, code % 2 ? 1 : -1);
        // The number in the name is padded to three digits, so the pattern below finds it in the
        // printed text. It is plain ASCII and needs no conversion to CP932.
        r.name = ToCp932("客") + QStringLiteral("%1").arg(code, 3, 10, QLatin1Char('0')).toStdString();
        list.append(r);
    }
    m_form->setDataFileName(QStringLiteral("/srv/torvi/data/Kokm.btr"));
    m_form->ShowCheckAction->trigger();
    m_form->sortByColumn(ResultListModel::CodeColumn);
    m_form->sortByColumn(ResultListModel::CodeColumn); // descending
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("一覧.pdf"));
    m_form->setPdfPathChooser([&](QWidget *) { return path; });
    m_form->PrintAction->trigger();
    QVERIFY(QFile::exists(path));
    QVERIFY(m_form->logText().contains(QStringLiteral("一覧を PDF に印刷しました")));

    const auto pageText = [&](int page) {
        QProcess p;
        // Extracts one page as text: -f and -l name the same page, and the final "-" sends the
        // result to standard output instead of a file.
        p.start(pdftotext, {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                            QStringLiteral("-layout"), path, QStringLiteral("-")});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    QList<int> printed;
    int pages = 0;
    // A page past the end gives no text and stops the loop, which is how the number of pages is
    // found. The limit of 20 keeps a broken file from running on.
    for (int page = 1; page <= 20; ++page) {
        const QString text = pageText(page);
        if (text.trimmed().isEmpty())
            break;
        pages = page;
        QVERIFY2(text.contains(QStringLiteral("Kokm.btr")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("200 件中 100 件を表示")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("要確認 100 件")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("%1 / ").arg(page)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("新 住所１")));
        const QRegularExpression name(QStringLiteral("客(\\d{3})"));
        for (auto it = name.globalMatch(text); it.hasNext();)
            printed << it.next().captured(1).toInt();
    }
    QVERIFY2(pages >= 2, "the fixture fills more than one page");
    QList<int> shown;
    // The odd codes from 199 down to 1, the falling order of the rows to check.
    for (int code = 199; code >= 1; code -= 2)
        shown << code;
    // Comparing the whole sequence catches a row lost or printed twice at a page break as well as
    // a wrong order.
    QCOMPARE(printed, shown);
}

// The records the run left for their ambiguous town name are rows to look
// at too: listed under their own filter with their reason, never edited,
// excluded or written.
void ResultListTest::leftRowsHaveTheirOwnFilter()
{
    fillReviewFixture();
    AddressChange left = makeRow(41, 1);
    left.name = ToCp932("田中");
    // A record that was left has not been converted, so its new lines are its old ones.
    left.newLines = left.oldLines;
    left.code = "A";
    // Left rows are handed over apart from the results. They are not part of size(), which stays
    // at 6 below, and have a count of their own.
    m_form->results().setLeftRows({left});
    m_form->ShowLeftAction->trigger();
    QCOMPARE(m_form->FilterBox->currentText(), QStringLiteral("町名があいまいで残した行"));
    QCOMPARE(shownCodes(), QStringList{"41"});
    QCOMPARE(m_form->shownText(), QStringLiteral("1 件中 1 件を表示"));
    const QAbstractItemModel *model = m_form->resultList();
    QCOMPARE(model->index(0, ResultListModel::ReasonColumn).data().toString(), ResultListModel::leftReasonText());
    QCOMPARE(model->index(0, ResultListModel::CustomerCodeColumn).data().toString(), QStringLiteral("A"));
    select(0);
    QVERIFY(!m_form->EditAction->isEnabled());
    QVERIFY(!m_form->DelAction->isEnabled());
    QVERIFY(!m_form->ReviewedAction->isEnabled());
    QTest::keyClick(m_form->ListView1, Qt::Key_Delete);
    QCOMPARE(m_form->results().size(), std::size_t(6));
    QCOMPARE(m_form->results().leftCount(), std::size_t(1));
    // The left row is called 田中, so this search hides it, although 山田 is the name on all six rows
    // of the ordinary list.
    m_form->SearchBox->setText(QStringLiteral("山田"));
    QCOMPARE(m_form->emptyListNote(), QStringLiteral("「町名があいまいで残した行」のうち「山田」を含む行はありません。\n"
                                                     "表示を「すべての行」にするか、検索の文字を消すと行が出ます"));
    m_form->SearchBox->clear();
    // Clearing the list drops the left rows too. The search is empty by now, and the note says
    // that there are none instead of blaming a filter.
    m_form->results().clear();
    QCOMPARE(m_form->emptyListNote(), QStringLiteral("町名があいまいで残した行はありません"));
}

void ResultListTest::customerCodeAndReasonColumns_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("reason");
    QTest::newRow("alternatives") << 0 << "候補が複数";
    QTest::newRow("converted without the county") << 1 << "郡名なしで変換";
    QTest::newRow("routine") << 2 << "";
    QTest::newRow("edited") << 3 << "編集済み";
    QTest::newRow("wrapped where it breaks well") << 4 << "";
    QTest::newRow("too long") << 5 << "欄に収まらない";
}

void ResultListTest::customerCodeAndReasonColumns()
{
    QFETCH(int, row);
    QFETCH(QString, reason);
    fillReviewFixture();
    const QAbstractItemModel *model = m_form->resultList();
    // The rows are those of fillReviewFixture(), by list index. A row that was wrapped at a good
    // place needs no look and has no reason, just like a routine one.
    QCOMPARE(model->index(row, ResultListModel::ReasonColumn).data().toString(), reason);
    QCOMPARE(model->index(row, ResultListModel::CustomerCodeColumn).data().toString(), QString());
    // The reason of a row whose area today's list does not know, and of a row cut mid-name.
    AddressChange unknown = makeRow(7, -1);
    unknown.reasons.set(CheckReason::UnknownArea);
    unknown.code = ToCp932("Ｋ０７");
    // Called directly with its arguments, so no list has to be built in which all of this is true
    // at once. The parts come in a fixed order, joined by "・": replaced by an edit, then the row's
    // own reason, then how it fits.
    QCOMPARE(ResultListModel::reasonText(unknown, LineFit::WrappedToCheck, false, true),
             QStringLiteral("編集で置き換え・町域が郵便番号データにない・途中で切断"));
    m_form->results().append(unknown);
    QCOMPARE(model->index(6, ResultListModel::CustomerCodeColumn).data().toString(), QStringLiteral("Ｋ０７"));
}

// Supplies main() with an application object and runs the slots. The .moc file has to be included
// here because a class with Q_OBJECT is declared in a .cpp file; the member functions defined
// after it belong to the same class.
QTEST_MAIN(ResultListTest)
#include "result_list_test.moc"

// Six rows of two mergers: 1 alternatives, 2 to check, 3 of another
// prefecture, 4 edited by the user, 5 wrapped to fit, 6 too long to fit.
void ResultListTest::fillReviewFixture()
{
    ResultList &list = m_form->results();
    // 30 bytes a line, or 15 double-byte characters. The lengths of rows 4, 5 and 6 are chosen
    // around this number, so changing it changes what they stand for.
    list.setLineWidths({30, 30, 30});
    // Adds the prefecture and the new city, which the prefecture and merger menus list. makeRow
    // alone leaves them empty.
    const auto row = [](int code, int image, std::vector<std::string> alternatives = {}) {
        AddressChange r = makeRow(code, image, alternatives);
        r.prefecture = ToCp932("愛知県");
        r.newCity = ToCp932("豊田市");
        return r;
    };
    list.append(row(1, 0, {alt("愛知県豊田市稲武町", "大字黒田１", ""), alt("愛知県豊田市", "稲武町", "")}));
    list.append(row(2, 1));
    AddressChange other = row(3, -1);
    other.prefecture = ToCp932("岐阜県");
    other.newCity = ToCp932("高山市");
    other.date = "2005/02/01";
    // With an old place given, the merger entry reads old → new; the other rows have none and show
    // the new city alone.
    other.oldPlace = ToCp932("大野郡丹生川村");
    other.newLines = {ToCp932("岐阜県高山市丹生川町"), "", ""};
    list.append(other);
    list.append(row(4, -1));
    // The edit goes by list index, so the row has to be appended first. Its line is 14 double-byte
    // characters, 28 bytes, and fits, so the row counts as edited and not as wrapped.
    list.edit(3, {ToCp932("愛知県豊田市稲武町大字黒田２"), "", ""});
    AddressChange wrapped = row(5, -1);
    // 17 double-byte characters are 34 bytes, more than the 30 of one line, but the two empty
    // lines below take the rest.
    wrapped.newLines = {ToCp932("愛知県北設楽郡設楽町津具大字小松１"), "", ""};
    list.append(wrapped);
    AddressChange tooLong = row(6, -1);
    const std::string long30 = ToCp932("あいうえおかきくけこさしすせそ");
    tooLong.newLines = {long30 + "x", long30, long30};
    list.append(tooLong);
}

QStringList ResultListTest::shownCodes() const
{
    QStringList codes;
    // Reads column 0 of the model behind the view, so the result reflects filter, search and sort,
    // in the order shown.
    for (int row = 0; row < m_form->resultList()->rowCount(); ++row)
        codes << m_form->resultList()->index(row, 0).data().toString();
    return codes;
}

void ResultListTest::filterKinds_data()
{
    QTest::addColumn<QString>("action"); // a 表示 menu entry, or "menu:" and the entry of a submenu
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("all") << "ShowAllAction" << QStringList{"1", "2", "3", "4", "5", "6"};
    QTest::newRow("alternatives") << "ShowAlternativesAction" << QStringList{"1"};
    QTest::newRow("to check") << "ShowCheckAction" << QStringList{"2"};
    QTest::newRow("changed by the user") << "ShowChangedAction" << QStringList{"4"};
    QTest::newRow("wrapped or not fitting") << "ShowFitAction" << QStringList{"5", "6"};
    QTest::newRow("one prefecture") << "PrefectureMenu:都道府県: 岐阜県 (1 件)" << QStringList{"3"};
    // The five rows that share date, prefecture and new city. The count is part of the caption, so
    // changing the fixture means changing these texts too.
    QTest::newRow("one merger") << "MergerMenu:合併: 2005/04/01 愛知県豊田市 (5 件)" << QStringList{"1", "2", "4", "5", "6"};
    QTest::newRow("one merger, old → new") << "MergerMenu:合併: 2005/02/01 岐阜県 大野郡丹生川村 → 高山市 (1 件)"
                                           << QStringList{"3"};
}

void ResultListTest::filterKinds()
{
    QFETCH(QString, action);
    QFETCH(QStringList, codes);
    fillReviewFixture();
    // Starting from another filter makes the "all" case meaningful; from a fresh form it would
    // pass even if its action did nothing.
    m_form->ShowCheckAction->trigger(); // from another filter than all
    if (action.contains(':')) {
        auto *menu = m_form->findChild<QMenu *>(action.section(':', 0, 0));
        QVERIFY(menu);
        // The entries are looked up after this signal, which tells the form that the menu is about
        // to open, so the test need not really show it.
        emit menu->aboutToShow();
        // The caption has a colon of its own. Taking everything from the first colon on gives
        // "都道府県: 岐阜県 (1 件)" whole, while the menu's name is the part before it.
        const QString caption = action.section(':', 1);
        QAction *entry = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == caption)
                entry = a;
        QVERIFY2(entry, qPrintable(caption));
        entry->trigger();
        QCOMPARE(m_form->FilterBox->currentText(), caption); // the box says what is shown
    } else {
        auto *a = m_form->findChild<QAction *>(action);
        QVERIFY(a);
        a->trigger();
        QVERIFY(a->isChecked());
    }
    QCOMPARE(shownCodes(), codes);
    // The counts are those of the whole list, whatever is shown.
    QCOMPARE(m_form->countsText(),
             QStringLiteral("候補あり 1 件・要確認 1 件・変更 1 件・除外 0 件・折り返し 1 件・欄に収まらない 1 件"));
    QTRY_COMPARE(m_form->StatusBar1->findChild<QLabel *>("CountsPanel")->text(), m_form->countsText());
}

void ResultListTest::filterKeepsTheSelectionAndTheWholeList()
{
    fillReviewFixture();
    select(1); // row 2, to check
    m_form->ShowAlternativesAction->trigger();
    // A selection on a hidden row would let Delete or an edit change something the user cannot
    // see.
    QCOMPARE(m_form->selectedRow(), -1); // hidden: no longer selected
    select(0);                           // row 1, alternatives
    QCOMPARE(m_form->selectedRow(), 0);
    QCOMPARE(m_form->PopupMenu1->actions().size(), 5); // its two alternatives
    m_form->ShowAllAction->trigger();
    QCOMPARE(m_form->selectedRow(), 0); // still shown: still selected
    QCOMPARE(m_form->ListView1->selectionModel()->selectedRows().at(0).row(), 0);

    // Edits and exclusions under a filter reach the list's own rows.
    m_form->ShowFitAction->trigger();
    // The view shows rows 5 and 6 here, so view row 1 is index 5 of the list.
    select(1); // row 6
    m_form->DelAction->trigger();
    QCOMPARE(shownCodes(), QStringList{"5"});
    m_form->ShowAllAction->trigger();
    QCOMPARE(shownCodes(), (QStringList{"1", "2", "3", "4", "5"}));

    // The spreadsheet file takes every row, whatever is shown.
    m_form->ShowCheckAction->trigger();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("一覧.csv"));
    QVERIFY(m_form->saveListAsCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Row 1 has two alternatives, with a bare line feed between them inside its field. Counting CR
    // LF pairs counts the records; counting line feeds would give 7.
    QCOMPARE(file.readAll().count("\r\n"), 6); // the header and five rows
}

void ResultListTest::jumpOrder()
{
    ResultList &list = m_form->results();
    list.setLineWidths({30, 30, 30});
    const std::string long30 = ToCp932("あいうえおかきくけこさしすせそ");
    for (int code = 1; code <= 7; ++code) {
        // 2 alternatives, 4 to check, 6 too long; 1, 3, 5, 7 routine
        AddressChange r = makeRow(code, code == 4 ? 1 : -1,
                                  code == 2 ? std::vector<std::string>{alt("a", "", ""), alt("b", "", "")}
                                            : std::vector<std::string>{});
        // 31 bytes in the first line and 30 in each of the others: too long for the three lines
        // together, so the row needs a person although it has neither alternatives nor a reason.
        if (code == 6)
            r.newLines = {long30 + "x", long30, long30};
        list.append(r);
    }
    const auto selectedCode = [this] {
        return m_form->selectedRow() < 0 ? -1 : static_cast<int>(m_form->results().at(m_form->selectedRow()).custCode);
    };
    QList<int> forward;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(m_form->ListView1, Qt::Key_F8);
        forward << selectedCode();
    }
    QCOMPARE(forward, (QList<int>{2, 4, 6, 2})); // from no selection on, wrapping around
    QList<int> back;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(m_form->ListView1, Qt::Key_F8, Qt::ShiftModifier);
        back << selectedCode();
    }
    // Going back from row 2 wraps to the end: 6, then 4, then 2.
    QCOMPARE(back, (QList<int>{6, 4, 2}));
    QVERIFY(m_boxes->shown.empty()); // nothing opens
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // From a routine row on; and only among the rows shown.
    select(4); // row 5
    QTest::keyClick(m_form->ListView1, Qt::Key_F8);
    QCOMPARE(selectedCode(), 6);
    m_form->ShowCheckAction->trigger();
    QVERIFY(m_form->selectNextRowNeedingAPerson(true));
    // Row 4 is the one row shown. The second call comes round to the same row and still reports
    // success.
    QCOMPARE(selectedCode(), 4);
    QVERIFY(m_form->selectNextRowNeedingAPerson(true));
    QCOMPARE(selectedCode(), 4);
    m_form->ShowChangedAction->trigger(); // no row: nothing to jump to
    // False tells the caller that no shown row needs a person.
    QVERIFY(!m_form->selectNextRowNeedingAPerson(false));
}

void ResultListTest::searchIsCp932Safe_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("codes");
    // Row 1's name is ヵ and a backslash (83 95 5C): 95 5C is 表 read from a
    // trail byte. Row 2 says 表示, row 3 ソフト (83 5C: a trail byte 5C).
    QTest::newRow("表 only where it is a character") << "表" << QStringList{"2"};
    QTest::newRow("a backslash never inside 表 or ソ") << "\\" << QStringList{"1"};
    QTest::newRow("ソ") << "ソ" << QStringList{"3"};
    // 稲武町 is in both the old and the new lines that makeRow gives each row; the next two cases use
    // a word found on one side alone.
    QTest::newRow("old or new lines") << "稲武町" << QStringList{"1", "2", "3", "1234"};
    QTest::newRow("only the new lines hold it") << "豊田市" << QStringList{"1", "2", "3", "1234"};
    QTest::newRow("only the old lines hold it") << "北設楽郡" << QStringList{"1", "2", "3", "1234"};
    QTest::newRow("the row number") << "1234" << QStringList{"1234"};
    // The number has to match as a whole. Otherwise a search for 1 or 2 would bring up many
    // unrelated rows of a long list.
    QTest::newRow("a part of a row number is no match") << "123" << QStringList{};
    QTest::newRow("empty: every row") << "" << QStringList{"1", "2", "3", "1234"};
}

void ResultListTest::searchIsCp932Safe()
{
    QFETCH(QString, search);
    QFETCH(QStringList, codes);
    ResultList &list = m_form->results();
    AddressChange one = makeRow(1, -1);
    // Written as bytes, because the case depends on exactly this sequence and not on how an
    // encoder would write the name.
    one.name = "\x83\x95\x5C";
    list.append(one);
    AddressChange two = makeRow(2, -1);
    two.name = ToCp932("表示 太郎");
    list.append(two);
    AddressChange three = makeRow(3, -1);
    three.name = ToCp932("ソフト商会");
    list.append(three);
    list.append(makeRow(1234, -1));

    m_form->SearchBox->setText(search); // as typed: the list follows at once
    QCOMPARE(shownCodes(), codes);
    // The search changes what is shown and takes nothing out of the list.
    QCOMPARE(list.size(), std::size_t(4));
    // The search narrows the filter's rows.
    m_form->ShowCheckAction->trigger();
    QCOMPARE(m_form->SearchBox->text(), search);
    // None of the four rows is to be checked, so this filter shows nothing, even for a text that
    // they contain. The search text stays in the box and applies again under all rows.
    QCOMPARE(shownCodes(), QStringList{});
    m_form->ShowAllAction->trigger();
    QCOMPARE(shownCodes(), codes);
}
