/*
 * Turns a pick in the menu or the box, or typing in the search field, into a ResultFilter for the
 * model. Picks go through applyFilter, which keeps the search text; typing goes straight to
 * setResultFilter. That method sets the model's filter and then brings the box, the check marks
 * and the search field into line with it. The model's filter is the state they share, and
 * filterChoices works out the choices from the current rows when a submenu opens or the box drops
 * down. The box is tied to the filters by caption text and by the order of the eight fixed kinds.
 */
#include "Main.h"

#include "menu_entries.h"
#include "qtsupport/qt_text.h"
#include "result_list_model.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <tuple>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QToolBar>

// The 表示 menu and the filter bar: which rows of the result list are shown
// (a kind, a prefecture or a merger, and the search text), and the jumps to
// the rows that need a person.

namespace mirvel::shell {
namespace {

// A box that refreshes its choices just before it drops down.
class ChoiceBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override
    {
        // Runs before the base class opens the list, so the popup is laid out with the refreshed
        // entries.
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

// Compares only what makes two entries the same choice: the prefecture or merger counts only for
// its own kind, and the search text not at all. "All" with a search still matches the plain "All"
// entry.
bool sameChoice(const ResultFilter &a, const ResultFilter &b)
{
    return a.kind == b.kind && (a.kind != ResultKind::Prefecture || a.prefecture == b.prefecture)
           && (a.kind != ResultKind::Merger || a.merger == b.merger);
}

} // namespace

void TMainForm::createViewMenu()
{
    View1 = new QMenu(QStringLiteral("表示(&V)"), this);
    View1->setObjectName("View1");
    auto *kinds = new QActionGroup(this);
    // Makes one entry of the exclusive group. It listens to triggered, which setChecked does not
    // emit, so setResultFilter can move the check mark without applying a filter again.
    const auto kindAction = [this, kinds](const char *name, const QString &caption, const QKeySequence &key,
                                          ResultKind kind) {
        QAction *a = MakeAction(this, name, caption, {});
        a->setShortcut(key);
        a->setCheckable(true);
        kinds->addAction(a);
        connect(a, &QAction::triggered, this, [this, kind] {
            ResultFilter filter;
            filter.kind = kind;
            applyFilter(filter);
        });
        View1->addAction(a);
        addAction(a); // the shortcut works while the menu is closed
        return a;
    };
    ShowAllAction = kindAction("ShowAllAction", QStringLiteral("すべての行(&A)"), Qt::CTRL | Qt::Key_1, ResultKind::All);
    ShowAlternativesAction = kindAction("ShowAlternativesAction", QStringLiteral("候補のある行(&C)"),
                                        Qt::CTRL | Qt::Key_2, ResultKind::Alternatives);
    ShowCheckAction =
        kindAction("ShowCheckAction", QStringLiteral("要確認の行(&K)"), Qt::CTRL | Qt::Key_3, ResultKind::Check);
    ShowChangedAction =
        kindAction("ShowChangedAction", QStringLiteral("変更した行(&E)"), Qt::CTRL | Qt::Key_4, ResultKind::Changed);
    ShowFitAction = kindAction("ShowFitAction", QStringLiteral("折り返し・欄に収まらない行(&W)"), Qt::CTRL | Qt::Key_5,
                               ResultKind::FitProblems);
    ShowExcludedAction = kindAction("ShowExcludedAction", QStringLiteral("除外した行(&X)"), Qt::CTRL | Qt::Key_6,
                                    ResultKind::Excluded);
    ShowLeftAction = kindAction("ShowLeftAction", QStringLiteral("町名があいまいで残した行(&L)"), Qt::CTRL | Qt::Key_7,
                                ResultKind::Left);
    ShowNotInListAction = kindAction("ShowNotInListAction", QStringLiteral("郵便番号データにない住所(&N)"),
                                     Qt::CTRL | Qt::Key_8, ResultKind::NotInPostalList);
    ShowAllAction->setChecked(true);
    PrefectureMenu = View1->addMenu(QStringLiteral("都道府県で絞り込み(&P)"));
    PrefectureMenu->setObjectName("PrefectureMenu");
    MergerMenu = View1->addMenu(QStringLiteral("合併で絞り込み(&M)"));
    MergerMenu->setObjectName("MergerMenu");
    PrefectureMenu->menuAction()->setObjectName("PrefectureMenuAction");
    MergerMenu->menuAction()->setObjectName("MergerMenuAction");
    // Both submenus are filled anew each time they open, because their entries and row counts
    // depend on the list at that moment.
    connect(PrefectureMenu, &QMenu::aboutToShow, this, [this] { fillChoiceMenu(PrefectureMenu, ResultKind::Prefecture); });
    connect(MergerMenu, &QMenu::aboutToShow, this, [this] { fillChoiceMenu(MergerMenu, ResultKind::Merger); });
    View1->addSeparator();

    const auto command = [this](const char *name, const QString &caption, const QString &hint,
                                const QKeySequence &key, auto handler) {
        QAction *a = MakeAction(this, name, caption, hint);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, handler);
        View1->addAction(a);
        addAction(a);
        return a;
    };
    NextAction = command("NextAction", QStringLiteral("次の要確認行(&N)"),
                         QStringLiteral("候補のある行・要確認の行・欄に収まらない行の次へ"), Qt::Key_F8,
                         [this] { selectNextRowNeedingAPerson(true); });
    PrevAction = command("PrevAction", QStringLiteral("前の要確認行(&B)"),
                         QStringLiteral("候補のある行・要確認の行・欄に収まらない行の前へ"), Qt::SHIFT | Qt::Key_F8,
                         [this] { selectNextRowNeedingAPerson(false); });
    // SearchBox is created in createFilterBar, not here; the handler reads the member only when it
    // runs, so the box must exist by the first use of the command. Selecting the old text lets
    // typing replace it.
    FindAction = command("FindAction", QStringLiteral("検索(&F)"), QStringLiteral("行・名称・住所で検索"),
                         Qt::CTRL | Qt::Key_F, [this] {
                             SearchBox->setFocus(Qt::ShortcutFocusReason);
                             SearchBox->selectAll();
                         });
}

void TMainForm::createFilterBar()
{
    ToolBar3 = new QToolBar(this);
    ToolBar3->setObjectName("ToolBar3");
    ToolBar3->setMovable(false);
    ToolBar3->setFloatable(false);
    // Takes the bar's show/hide entry out of the main window's context menu, so the bar cannot be
    // switched off there.
    ToolBar3->toggleViewAction()->setVisible(false);
    auto *box = new ChoiceBox(ToolBar3);
    box->beforePopup = [this] { fillFilterBox(); };
    FilterBox = box;
    FilterBox->setObjectName("FilterBox");
    FilterBox->setToolTip(QStringLiteral("表示する行"));
    FilterBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    FilterBox->setFocusPolicy(Qt::ClickFocus);
    for (const FilterChoice &choice : filterChoices()) // the kinds; the list adds its own when it drops down
        FilterBox->addItem(choice.caption);
    // activated comes only from the user's own choice, not from setCurrentIndex. The entry is
    // looked up by caption, not by index, since setResultFilter may have appended an entry whose
    // position differs from that in filterChoices. A caption that matches no choice leaves the
    // filter as it is.
    connect(FilterBox, &QComboBox::activated, this, [this](int i) {
        const QString caption = FilterBox->itemText(i);
        for (const FilterChoice &choice : filterChoices())
            if (choice.caption == caption)
                return applyFilter(choice.filter);
    });
    ToolBar3->addWidget(FilterBox);
    SearchBox = new QLineEdit(ToolBar3);
    SearchBox->setObjectName("SearchBox");
    SearchBox->setPlaceholderText(QStringLiteral("検索 (行・名称・住所)"));
    SearchBox->setClearButtonEnabled(true);
    SearchBox->setFixedWidth(180);
    // textChanged fires at each change of the text, also for setText, which is why setResultFilter
    // blocks signals when it writes here. Starting from the model's current filter keeps the kind,
    // prefecture or merger.
    connect(SearchBox, &QLineEdit::textChanged, this, [this](const QString &text) {
        ResultFilter filter = m_model->filter();
        filter.search = toCp932(text);
        setResultFilter(filter);
    });
    ToolBar3->addWidget(SearchBox);
    addToolBar(Qt::TopToolBarArea, ToolBar3);
}

// Lists the eight fixed kinds, then the prefectures, then the mergers. Needs m_results to be set,
// already when createFilterBar runs; an empty list simply counts no rows. The filters returned
// carry no search text; applyFilter adds it.
std::vector<TMainForm::FilterChoice> TMainForm::filterChoices() const
{
    std::vector<FilterChoice> choices;
    const auto add = [&](const QString &caption, ResultKind kind) {
        ResultFilter filter;
        filter.kind = kind;
        choices.push_back({caption, filter});
    };
    // These eight must stay first and in the same order as kindActions in setResultFilter, which
    // uses the position there as the index in the box.
    add(QStringLiteral("すべての行"), ResultKind::All);
    add(QStringLiteral("候補のある行"), ResultKind::Alternatives);
    add(QStringLiteral("要確認の行"), ResultKind::Check);
    add(QStringLiteral("変更した行"), ResultKind::Changed);
    add(QStringLiteral("折り返し・欄に収まらない行"), ResultKind::FitProblems);
    add(QStringLiteral("除外した行"), ResultKind::Excluded);
    add(QStringLiteral("町名があいまいで残した行"), ResultKind::Left);
    add(QStringLiteral("郵便番号データにない住所"), ResultKind::NotInPostalList);
    // Each prefecture and merger with the number of its rows, in one pass.
    std::map<std::string, std::size_t> prefectureRows;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> mergerRows;
    // The old municipalities each merger took in, in the order the rows name them.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::string>> mergerPlaces;
    for (std::size_t i = 0; i < m_results->size(); ++i) {
        const AddressChange &row = m_results->at(i);
        ++prefectureRows[row.prefecture];
        const std::tuple key{row.prefecture, row.newCity, row.date};
        ++mergerRows[key];
        auto &places = mergerPlaces[key];
        // Each old name is kept once, while every row counts: rows from A, B and A give a count of
        // 3 and the names A, B. A row without an old name is counted but adds none.
        if (!row.oldPlace.empty() && std::find(places.begin(), places.end(), row.oldPlace) == places.end())
            places.push_back(row.oldPlace);
    }
    for (const std::string &prefecture : ListedPrefectures(*m_results)) {
        ResultFilter filter;
        filter.kind = ResultKind::Prefecture;
        filter.prefecture = prefecture;
        choices.push_back({choiceCaption(filter, prefectureRows[prefecture]), filter});
    }
    for (const Merger &merger : ListedMergers(*m_results)) {
        ResultFilter filter;
        filter.kind = ResultKind::Merger;
        filter.merger = merger;
        const std::tuple key{merger.prefecture, merger.newCity, merger.date};
        choices.push_back({choiceCaption(filter, mergerRows[key], mergerPlaces[key]), filter});
    }
    return choices;
}

// The count is part of the caption, and the box finds its entries by the whole text. Both
// overloads therefore have to end in this one, with the same count and the same order of old
// names, to mean the same entry.
QString TMainForm::choiceCaption(const ResultFilter &filter, std::size_t rows, const std::vector<std::string> &oldPlaces)
{
    const QString count = QStringLiteral(" (%1 件)").arg(rows);
    if (filter.kind == ResultKind::Prefecture)
        return QStringLiteral("都道府県: ") + fromCp932(filter.prefecture) + count;
    const Merger &m = filter.merger;
    if (oldPlaces.empty())
        return QStringLiteral("合併: %1 %2%3").arg(fromCp932(m.date), fromCp932(m.prefecture), fromCp932(m.newCity))
               + count;
    // Old → new: a few old names, then how many more.
    constexpr std::size_t kNamed = 3;
    QStringList named;
    for (std::size_t i = 0; i < oldPlaces.size() && i < kNamed; ++i)
        named << fromCp932(oldPlaces[i]);
    QString old = named.join(QStringLiteral("・"));
    // With five old names the first three are joined and " ほか 2" follows; with exactly three
    // nothing is added.
    if (oldPlaces.size() > kNamed)
        old += QStringLiteral(" ほか %1").arg(oldPlaces.size() - kNamed);
    const QString now = m.newCity.empty() ? QStringLiteral("(町名の変更)") : fromCp932(m.newCity);
    // The four values are filled in by one arg call, so a percent sign inside a name is not taken
    // for a placeholder.
    return QStringLiteral("合併: %1 %2 %3 → %4").arg(fromCp932(m.date), fromCp932(m.prefecture), old, now) + count;
}

// Counts the rows of a single choice in one pass, without building the others. Only for prefecture
// and merger filters: any kind other than Prefecture is compared as a merger. The tests for old
// names must match those in filterChoices, or the captions would differ.
QString TMainForm::choiceCaption(const ResultFilter &filter) const
{
    std::size_t rows = 0;
    std::vector<std::string> places;
    for (std::size_t i = 0; i < m_results->size(); ++i) {
        const AddressChange &row = m_results->at(i);
        const bool of = filter.kind == ResultKind::Prefecture
                            ? row.prefecture == filter.prefecture
                            : Merger{row.prefecture, row.newCity, row.date} == filter.merger;
        rows += of;
        if (of && filter.kind == ResultKind::Merger && !row.oldPlace.empty()
            && std::find(places.begin(), places.end(), row.oldPlace) == places.end())
            places.push_back(row.oldPlace);
    }
    return choiceCaption(filter, rows, places);
}

void TMainForm::fillFilterBox()
{
    const QSignalBlocker quiet(FilterBox);
    FilterBox->clear();
    // Entry 0, all rows, stays selected when the model's filter is not among the choices, for
    // instance because its prefecture is no longer listed.
    int current = 0;
    const auto choices = filterChoices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        FilterBox->addItem(choices[i].caption);
        if (sameChoice(choices[i].filter, m_model->filter()))
            current = static_cast<int>(i);
    }
    FilterBox->setCurrentIndex(current);
}

