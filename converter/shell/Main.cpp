/*
 * Runs the main window: commands, menus, the result list, the progress log and the window's saved
 * layout. Commands for the long work go through the callbacks in m_work, while changes to rows go
 * straight to the ResultList. That list reports back through the resultRow methods, which adjust
 * the selection, pass the change to the model and post a refresh of the counts. m_selectedRow
 * holds the list's index of the selected row, not its place in a sorted or filtered view, and -1
 * means none. The enabled state of LoadAction serves throughout as the sign that no work runs.
 */
#include "Main.h"

#include "AboutInfo.h"
#include "EditAddress.h"
#include "help_window.h"
#include "print_list.h"
#include "menu_entries.h"
#include "desktop.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"
#include "result_list_delegate.h"
#include "result_list_model.h"
#include "splash.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"
#include "converter/engine/result_csv.h"
#include "converter/productdata/data_folder_choice.h"

#include <cstdio>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <array>

namespace mirvel::shell {
namespace {

// Positions in ImageList2.
enum Image {
    OpenImage = 0,
    SaveImage = 1,
    ConvertImage = 2,
    AbortImage = 3,
    EditImage = 4,
    DelImage = 5,
};

// Entries of PopupMenu1 from this index on belong to the selected row and are deleted with its
// selection. A new permanent entry must go before them and raise this number.
constexpr int kFixedPopupEntries = 3; // E1, D1, N1
constexpr int kRowHeight = 17;
constexpr int kLogHeight = 42;

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent)
    , m_programDir(ProgramDirectory())
{
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral("ピルカーナ"));
    resize(743, 596);

    // The order must match the Image values, which index this list: "convert" is third and is read
    // as ImageList2[ConvertImage], index 2.
    for (const char *file : {"open", "save", "convert", "abort", "edit", "delete"})
        ImageList2.emplace_back(QStringLiteral(":/mirvel/%1.png").arg(QLatin1String(file)));
    ImageList1 = QPixmap(QStringLiteral(":/mirvel/triangle.png"));

    // The order of these calls matters: actions take their icons from ImageList2, menus hold the
    // actions, setProgramDirectory shows or hides U1, and the tool bars put the finished menus on
    // buttons.
    createActions();
    createMenus();
    setProgramDirectory(m_programDir);
    createToolBars();
    createResultList();

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // The log is rewritten once per record during long work: no undo history,
    // no wrapping, so that replacing the last line stays a small edit.
    Memo1->setUndoRedoEnabled(false);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setMinimumHeight(24);

    Splitter1 = new QSplitter(Qt::Vertical);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(ListView1);
    Splitter1->addWidget(Memo1);
    // Extra height of a taller window goes to the list, while the log keeps the height the user
    // gave it.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({height(), kLogHeight});
    setCentralWidget(Splitter1);
    ListView1->setFocus();

    StatusBar1 = new QStatusBar;
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(true);
    m_statusPanel = new QLabel;
    m_statusPanel->setObjectName("StatusPanel");
    m_statusPanel->setFixedWidth(50);
    StatusBar1->addWidget(m_statusPanel);
    m_shownPanel = new QLabel;
    m_shownPanel->setObjectName("ShownPanel");
    StatusBar1->addWidget(m_shownPanel);
    m_countsPanel = new QLabel;
    m_countsPanel->setObjectName("CountsPanel");
    StatusBar1->addWidget(m_countsPanel, 1);
    setStatusBar(StatusBar1);
    m_countsPanel->setText(fromCp932(CountsText(m_results->counts())));
}

TMainForm::~TMainForm()
{
    // FormDestroy may have been called before; its m_destroyed flag makes this second call do
    // nothing.
    FormDestroy();
}

void TMainForm::createActions()
{
    LoadAction = MakeAction(this, "LoadAction", QStringLiteral("開く(&O)..."),
                            QStringLiteral("オリジナルデータの選択とコンバートの設定"), ImageList2[OpenImage]);
    ConvertAction = MakeAction(this, "ConvertAction", QStringLiteral("コンバート開始(&C)"),
                               QStringLiteral("コンバート処理の開始"), ImageList2[ConvertImage]);
    AbortAction = MakeAction(this, "AbortAction", QStringLiteral("コンバート中止(&A)"),
                             QStringLiteral("コンバート処理の中止"), ImageList2[AbortImage]);
    SaveAction = MakeAction(this, "SaveAction", QStringLiteral("上書き保存(&S)"),
                            QStringLiteral("オリジナルデータの上書き更新"), ImageList2[SaveImage]);
    EditAction = MakeAction(this, "EditAction", QStringLiteral("選択データの編集(&E)"),
                            QStringLiteral("選択中データの編集"), ImageList2[EditImage]);
    DelAction = MakeAction(this, "DelAction", QStringLiteral("選択データの除外(&D)"),
                           QStringLiteral("選択中データの除外"), ImageList2[DelImage]);
    CsvAction = MakeAction(this, "CsvAction", QStringLiteral("一覧をCSVに保存(&C)..."),
                           QStringLiteral("結果一覧を表計算ソフト用のファイルに保存"));
    PrintAction = MakeAction(this, "PrintAction", QStringLiteral("印刷(&P)..."),
                             QStringLiteral("表示中の一覧を印刷 (プリンターがなければ PDF ファイルに保存)"));
    PrintPreviewAction = MakeAction(this, "PrintPreviewAction", QStringLiteral("印刷プレビュー(&V)..."),
                                    QStringLiteral("表示中の一覧の印刷の見本"));
    PrintAction->setShortcut(QKeySequence::Print);
    addAction(PrintAction);
    ReviewedAction = MakeAction(this, "ReviewedAction", QStringLiteral("確認済み(&K)"),
                                QStringLiteral("選択中の行に確認済みの印を付ける・外す (F8 で飛ばします)"));
    ReviewedAction->setCheckable(true);
    UndoAction = MakeAction(this, "UndoAction", QStringLiteral("除外を元に戻す(&U)"),
                            QStringLiteral("最後に除外した行を一覧に戻す"));
    // These commands need data or running work, so they start disabled. LoadAction is not among
    // them, being the way to get data in the first place.
    for (QAction *a : {ConvertAction, AbortAction, SaveAction, CsvAction, PrintAction, PrintPreviewAction, EditAction, DelAction, ReviewedAction,
                       UndoAction})
        a->setEnabled(false);
    // The keys of office programs. Delete and Space reach a text box first
    // (the search box takes them as its own).
    LoadAction->setShortcut(QKeySequence::Open);
    SaveAction->setShortcut(QKeySequence::Save);
    DelAction->setShortcut(Qt::Key_Delete);
    ReviewedAction->setShortcut(Qt::Key_Space);
    UndoAction->setShortcut(QKeySequence::Undo);
    for (QAction *a : {LoadAction, SaveAction, DelAction, ReviewedAction, UndoAction})
        addAction(a); // the key works while no menu or bar shows the action

    RestoreAction = MakeAction(this, "RestoreAction", QStringLiteral("バックアップから戻す(&R)..."),
                               QStringLiteral("上書き保存の前のバックアップをオリジナルデータに戻す"), {});
    RestoreAction->setEnabled(false);
    // The callback is looked up at the click, not now, because setWork may supply it later.
    connect(RestoreAction, &QAction::triggered, this, [this] {
        if (m_work.restore)
            m_work.restore();
    });

    Exit1 = MakeAction(this, "Exit1", QStringLiteral("終了(&Q)"), {});
    H1 = MakeAction(this, "H1", QStringLiteral("ヘルプを開く(&H)"), {});
    U1 = MakeAction(this, "U1", QStringLiteral("アップデート(&U)..."), {});
    About1 = MakeAction(this, "About1", QStringLiteral("バージョン情報(&A)..."), {});

    connect(LoadAction, &QAction::triggered, this, &TMainForm::Button3Click);
    connect(ConvertAction, &QAction::triggered, this, &TMainForm::Button1Click);
    connect(AbortAction, &QAction::triggered, this, &TMainForm::Button2Click);
    connect(SaveAction, &QAction::triggered, this, &TMainForm::SaveActionExecute);
    connect(CsvAction, &QAction::triggered, this, &TMainForm::CsvActionExecute);
    connect(PrintAction, &QAction::triggered, this, &TMainForm::PrintActionExecute);
    connect(PrintPreviewAction, &QAction::triggered, this, &TMainForm::PrintPreviewActionExecute);
    // No work runs while Open is enabled and the pointer is not busy.
    connect(LoadAction, &QAction::changed, this, &TMainForm::updateCsvAction);
    connect(EditAction, &QAction::triggered, this, &TMainForm::E1Click);
    connect(DelAction, &QAction::triggered, this, &TMainForm::DelActionExecute);
    connect(ReviewedAction, &QAction::triggered, this, &TMainForm::ReviewedActionExecute);
    connect(UndoAction, &QAction::triggered, this, &TMainForm::UndoActionExecute);
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    connect(H1, &QAction::triggered, this, &TMainForm::H1Click);
    connect(U1, &QAction::triggered, this, &TMainForm::U1Click);
    connect(About1, &QAction::triggered, this, &TMainForm::About1Click);
}

void TMainForm::createMenus()
{
    File1 = new QMenu(QStringLiteral("ファイル(&F)"), this);
    File1->setObjectName("File1");
    File1->addAction(LoadAction);
    File1->addAction(RestoreAction);
    File1->addAction(SaveAction);
    File1->addAction(CsvAction);
    File1->addAction(PrintPreviewAction);
    File1->addAction(PrintAction);
    File1->addSeparator();
    File1->addAction(Exit1);

    Edit1 = new QMenu(QStringLiteral("編集(&E)"), this);
    Edit1->setObjectName("Edit1");
    Edit1->addAction(EditAction);
    Edit1->addAction(DelAction);
    Edit1->addAction(UndoAction);
    Edit1->addSeparator();
    Edit1->addAction(ReviewedAction);

    Data1 = new QMenu(QStringLiteral("データ(&D)"), this);
    Data1->setObjectName("Data1");
    Data1->addAction(ConvertAction);
    Data1->addAction(AbortAction);

    createViewMenu();

    Help1 = new QMenu(QStringLiteral("ヘルプ(&H)"), this);
    Help1->setObjectName("Help1");
    Help1->addAction(H1);
    Help1->addSeparator();
    Help1->addAction(U1);
    Help1->addAction(About1);

    // The context menu of the result list. E1 and D1 stand for EditAction and
    // DelAction there, so that E1 alone can be drawn bold as the default.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // Makes a menu entry follow an action: text, icon, tool tip and enabled state are copied now
    // and on each change, and a click on the entry triggers the action. The font is not copied,
    // which is why E1 can stay bold. The entry is the context of the first connection, so that
    // connection ends with it.
    const auto mirror = [this](QAction *entry, QAction *action) {
        const auto sync = [entry, action] {
            entry->setText(action->text());
            entry->setIcon(action->icon());
            entry->setToolTip(action->toolTip());
            entry->setEnabled(action->isEnabled());
        };
        sync();
        connect(action, &QAction::changed, entry, sync);
        connect(entry, &QAction::triggered, action, &QAction::trigger);
    };
    E1 = new QAction(PopupMenu1);
    E1->setObjectName("E1");
    mirror(E1, EditAction);
    QFont bold = E1->font();
    bold.setBold(true);
    E1->setFont(bold);
    D1 = new QAction(PopupMenu1);
    D1->setObjectName("D1");
    mirror(D1, DelAction);
    PopupMenu1->addAction(E1);
    PopupMenu1->addAction(D1);
    // The third and last fixed entry; the alternatives of the selected row follow below this line.
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName("N1");
    PopupMenu1->setDefaultAction(E1);
}

void TMainForm::createToolBars()
{
    ToolBar2 = new QToolBar(this);
    ToolBar2->setObjectName("ToolBar2");
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar2->setStyleSheet(QStringLiteral("QToolBar#ToolBar2 { border: none; }"
                                           "QToolButton::menu-indicator { image: none; }"));
    // The main window's own context menu lists the toggle actions of its tool bars. Hiding this
    // one keeps the user from switching off the bar that carries the menus.
    ToolBar2->toggleViewAction()->setVisible(false);
    // Turns a menu into a button that opens it at once. The menu's title becomes the button text
    // with its "&" shortcut letter, so the row of buttons works like a menu bar.
    const auto menuButton = [this](QMenu *menu, const char *name) {
        auto *button = new QToolButton(ToolBar2);
        button->setObjectName(name);
        button->setText(menu->title());
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus); // a menu bar, not a stop of the Tab key
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        ToolBar2->addWidget(button);
        return button;
    };
    ToolButton1 = menuButton(File1, "ToolButton1");
    ToolButton2 = menuButton(Edit1, "ToolButton2");
    ToolButton3 = menuButton(Data1, "ToolButton3");
    ToolButton5 = menuButton(View1, "ToolButton5");
    ToolButton4 = menuButton(Help1, "ToolButton4");
    addToolBar(Qt::TopToolBarArea, ToolBar2);
    // Without the break both bars would share one row.
    addToolBarBreak(Qt::TopToolBarArea);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setStyleSheet(QStringLiteral("QToolBar#ToolBar1 { border: 1px solid palette(mid); }"));
    ToolBar1->toggleViewAction()->setVisible(false);
    ToolBar1->addAction(LoadAction);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ConvertAction);
    ToolBar1->addAction(AbortAction);
    ToolBar1->addSeparator();
    ToolBar1->addAction(EditAction);
    ToolBar1->addAction(DelAction);
    ToolBar1->addSeparator();
    ToolBar1->addAction(SaveAction);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    createFilterBar();
}