void TMainForm::fillChoiceMenu(QMenu *menu, ResultKind kind)
{
    menu->clear();
    for (const FilterChoice &choice : filterChoices()) {
        if (choice.filter.kind != kind)
            continue;
        QAction *entry = menu->addAction(LiteralCaption(choice.caption));
        // The filter is captured by value, because the vector of choices is gone once the loop
        // ends and the entry is triggered later.
        connect(entry, &QAction::triggered, this, [this, filter = choice.filter] { applyFilter(filter); });
    }
    // A disabled entry tells the user that the list has nothing of this kind, instead of a blank
    // menu.
    if (menu->isEmpty())
        menu->addAction(QStringLiteral("(なし)"))->setEnabled(false);
}

void TMainForm::applyFilter(ResultFilter filter)
{
    // The choices come with an empty search, so the text in force is copied in; otherwise changing
    // the kind would clear the user's search.
    filter.search = m_model->filter().search;
    setResultFilter(filter);
}

void TMainForm::setResultFilter(const ResultFilter &filter)
{
    // The excluded rows have indexes of their own: a selection does not carry over.
    const auto side = [](ResultKind k) { return k == ResultKind::Excluded || k == ResultKind::Left; };
    // Worked out before setFilter, as it compares with the filter still in force. Excluded to
    // Excluded with a new search is true, Excluded to Left is false, All to Check is true, and
    // Left to All is false.
    const bool sameRows = side(filter.kind) ? filter.kind == m_model->filter().kind : !m_model->showsSideRows();
    resetShownRows([&] { m_model->setFilter(filter); }, sameRows);
    updateRowActions();

    // The box and the menu say what is shown.
    const QSignalBlocker quietBox(FilterBox);
    if (filter.kind == ResultKind::Prefecture || filter.kind == ResultKind::Merger) {
        // Named without going over the list again; the box offers the rest when it drops down.
        const QString caption = choiceCaption(filter);
        // Appends the entry only when it is not there yet; it stays at the end until fillFilterBox
        // rebuilds the box in the regular order.
        if (FilterBox->findText(caption) < 0)
            FilterBox->addItem(caption);
        FilterBox->setCurrentIndex(FilterBox->findText(caption));
    }
    // The kinds of the menu, as the box's first entries.
    const std::array<std::pair<QAction *, ResultKind>, 8> kindActions{{
        {ShowAllAction, ResultKind::All},
        {ShowAlternativesAction, ResultKind::Alternatives},
        {ShowCheckAction, ResultKind::Check},
        {ShowChangedAction, ResultKind::Changed},
        {ShowFitAction, ResultKind::FitProblems},
        {ShowExcludedAction, ResultKind::Excluded},
        {ShowLeftAction, ResultKind::Left},
        {ShowNotInListAction, ResultKind::NotInPostalList},
    }};
    // For a prefecture or a merger no kind matches: all eight entries end up unchecked and the box
    // keeps the entry chosen above.
    for (std::size_t k = 0; k < kindActions.size(); ++k) {
        kindActions[k].first->setChecked(filter.kind == kindActions[k].second);
        if (filter.kind == kindActions[k].second)
            FilterBox->setCurrentIndex(static_cast<int>(k));
    }
    // The second test protects typing. A character that CP932 cannot hold makes the decoded search
    // differ from the text in the box, yet encoding that text gives the same search again, so the
    // box is not overwritten under the user's hands.
    if (SearchBox->text() != fromCp932(filter.search) && toCp932(SearchBox->text()) != filter.search) {
        // Without the blocker setText would emit textChanged and enter this method again.
        const QSignalBlocker quietSearch(SearchBox);
        SearchBox->setText(fromCp932(filter.search));
    }

}