void TMainForm::createResultList()
{
    // The window observes the list and passes each change on to the model, so it can correct
    // m_selectedRow before the model moves its rows.
    m_results->setObserver(this);
    m_model = new ResultListModel(*m_results, this);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TMainForm::updateCsvAction);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TMainForm::updateCsvAction);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TMainForm::updateCsvAction);
    ListView1 = new QTableView;
    ListView1->setObjectName("ListView1");
    ListView1->setModel(m_model);
    ListView1->setItemDelegate(new ResultListDelegate(ImageList1, ListView1));
    ListView1->setShowGrid(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view's own sorting knows two directions only; sortByColumn handles the header clicks
    // instead, with a third state for the list's order.
    ListView1->setSortingEnabled(false);
    ListView1->setWordWrap(false);
    ListView1->setTabKeyNavigation(false);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *rows = ListView1->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(kRowHeight);
    QHeaderView *columns = ListView1->horizontalHeader();
    // A click sorts by the column, the next the other way, the third puts
    // the list's order back.
    columns->setSectionsClickable(true);
    columns->setSortIndicatorShown(true);
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    connect(columns, &QHeaderView::sectionClicked, this, &TMainForm::sortByColumn);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setStretchLastSection(false);
    for (int c = 0; c < ResultListModel::kColumnCount; ++c)
        ListView1->setColumnWidth(c, ResultListModel::columnWidth(c));
    // The shop's code of the record beside the row's number.
    columns->moveSection(columns->visualIndex(ResultListModel::CustomerCodeColumn), 1);
    // The filter handles Enter and resizing of the list in eventFilter.
    ListView1->installEventFilter(this);
    // UndoAction depends on LoadAction as well as on the excluded rows, so it is judged again
    // whenever LoadAction changes, such as at the start and end of work.
    connect(LoadAction, &QAction::changed, this,
            [this] { UndoAction->setEnabled(m_results->excludedCount() > 0 && LoadAction->isEnabled()); });

    // The note lies over the rows area without a layout, so updateShownCount and eventFilter have
    // to set its geometry.
    m_emptyNote = new QLabel(ListView1->viewport());
    m_emptyNote->setObjectName("EmptyNote");
    m_emptyNote->setAlignment(Qt::AlignCenter);
    m_emptyNote->setWordWrap(true);
    m_emptyNote->hide();
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &TMainForm::scheduleCounts);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TMainForm::scheduleCounts);

    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                // The old row first, then the new one: the menu ends up with
                // exactly the new row's alternatives.
                // Rows are the view's; the selection is kept as the list's index.
                const auto listIndex = [this](int row) {
                    // A range may name a row the model no longer has; it maps to -1 instead of
                    // being looked up. The top row of a range is enough, because the list allows
                    // one selected row at a time.
                    return row < m_model->rowCount() ? static_cast<int>(m_model->listIndex(row)) : -1;
                };
                for (const QItemSelectionRange &range : deselected)
                    if (listIndex(range.top()) == m_selectedRow)
                        ListView1SelectItem(m_selectedRow, false);
                for (const QItemSelectionRange &range : selected)
                    if (listIndex(range.top()) >= 0)
                        ListView1SelectItem(listIndex(range.top()), true);
            });
    connect(ListView1, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // An excluded row is not edited: Delete takes it back first.
        if (index.isValid())
            E1Click();
    });
    // The position arrives relative to the rows area and must become a screen position for the
    // menu.
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });
}

// Shows the splash window and then runs the start-up work, which may report to it. Returns false
// when that work refuses the start; an empty startUp counts as success.
bool TMainForm::FormCreate(const StartUp &startUp)
{
    m_flags.updateRequested = false;
    m_flags.loadingRecords = false;
    m_firstActivation = true;

    SplashForm = new TSplashForm(this);
    SplashForm->show();
    // Lets the splash window paint before the start-up work keeps this thread busy.
    QCoreApplication::processEvents();

    m_flags.analysisStopped = true;
    if (startUp && !startUp(SplashForm))
        return false;

    AbortAction->setEnabled(false);
    ConvertAction->setEnabled(false);
    m_flags.resultsSaved = true;
    return true;
}

// The callbacks may be set in part: each command tests its own before calling it, and an empty one
// makes the command do nothing. An empty closeQuery or close agrees to closing.
void TMainForm::setWork(Work work)
{
    m_work = std::move(work);
}

QAction *TMainForm::action(WindowAction a) const
{
    switch (a) {
    case WindowAction::Load:
        return LoadAction;
    case WindowAction::Convert:
        return ConvertAction;
    case WindowAction::Abort:
        return AbortAction;
    case WindowAction::Save:
        return SaveAction;
    case WindowAction::Edit:
        return EditAction;
    case WindowAction::Del:
        return DelAction;
    }
    // setActionEnabled and isActionEnabled use the result without a check, so a new WindowAction
    // value needs its own case above.
    return nullptr;
}

QString TMainForm::statusText() const
{
    return m_statusPanel->text();
}

QString TMainForm::countsText() const
{
    return fromCp932(CountsText(m_results->counts()));
}

void TMainForm::scheduleCounts()
{
    // A run adds rows one by one: the panel is redrawn once per message run.
    if (m_countsPosted)
        return;
    m_countsPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the texts are built, so a change reported from here on posts a new
            // refresh instead of getting lost.
            m_countsPosted = false;
            m_countsPanel->setText(countsText());
            updateShownCount();
        },
        Qt::QueuedConnection);
}

// The total fits the kind of rows on view: excluded rows count against all excluded ones, left
// rows against all left ones, and every other filter against the whole list. With 120 rows of
// which 15 match, the text is "120 件中 15 件を表示".
QString TMainForm::shownText() const
{
    const ResultKind kind = m_model->filter().kind;
    const std::size_t total = kind == ResultKind::Excluded ? m_results->excludedCount()
                              : kind == ResultKind::Left   ? m_results->leftCount()
                                                           : m_results->size();
    if (total == 0 && m_model->size() == 0)
        return {};
    return QStringLiteral("%1 件中 %2 件を表示").arg(total).arg(m_model->size());
}

QString TMainForm::emptyListNote() const
{
    const ResultFilter &filter = m_model->filter();
    const bool excluded = m_model->showsExcluded();
    // No note while rows are visible, nor before any result exists: an empty list that is not
    // showing side rows is simply a list without data.
    if (m_model->size() > 0 || (!m_model->showsSideRows() && m_results->empty()))
        return {};
    QString kind;
    // Finds the caption of the current filter. Prefecture and merger are compared only for the
    // kinds that use them, since several choices share such a kind and differ in that value alone.
    for (const FilterChoice &choice : filterChoices())
        if (choice.filter.kind == filter.kind && (filter.kind != ResultKind::Prefecture || choice.filter.prefecture == filter.prefecture)
            && (filter.kind != ResultKind::Merger || choice.filter.merger == filter.merger))
            kind = choice.caption;
    // From here the more exact reason comes first: nothing was ever excluded or left, then no row
    // of this kind, then the search text, alone or together with the kind.
    if (excluded && m_results->excludedCount() == 0)
        return QStringLiteral("除外した行はありません");
    if (filter.kind == ResultKind::Left && m_results->leftCount() == 0)
        return QStringLiteral("町名があいまいで残した行はありません");
    if (filter.search.empty())
        return QStringLiteral("「%1」に当たる行はありません").arg(kind);
    const QString search = fromCp932(filter.search);
    if (filter.kind == ResultKind::All)
        return QStringLiteral("「%1」を含む行はありません").arg(search);
    return QStringLiteral("「%1」のうち「%2」を含む行はありません。\n"
                          "表示を「すべての行」にするか、検索の文字を消すと行が出ます")
        .arg(kind, search);
}

void TMainForm::updateShownCount()
{
    m_shownPanel->setText(shownText());
    const QString note = emptyListNote();
    m_emptyNote->setText(note);
    // Set before the note becomes visible, because eventFilter follows the list's size only while
    // the note is shown.
    m_emptyNote->setGeometry(ListView1->viewport()->rect().adjusted(8, 8, -8, -8));
    m_emptyNote->setVisible(!note.isEmpty());
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Enter opens the selected row's edit dialog, as a double click does.
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier
            && m_selectedRow >= 0) {
            // The key is taken even when editing is disabled, so the view does not handle Enter in
            // its own way. Without a selected row, or with a modifier key held, the event goes on
            // to the view.
            if (EditAction->isEnabled())
                E1Click();
            return true;
        }
    }
    if (watched == ListView1 && event->type() == QEvent::Resize && m_emptyNote->isVisible())
        m_emptyNote->setGeometry(ListView1->viewport()->rect().adjusted(8, 8, -8, -8));
    return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::event(QEvent *event)
{
    // This event comes each time the window gets the focus; m_firstActivation makes FormActivate
    // act on the first one only.
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(event);
}

void TMainForm::FormActivate()
{
    if (!m_firstActivation)
        return;
    m_firstActivation = false;
    // The splash window's timer starts when the main window first becomes active, not when the
    // splash appears, so a long start-up does not use up its time.
    if (SplashForm)
        SplashForm->Timer1->start();
}

// ---- the progress log ----

// Long work rewrites the last line once per record, far more often than
// anyone can read it: the newest text waits in m_pendingLastLine and reaches
// the document when messages next run, or before any other log operation.

void TMainForm::appendLine(std::string_view line)
{
    // flushLog writes into whichever line is last. Were the new line added first, the waiting text
    // would overwrite it.
    flushLog();
    Memo1->appendPlainText(fromCp932(line));
}

void TMainForm::replaceLastLine(std::string_view line)
{
    // An empty log has no line to replace, so the text is added at once.
    if (!m_pendingLastLine && Memo1->document()->isEmpty()) {
        Memo1->appendPlainText(fromCp932(line));
        return;
    }
    // Overwrites a text that was still waiting. After a thousand calls without a message run, only
    // the thousandth reaches the document.
    m_pendingLastLine = std::string(line);
    if (!m_flushPosted) {
        // Also shown when the work ends without letting messages run again.
        m_flushPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushPosted = false;
                flushLog();
            },
            Qt::QueuedConnection);
    }
}

void TMainForm::startAnew(std::string_view line)
{
    // The whole text is replaced, so a waiting line would otherwise land on top of the new one.
    m_pendingLastLine.reset();
    Memo1->setPlainText(fromCp932(line));
}