// Selects the nearest row, in the given direction, that needs a person and is not yet marked as
// reviewed, going round the end of the list. Gives false and leaves the selection alone when there
// is none.
bool TMainForm::selectNextRowNeedingAPerson(bool forward)
{
    // Side rows are numbered apart from the main list, so their indexes would not fit the
    // questions put to m_results below.
    if (m_model->showsSideRows())
        return false;
    const int n = m_model->rowCount();
    const int start = m_selectedRow >= 0 ? m_model->viewRow(static_cast<std::size_t>(m_selectedRow)) : -1;
    // Step n comes back to the starting row, so that row is tried last and each shown row is tried
    // once.
    for (int step = 1; step <= n; ++step) {
        // With n = 5, forward from 3 tries 4, 0, 1, 2, 3, and from -1 (nothing selected) starts at
        // 0. Backward from 0 gives (0 - 1 + 5) % 5 = 4; with nothing selected n stands in for the
        // start, (5 - 1 + 5) % 5 = 4, the last row. Adding n keeps the remainder from going
        // negative.
        const int row = forward ? (start + step) % n : ((start < 0 ? n : start) - step + n) % n;
        const std::size_t index = m_model->listIndex(row);
        if (NeedsAPerson(*m_results, index) && !m_results->reviewed(index)) {
            ListView1->selectRow(row);
            ListView1->scrollTo(m_model->index(row, 0));
            return true;
        }
    }
    return false;
}

} // namespace mirvel::shell