void TMainForm::removeLastLine()
{
    m_pendingLastLine.reset(); // the line it would have replaced goes anyway
    QTextDocument *doc = Memo1->document();
    // Selects from the start of the last line to the end of the text. When there is more than one
    // line the start moves back over the line break, so "A" and "B" leave "A" without an empty
    // line after it. A single line is emptied.
    QTextCursor cursor(doc->lastBlock());
    if (doc->blockCount() > 1)
        cursor.movePosition(QTextCursor::PreviousCharacter); // the line break before it
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// Paints at once without running messages, so no click or key is handled in between.
void TMainForm::repaintLog()
{
    flushLog();
    Memo1->viewport()->repaint();
}

void TMainForm::flushLog()
{
    if (!m_pendingLastLine)
        return;
    // Inserting over a selection replaces it, so only the last block is edited and the rest of a
    // long log is left alone.
    QTextCursor cursor(Memo1->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(fromCp932(*m_pendingLastLine));
    m_pendingLastLine.reset();
}

QString TMainForm::logText()
{
    // Brings a waiting line into the document first, so the caller reads the log as it stands.
    flushLog();
    return Memo1->toPlainText();
}

// Returns early while the last message run is less than m_messageInterval milliseconds ago. An
// interval of 0 or less switches the limit off, and the first call always passes because the clock
// is not yet valid. Callers must expect clicks and other events to be handled inside this call.
void TMainForm::letMessagesRun()
{
    // Long work calls this once per record; running messages and painting
    // that often would cost more than the work itself.
    if (m_messageInterval > 0 && m_messageClock.isValid() && m_messageClock.elapsed() < m_messageInterval)
        return;
    flushLog();
    QCoreApplication::processEvents();
    // Started after the messages have run, so the time they took does not count towards the
    // interval and the work gets its full share.
    m_messageClock.start();
}

// While the program is being terminated no box may wait for a person: the text goes to stderr and
// a fixed answer is returned. A plain notice gets Ok, the question whether to abort gets Yes, and
// anything else gets No.
MessageAnswer TMainForm::showMessage(MessageKind kind, const std::string &text, MessageButtons buttons)
{
    flushLog();
    if (m_terminating) {
        // The question is recognised by its exact CP932 bytes. If its wording changes where it is
        // asked, it must change here too, or it will be answered No.
        static const std::string abortQuestion = ToCp932("中断しますか?");
        std::fprintf(stderr, "mirvel_btr: %s\n", Cp932ToUtf8Lossy(text).c_str());
        if (buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        if (text == abortQuestion)
            return MessageAnswer::Yes;
        return MessageAnswer::No; // the close question's No: close without saving
    }
    return MessageBoxes::current().show(this, kind, fromCp932(text), buttons);
}

void TMainForm::setActionEnabled(WindowAction a, bool enabled)
{
    action(a)->setEnabled(enabled);
}

bool TMainForm::isActionEnabled(WindowAction a) const
{
    return action(a)->isEnabled();
}

void TMainForm::setStatusText(const std::string &text)
{
    m_statusPanel->setText(fromCp932(text));
}

void TMainForm::setBusy(bool busy)
{
    // Override cursors form a stack. Ignoring a repeated state keeps one set for one restore; two
    // sets and one restore would leave the wait cursor on.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    updateCsvAction();
}

// ---- the result list ----

void TMainForm::showResults(ResultList &list)
{
    resultRowsCleared(); // the selection and the menu's alternatives of the old list go
    // resultRowsCleared has run while window and model still held the old list. Now that list is
    // detached before the pointer moves, so its later changes no longer reach this window.
    m_results->setObserver(nullptr);
    m_results = &list;
    list.setObserver(this);
    m_model->setList(list);
    scheduleCounts();
}

void TMainForm::resultListGone()
{
    // Goes back to the window's own list so that m_results does not point at one that is gone.
    // showResults still calls the old list to detach from it, so this notice must arrive while
    // that list is alive.
    showResults(m_ownResults);
}

void TMainForm::resultRowsAdded(std::size_t first, std::size_t count)
{
    m_model->rowsAdded(first, count);
    scheduleCounts();
}

void TMainForm::resultRowChanged(std::size_t index)
{
    m_model->rowChanged(index);
    // While side rows are shown, m_selectedRow counts among those, and an equal number would mean
    // a different row.
    if (static_cast<int>(index) == m_selectedRow && !m_model->showsSideRows())
        updateRowActions(); // its checked mark
    scheduleCounts();
}

void TMainForm::resultRowRemoved(std::size_t index)
{
    const int row = static_cast<int>(index);
    if (m_model->showsSideRows()) {
        // The selection is an excluded row's; resultSideRowsChanged follows.
    } else if (row == m_selectedRow) {
        // Done before the model drops the row: the selection handler translates view rows into
        // list indexes and needs the model as it was.
        ListView1->selectionModel()->clear(); // reports the row as no longer selected
    } else if (m_selectedRow > row) {
        // The view moves its selection along without reporting a change, so the index is corrected
        // here. With row 7 selected, removing row 3 makes it 6.
        --m_selectedRow; // the selection moves up with its row
    }
    m_model->rowRemoved(index);
    scheduleCounts();
}

void TMainForm::resultRowInserted(std::size_t index)
{
    // A row inserted at the selected index pushes the selected one down as well: with 3 selected,
    // an insertion at 3 makes it 4.
    if (!m_model->showsSideRows() && m_selectedRow >= static_cast<int>(index))
        ++m_selectedRow; // the selection moves down with its row
    m_model->rowInserted(index);
    scheduleCounts();
}

void TMainForm::resultSideRowsChanged()
{
    UndoAction->setEnabled(m_results->excludedCount() > 0 && LoadAction->isEnabled());
    // The selection is not restored, since a change among the side rows can shift their numbers
    // and the old one might then name another row.
    if (m_model->showsSideRows())
        resetShownRows([this] { m_model->sideRowsChanged(); }, false);
    scheduleCounts();
}

// Runs a change that rebuilds the shown rows. The selection is cleared first because a model reset
// drops it without a signal, which would leave the alternatives in the menu. With `keep` the same
// list index is selected again afterwards, wherever it now stands.
void TMainForm::resetShownRows(const std::function<void()> &change, bool keep)
{
    const int selected = m_selectedRow;
    if (m_selectedRow >= 0)
        ListView1->selectionModel()->clear(); // the alternatives' entries go with it
    change();
    if (keep && selected >= 0) {
        const int row = m_model->viewRow(static_cast<std::size_t>(selected));
        // A negative row means that the new filter hides the record; it then stays unselected.
        if (row >= 0) {
            ListView1->selectRow(row);
            ListView1->scrollTo(m_model->index(row, 0));
        }
    }
    scheduleCounts();
}

void TMainForm::sortByColumn(int column)
{
    Qt::SortOrder order = Qt::AscendingOrder;
    // Clicking column 4 three times gives ascending, then descending, then -1 for no sorting.
    // Another column starts with ascending again.
    if (column == m_model->sortColumn()) {
        if (m_model->sortOrder() == Qt::AscendingOrder)
            order = Qt::DescendingOrder;
        else
            column = -1;
    }
    resetShownRows([&] { m_model->sort(column, order); });
    // Set after the sort so that the arrow agrees with the model; column -1 shows none.
    ListView1->horizontalHeader()->setSortIndicator(column, order);
}

void TMainForm::resultRowsCleared()
{
    if (m_selectedRow >= 0)
        ListView1->selectionModel()->clear();
    // Whatever the selection did, no entry of a vanished row may stay.
    removeAlternativeEntries();
    // Only after the selection is gone, because its handler still asks the model about the old
    // rows.
    m_model->cleared();
    ListView1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    UndoAction->setEnabled(false);
    scheduleCounts();
}

void TMainForm::removeAlternativeEntries()
{
    const QList<QAction *> entries = PopupMenu1->actions();
    for (auto i = entries.size() - 1; i >= kFixedPopupEntries; --i) {
        PopupMenu1->removeAction(entries[i]);
        // Deleted later, not here, so an entry whose own click led to this call is not destroyed
        // while its signal is still being delivered.
        entries[i]->deleteLater();
    }
}

// Keeps m_selectedRow, the alternatives in the context menu and the enabled commands in step with
// the selection. Entries are added without removing earlier ones, so the old row must have been
// reported as deselected before a new one is reported as selected.
void TMainForm::ListView1SelectItem(int row, bool selected)
{
    const bool side = m_model->showsSideRows();
    if (selected && side) {
        m_selectedRow = row; // an excluded or left row: no alternatives, no edit
    } else if (selected) {
        m_selectedRow = row;
        const auto &alternatives = m_results->at(static_cast<std::size_t>(row)).alternatives;
        for (std::size_t k = 0; k < alternatives.size(); ++k) {
            // Shown as an address; the entry takes its lines by number, not from the caption.
            auto *entry = new QAction(LiteralCaption(ResultListModel::addressCaption(alternatives[k])), PopupMenu1);
            // PopupClick reads this number back as the index into the row's alternatives.
            entry->setData(static_cast<qulonglong>(k));
            connect(entry, &QAction::triggered, this, [this, entry] { PopupClick(entry); });
            PopupMenu1->addAction(entry);
        }
    } else {
        // Another row may have become the selected one meanwhile; its index must not be wiped.
        if (m_selectedRow == row)
            m_selectedRow = -1;
        removeAlternativeEntries();
    }
    EditAction->setEnabled(selected && !side);
    // A left row is not the list's: nothing to exclude or take back.
    DelAction->setEnabled(selected && m_model->filter().kind != ResultKind::Left);
    updateRowActions();
}

void TMainForm::updateRowActions()
{
    // On an excluded row the same command takes the exclusion back.
    const bool excluded = m_model->showsExcluded();
    DelAction->setText(excluded ? QStringLiteral("除外の取り消し(&D)") : QStringLiteral("選択データの除外(&D)"));
    DelAction->setToolTip(excluded ? QStringLiteral("除外した行を一覧に戻す") : QStringLiteral("選択中データの除外"));
    // The index is checked against the list as well, because the list can have become shorter than
    // the selection suggests.
    const bool row =
        m_selectedRow >= 0 && !m_model->showsSideRows() && m_selectedRow < static_cast<int>(m_results->size());
    ReviewedAction->setEnabled(row);
    // setChecked does not raise triggered, so this does not call ReviewedActionExecute again.
    ReviewedAction->setChecked(row && m_results->reviewed(static_cast<std::size_t>(m_selectedRow)));
}

void TMainForm::ReviewedActionExecute()
{
    if (m_selectedRow < 0 || m_model->showsSideRows() || m_selectedRow >= static_cast<int>(m_results->size()))
        return;
    const auto row = static_cast<std::size_t>(m_selectedRow);
    // A click has already flipped the action's own check mark. The new state is therefore taken
    // from the list, and updateRowActions sets the mark to match it.
    m_results->setReviewed(row, !m_results->reviewed(row));
    updateRowActions();
}

void TMainForm::UndoActionExecute()
{
    if (m_results->excludedCount() == 0 || !LoadAction->isEnabled())
        return;
    // The last excluded row has the highest number: with three excluded rows, number 2 comes back.
    // include() returns the row's index in the list, which is what viewRow expects.
    const std::size_t index = m_results->include(m_results->excludedCount() - 1);
    // The row that came back is the one to look at, where it is shown.
    const int row = m_model->viewRow(index);
    if (row >= 0 && !m_model->showsSideRows()) {
        ListView1->selectRow(row);
        ListView1->scrollTo(m_model->index(row, 0));
    }
}

void TMainForm::PopupClick(QAction *entry)
{
    if (m_selectedRow < 0 || !entry || m_model->showsSideRows())
        return;
    const auto row = static_cast<std::size_t>(m_selectedRow);
    const auto alternative = static_cast<std::size_t>(entry->data().toULongLong());
    // Both numbers are checked again, since the entry's number was stored when the menu was filled
    // and the row may have changed since.
    if (row < m_results->size() && alternative < m_results->at(row).alternatives.size())
        m_results->pickAlternative(row, alternative);
}

void TMainForm::E1Click()
{
    if (m_selectedRow < 0 || m_model->showsSideRows())
        return;
    // Kept in a local variable because messages run while the dialog is open and the selection can
    // change. For the same reason the row is checked against the list's size again before the edit
    // is stored.
    const int row = m_selectedRow;
    TEditAddressForm form(this);
    const auto index = static_cast<std::size_t>(row);
    form.setLineWidths(m_results->lineWidths());
    form.setRow(m_results->at(index));
    form.setReason(ResultListModel::reasonText(m_results->at(index), m_results->fit(index), m_results->edited(index),
                                               m_results->overridden(index)));
    if (form.exec() == QDialog::Accepted && row < static_cast<int>(m_results->size()))
        m_results->edit(static_cast<std::size_t>(row), form.lines());
}

void TMainForm::DelActionExecute()
{
    if (m_selectedRow < 0)
        return;
    // Among side rows only an excluded one reacts: it goes back into the list. A left row is
    // passed over. For normal rows, exclude() does the work and the list's reports correct the
    // selection.
    if (m_model->showsSideRows()) {
        if (m_model->showsExcluded() && m_selectedRow < static_cast<int>(m_results->excludedCount()))
            m_results->include(static_cast<std::size_t>(m_selectedRow));
        return;
    }
    m_results->exclude(static_cast<std::size_t>(m_selectedRow));
}

// Widens the columns to fit their texts, between the designed width and kMaxWidth. For each text
// column a first pass finds the longest text by bytes, which is cheap, and a second measures only
// those close to it in pixels. An empty list leaves each text column at its caption's or its
// designed width.
void TMainForm::fitColumnsToContent()
{
    // The longest texts by bytes are the widest ones, give or take the
    // narrow characters: only those are measured (a national list holds
    // 50,000 rows), in the bold font of a changed new line.
    constexpr std::size_t kMeasured = 2000;
    constexpr int kMaxWidth = 560;
    QFont bold = ListView1->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const QFontMetrics header(ListView1->horizontalHeader()->font());
    // The row's number after its picture (12 pixels), with the margins on both sides of each.
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < m_results->size(); ++i)
        largest = std::max(largest, m_results->at(i).custCode);
    // 12 for the picture, 9 for margins and 4 spare make 25 pixels beside the widest number.
    ListView1->setColumnWidth(ResultListModel::CodeColumn,
                              std::max(ResultListModel::columnWidth(ResultListModel::CodeColumn),
                                       12 + 3 * 3 + 4 + QFontMetrics(ListView1->font()).horizontalAdvance(QString::number(largest))));
    // Relies on the order of the column numbers: the name, the old lines, the new lines, then the
    // date. A column added in between needs its own branch in the function below.
    for (int column = ResultListModel::NameColumn; column < ResultListModel::DateColumn; ++column) {
        // The explicit return type gives back a reference; without it each call would copy the
        // string, twice per row and column.
        auto text = [column](const AddressChange &row) -> const std::string & {
            if (column == ResultListModel::NameColumn)
                return row.name;
            if (ResultListModel::isOldAddressColumn(column))
                return row.oldLines[static_cast<std::size_t>(column - ResultListModel::OldLine1Column)];
            return row.newLines[static_cast<std::size_t>(column - ResultListModel::NewLine1Column)];
        };
        std::size_t longest = 0;
        for (std::size_t i = 0; i < m_results->size(); ++i)
            longest = std::max(longest, text(m_results->at(i)).size());
        int width = header.horizontalAdvance(ResultListModel::columnCaption(column));
        std::size_t measured = 0;
        for (std::size_t i = 0; i < m_results->size() && measured < kMeasured; ++i) {
            const std::string &t = text(m_results->at(i));
            // With a longest text of 40 bytes, one of 36 is still measured and one of 35 is
            // skipped. The margin of 4 catches texts that are a little shorter but wider in
            // pixels.
            if (t.size() + 4 < longest)
                continue;
            width = std::max(width, metrics.horizontalAdvance(fromCp932(t)));
            ++measured;
        }
        // The text's margins on both sides and the grid line.
        width = std::clamp(width + 2 * 3 + 4, ResultListModel::columnWidth(column), kMaxWidth);
        // The clamp above needs its lower bound not to exceed the upper, so a designed column
        // width must stay within 560. A text of 600 pixels is cut to that limit.
        ListView1->setColumnWidth(column, width);
    }
    // The record's code: as wide as the longest one.
    std::size_t longestCode = 0;
    std::size_t codeRow = 0;
    // The comparison is strict, so the first of several equally long codes is the one measured.
    for (std::size_t i = 0; i < m_results->size(); ++i)
        if (m_results->at(i).code.size() > longestCode) {
            longestCode = m_results->at(i).code.size();
            codeRow = i;
        }
    // If no record has a code, the column keeps the width it has.
    if (longestCode > 0) {
        const int width = QFontMetrics(ListView1->font()).horizontalAdvance(fromCp932(m_results->at(codeRow).code));
        ListView1->setColumnWidth(ResultListModel::CustomerCodeColumn,
                                  std::clamp(width + 2 * 3 + 4 + 8, ResultListModel::columnWidth(ResultListModel::CustomerCodeColumn),
                                             kMaxWidth));
    }
}

// ---- commands ----

void TMainForm::Button3Click()
{
    if (m_work.open)
        m_work.open();
}

void TMainForm::Button1Click()
{
    if (m_work.convert)
        m_work.convert();
}

void TMainForm::Button2Click()
{
    // The run asks at its next check whether to stop.
    m_flags.abortRequested = true;
}

void TMainForm::SaveActionExecute()
{
    if (m_work.save)
        m_work.save();
}

void TMainForm::updateCsvAction()
{
    // All three conditions must hold: rows in the list, Open enabled and no busy pointer. The
    // filter plays no part, since the list is asked and not the view. Callers are the change
    // signals of LoadAction and of the model, and setBusy, so a new condition needs a signal of
    // its own.
    CsvAction->setEnabled(!m_results->empty() && LoadAction->isEnabled() && !m_busy);
    // Both print commands follow CsvAction, so the rule stands in one place.
    PrintAction->setEnabled(CsvAction->isEnabled());
    PrintPreviewAction->setEnabled(CsvAction->isEnabled());
}

namespace {

// Puts the state of the view into the page heading, so that a printed part of the list is not
// taken for the whole: the shown count, then the filter's name and the search text where there are
// any.
PrintHeading printHeading(const TMainForm &form, const QString &file)
{
    QString shown = form.shownText();
    const QString filter = form.FilterBox->currentText();
    const QString search = form.SearchBox->text();
    if (!filter.isEmpty())
        shown += QStringLiteral("　表示: %1").arg(filter);
    if (!search.isEmpty())
        shown += QStringLiteral("　検索: 「%1」").arg(search);
    return {file.isEmpty() ? QStringLiteral("(ファイル名なし)") : file, shown, form.countsText()};
}

} // namespace

// Returns the number of pages, or 0 after telling the user that the file could not be written.
int TMainForm::printListToPdf(const QString &path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("コンバート結果一覧"));
    const int pages = PrintResultList(printer, *ListView1, printHeading(*this, m_dataFileName));
    if (pages == 0) {
        flushLog();
        MessageBoxes::current().show(this, MessageKind::Error,
                                     QStringLiteral("ファイル「%1」に書き込めません。").arg(QDir::toNativeSeparators(path)),
                                     MessageButtons::Ok);
        return 0;
    }
    // Reports the rows on view, which may be fewer than the list holds. saveListAsCsv, in
    // contrast, writes and counts the whole list.
    appendLine(toCp932(QStringLiteral("■一覧を PDF に印刷しました: %1 (%2 件、%3 ページ)")
                           .arg(QDir::toNativeSeparators(path))
                           .arg(m_model->size())
                           .arg(pages)));
    return pages;
}

void TMainForm::PrintActionExecute()
{
    // Checked again because the slot can also be called directly, past the disabled action.
    if (!PrintAction->isEnabled())
        return;
    // Where no printer is set up, the pages go into a PDF file.
    if (QPrinterInfo::availablePrinters().isEmpty() || m_pdfPathChooser) {
        // A chooser that has been set replaces the file dialog, and it leads to the PDF branch
        // even where printers exist.
        const QString path = m_pdfPathChooser
                                 ? m_pdfPathChooser(this)
                                 : QFileDialog::getSaveFileName(
                                       this, QStringLiteral("一覧を PDF に印刷 (プリンターがありません)"),
                                       QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                           .filePath(QStringLiteral("コンバート結果.pdf")),
                                       QStringLiteral("PDF ファイル (*.pdf)"));
        // An empty path means that the user cancelled.
        if (!path.isEmpty())
            printListToPdf(path);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(QStringLiteral("コンバート結果一覧"));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        PrintResultList(printer, *ListView1, printHeading(*this, m_dataFileName));
}

void TMainForm::PrintPreviewActionExecute()
{
    if (!PrintPreviewAction->isEnabled())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(QStringLiteral("印刷プレビュー"));
    // The preview asks for the pages again whenever its settings change, so the heading and the
    // list are read anew each time and drawn on the printer it passes in.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter *p) { PrintResultList(*p, *ListView1, printHeading(*this, m_dataFileName)); });
    preview.exec();
}

void TMainForm::CsvActionExecute()
{
    if (!CsvAction->isEnabled())
        return;
    // The dialog asks itself before it names an existing file.
    const QString path = m_csvPathChooser
                             ? m_csvPathChooser(this)
                             : QFileDialog::getSaveFileName(
                                   this, QStringLiteral("一覧をCSVに保存"),
                                   QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                       .filePath(QStringLiteral("コンバート結果.csv")),
                                   QStringLiteral("CSV ファイル (*.csv);;すべてのファイル (*)"));
    if (!path.isEmpty())
        saveListAsCsv(path);
}

// Writes all rows of the list in the list's own order, whatever filter or sorting the view has.
// The text is built in memory first, so writing starts only when it is complete.
bool TMainForm::saveListAsCsv(const QString &path)
{
    const ResultCsv csv(CsvEncoding::Cp932);
    std::string bytes = csv.start();
    for (std::size_t i = 0; i < m_results->size(); ++i)
        bytes += csv.row(m_results->at(i));

    // Written beside the target and renamed over it: a failure leaves an
    // existing file as it was.
    QSaveFile file(path);
    const auto size = static_cast<qint64>(bytes.size());
    // Each step runs only if the one before succeeded, and a short write counts as a failure. The
    // existing file is replaced in commit() and not before.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes.data(), size) == size && file.commit();
    if (!written) {
        // Read before cancelWriting, so that it still describes the step that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        // The path as it is, also where code page 932 lacks a character of it.
        flushLog();
        MessageBoxes::current().show(
            this, MessageKind::Error,
            QStringLiteral("ファイル「%1」に書き込めません。\n%2").arg(QDir::toNativeSeparators(path), reason),
            MessageButtons::Ok);
        return false;
    }
    appendLine(toCp932(QStringLiteral("■一覧をCSVに保存しました: %1 (%2 件)")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(m_results->size())));
    return true;
}

void TMainForm::H1Click()
{
    // Without a desktop handler (no web browser) the pages open in here.
    if (openWithDefaultHandler(helpPageUrl(m_programDir, QStringLiteral("index.html"))))
        return;
    // Created once and kept; later calls bring the same window to the front again. The main window
    // owns it.
    if (!m_helpForm)
        m_helpForm = new THelpForm(m_programDir, QStringLiteral("index.html"), this);
    m_helpForm->show();
    m_helpForm->raise();
    m_helpForm->activateWindow();
}

QWidget *TMainForm::helpForm() const
{
    return m_helpForm;
}

void TMainForm::setProgramDirectory(const std::filesystem::path &dir)
{
    m_programDir = dir;
    // The update command is hidden where the program's folder cannot be updated. U1 must exist by
    // now, so createActions has to run before this method.
    U1->setVisible(ProgramFolderUpdatable(dir));
}

void TMainForm::U1Click()
{
    // The update utility starts when the program ends.
    m_flags.updateRequested = true;
    close();
}

void TMainForm::About1Click()
{
    TAboutInfoForm form(this);
    form.exec();
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // FormClose is asked only if FormCloseQuery agreed, and the layout is saved only if both did.
    // When either refuses, the window stays open and the settings file is not touched.
    if (FormCloseQuery() && FormClose()) {
        saveUserSettings();
        event->accept();
    } else {
        event->ignore();
    }
}

namespace {

// The window's lines of the user's settings file (UserSettingsFile, beside
// the chosen data folders): the name and what its value holds. Values are
// Qt's state bytes in base64.
struct UserSetting
{
    const char *name;
    const char *holds;
};
constexpr UserSetting kWindowGeometry{"Window\\MainGeometry", "the window's size, place and state"};
constexpr UserSetting kListColumns{"Window\\ListColumns", "the result list's column widths and order"};
constexpr UserSetting kLogHeightSetting{"Window\\LogHeight", "the progress log's height in pixels"};

// Returns no bytes for a missing value as well as for an unreadable file. The callers need no
// check of their own: empty bytes fail to restore a geometry and give 0 as a number.
QByteArray settingBytes(const std::filesystem::path &file, const UserSetting &setting)
{
    try {
        if (const auto value = ReadUserSetting(file, setting.name))
            return QByteArray::fromBase64(QByteArray::fromStdString(*value));
    } catch (const std::exception &) {
        // A settings file that cannot be read: the window as designed.
    }
    return {};
}

} // namespace

QString TMainForm::userSettingsFile()
{
    return QString::fromStdString(UserSettingsFile().string());
}

void TMainForm::useUserSettings(const QString &path)
{
    // Also switches saving on: saveUserSettings does nothing while this path is empty.
    m_userSettings = path;
    const std::filesystem::path file = path.toStdString();
    QHeaderView *header = ListView1->horizontalHeader();
    // A header state of another column count (an older program) is not used.
    const QByteArray columns = settingBytes(file, kListColumns);
    if (!columns.isEmpty()) {
        // restoreState can succeed with a state that leaves the wrong column count. The header is
        // then put back as it was, with the designed widths and order.
        const QByteArray before = header->saveState();
        if (!header->restoreState(columns) || header->count() != ResultListModel::kColumnCount)
            header->restoreState(before);
        header->setSortIndicator(-1, Qt::AscendingOrder); // a new list starts in the run's order
    }
    // Missing or unreadable digits give 0, and the splitter is left alone.
    const int logHeight = settingBytes(file, kLogHeightSetting).toInt();
    // With a window height of 596 and a saved 120, the list gets 476. A log taller than the window
    // would give a negative size for the list, hence the minimum of 1.
    if (logHeight > 0)
        Splitter1->setSizes({std::max(1, height() - logHeight), logHeight});
    // A restored geometry settles size and place, so the width calculated below is for a start
    // without one.
    if (restoreGeometry(settingBytes(file, kWindowGeometry)))
        return;
    // A first start: every column in sight where the screen is wide enough.
    int width = ListView1->verticalScrollBar()->sizeHint().width() + 2 * ListView1->frameWidth() + 8;
    for (int c = 0; c < ResultListModel::kColumnCount; ++c)
        width += header->sectionSize(c);
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, width, height());
    // The width of the window's borders, which resize() does not count but the screen must hold. A
    // window needing 1500 pixels on a screen 1280 wide with borders of 16 becomes 1264 wide.
    const int frame = frameGeometry().width() - geometry().width();
    resize(std::min(width, available.width() - std::max(0, frame)), height());
}

void TMainForm::saveUserSettings() const
{
    if (m_userSettings.isEmpty())
        return;
    // All values go through base64, the log height as well: 120 is stored as the text "120", in
    // base64 "MTIw", and settingBytes can decode every value the same way.
    const auto base64 = [](const QByteArray &bytes) { return bytes.toBase64().toStdString(); };
    try {
        WriteUserSettings(m_userSettings.toStdString(),
                          {{kWindowGeometry.name, base64(saveGeometry())},
                           {kListColumns.name, base64(ListView1->horizontalHeader()->saveState())},
                           {kLogHeightSetting.name, base64(QByteArray::number(Memo1->height()))}});
    } catch (const std::exception &e) {
        // Closing goes on: the next start only shows the window as designed.
        std::fprintf(stderr, "mirvel_btr: %s\n", Cp932ToUtf8Lossy(e.what()).c_str());
    }
}

// Without a callback there is nothing to ask, and closing may go on. FormClose follows the same
// rule.
bool TMainForm::FormCloseQuery()
{
    return !m_work.closeQuery || m_work.closeQuery();
}

bool TMainForm::FormClose()
{
    return !m_work.close || m_work.close();
}

// Ends the window's part once. It detaches from the list before clearing it, so that the clearing
// is not reported to a window about to go, and then starts the update program if U1Click asked for
// one.
void TMainForm::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    removeAlternativeEntries();
    SaveAction->setEnabled(false);
    // The list is the work's and may outlive the window: it tells this window nothing more.
    m_results->setObserver(nullptr);
    m_results->clear();
    if (!m_flags.updateRequested)
        return;
    const std::filesystem::path updater = m_programDir / "kelpo";
    std::error_code ec;
    // The form with `ec` does not throw, which matters because this also runs from the destructor.
    // A failed check counts as not found and leads to the message, which has no parent since the
    // window itself is going away.
    if (std::filesystem::exists(updater, ec))
        startProgram(QString::fromStdString(updater.string()));
    else
        showError(nullptr, QStringLiteral("アップデート用プログラムが見つかりません"));
}

} // namespace mirvel::shell
