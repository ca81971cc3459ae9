/*
 * Presents a result list as a flat table without copying its rows: m_rows holds, for each view
 * row, an index into the list, or into its excluded or left rows when the filter shows those. data
 * turns a view row into such an index and reads the list at that moment. Without a sort column
 * m_rows is ascending, which the binary searches and insertions rely on; a sort gives that up for
 * linear searches. The list is changed first and the matching notice called next, so that the
 * indexes are renumbered and the view is told.
 */
#include "result_list_model.h"

#include "qtsupport/qt_text.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <string>

namespace mirvel::shell {
namespace {

struct Column
{
    const char16_t *caption;
    int width;
};

const std::array<Column, ResultListModel::kColumnCount> kColumns{{
    {u"行", 60},
    {u"名称", 140},
    {u"旧 住所１", 120},
    {u"旧 住所２", 120},
    {u"旧 住所３", 120},
    {u"新 住所１", 120},
    {u"新 住所２", 120},
    {u"新 住所３", 120},
    {u"日付", 80},
    {u"顧客コード", 90},
    {u"理由", 160},
}};

QString cellText(const AddressChange &row, int column)
{
    if (column == ResultListModel::CodeColumn)
        return QString::number(row.custCode);
    if (column == ResultListModel::NameColumn)
        return fromCp932(row.name);
    if (ResultListModel::isOldAddressColumn(column))
        return fromCp932(row.oldLines[static_cast<std::size_t>(column - ResultListModel::OldLine1Column)]);
    if (ResultListModel::isNewAddressColumn(column))
        return fromCp932(row.newLines[static_cast<std::size_t>(column - ResultListModel::NewLine1Column)]);
    if (column == ResultListModel::CustomerCodeColumn)
        return fromCp932(row.code);
    // The date, and whatever no case above took: the reason column has to be answered by the
    // caller before this.
    return fromCp932(row.date);
}

// What a row is sorted by in `column`: its text's bytes (code page 932 sorts
// kana and kanji in JIS order), the row number by its value.
std::string sortKey(const AddressChange &row, int column, const QString &reason)
{
    switch (column) {
    case ResultListModel::CodeColumn: {
        // Fixed width: the bytes sort as the numbers do.
        std::string digits = std::to_string(row.custCode);
        // 42 becomes eighteen zeros and 42, which sorts before 100 padded the same way; unpadded,
        // "100" would come first. The min keeps the unsigned subtraction from wrapping.
        return std::string(20 - std::min<std::size_t>(20, digits.size()), '0') + digits;
    }
    case ResultListModel::NameColumn:
        return row.name;
    case ResultListModel::CustomerCodeColumn:
        return row.code;
    case ResultListModel::ReasonColumn:
        // This key is UTF-8, unlike the code page 932 bytes of the other text columns, so it sorts
        // in Unicode order.
        return reason.toStdString();
    case ResultListModel::DateColumn:
        return row.date;
    default:
        if (ResultListModel::isOldAddressColumn(column))
            return row.oldLines[static_cast<std::size_t>(column - ResultListModel::OldLine1Column)];
        return row.newLines[static_cast<std::size_t>(column - ResultListModel::NewLine1Column)];
    }
}

} // namespace

// Alternatives take precedence over a row to check, and -1 means neither. This form needs no list
// index, which suits the excluded and left rows.
int ResultListModel::imageIndex(const AddressChange &row)
{
    return row.hasAlternatives() ? 0 : row.toCheck() ? 1 : -1;
}

int ResultListModel::imageIndex(const ResultList &list, std::size_t index)
{
    const AddressChange &row = list.at(index);
    return row.hasAlternatives() ? 0 : list.toCheck(index) ? 1 : -1;
}

// Empty lines are dropped with their separator: "A", "" and "B" give "A / B".
QString ResultListModel::addressCaption(const AddressLines &lines)
{
    QStringList parts;
    for (const std::string &line : lines)
        if (!line.empty())
            parts << fromCp932(line);
    return parts.join(QStringLiteral(" / "));
}

// Collects the reasons in a fixed order and joins them; a row with none gives an empty text. Being
// replaced hides being edited, and alternatives are not named again when the row's own reasons
// already include several forms. A fit of Wrapped adds nothing. An edited row that is too long,
// with no other reason, gives "編集済み・欄に収まらない".
QString ResultListModel::reasonText(const AddressChange &row, LineFit fit, bool edited, bool overridden)
{
    QStringList kinds;
    if (overridden)
        kinds << QStringLiteral("編集で置き換え");
    else if (edited)
        kinds << QStringLiteral("編集済み");
    if (row.hasAlternatives() && !row.reasons.has(CheckReason::SeveralForms))
        kinds << QStringLiteral("候補が複数");
    // The row's reasons to check in the column's short words; the tool tip
    // and the spreadsheet file give each in full (CheckReasonText).
    for (const CheckReason reason : row.reasons.list()) {
        switch (reason) {
        case CheckReason::TownNameAlone:
            kinds << QStringLiteral("郡名なしで変換");
            break;
        case CheckReason::UnknownArea:
            kinds << QStringLiteral("町域が郵便番号データにない");
            break;
        case CheckReason::NotInPostalList:
            kinds << QStringLiteral("郵便番号データにない住所");
            break;
        case CheckReason::SeveralForms:
            kinds << QStringLiteral("書き方が複数");
            break;
        case CheckReason::CutToCheck: // from the fit below, which an excluded row keeps
            break;
        }
    }
    if (fit == LineFit::WrappedToCheck)
        kinds << QStringLiteral("途中で切断");
    if (fit == LineFit::TooLong)
        kinds << QStringLiteral("欄に収まらない");
    return kinds.join(QStringLiteral("・"));
}

QString ResultListModel::leftReasonText()
{
    return QStringLiteral("町名が複数の市町村にあり変換せず");
}

QString ResultListModel::toolTip(const ResultList &list, std::size_t index)
{
    const AddressChange &row = list.at(index);
    // The whole address, each line as it is stored, and one text as a person reads it.
    auto address = [](const QString &caption, const AddressLines &lines) {
        QString text = caption + QStringLiteral(": ") + fromCp932(lines[0] + lines[1] + lines[2]);
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += QStringLiteral("\n  住所%1: %2").arg(QChar(u'１' + static_cast<char16_t>(i))).arg(fromCp932(lines[i]));
        return text;
    };
    QStringList parts{address(QStringLiteral("旧住所"), row.oldLines), address(QStringLiteral("新住所"), row.newLines)};
    if (list.overridden(index))
        parts << (list.edited(index)
                      ? QStringLiteral("同じレコードの後の行の編集で置き換わるため、この行は保存しません")
                      : QStringLiteral("同じレコードの前の行を編集したため、この行は保存しません (編集した住所を保存します)"));
    // A row Save leaves says nothing of how Save would write it.
    switch (list.overridden(index) ? LineFit::Fits : list.fit(index)) {
    case LineFit::Wrapped:
        parts << QStringLiteral("新住所は欄に収まるよう区切りのよい所で次の行へ折り返して保存します");
        break;
    case LineFit::WrappedToCheck:
        parts << QStringLiteral("新住所は区切りのよい所で折り返せないため、文字の途中で次の行へ送って保存します。確認してください");
        break;
    case LineFit::TooLong:
        parts << QStringLiteral("新住所が欄に収まらないため、この行は保存しません。編集で短くしてください");
        break;
    case LineFit::Fits:
        break;
    }
    // Why a person should look; a cut line is said with the fitting above.
    for (const CheckReason reason : row.reasons.list())
        if (reason != CheckReason::CutToCheck)
            parts << QStringLiteral("要確認: ") + fromCp932(CheckReasonText(reason));
    return parts.join(QStringLiteral("\n"));
}

// Keeps a pointer to the list, which has to outlive the model or be replaced through setList.
// m_rows is built from m_filter, so m_filter has to be declared before it.
ResultListModel::ResultListModel(const ResultList &list, QObject *parent)
    : QAbstractTableModel(parent)
    , m_list(&list)
    , m_rows(MatchingRows(list, m_filter))
{
}

int ResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Turns an index of the list into a view row, or -1 when the filter hides it. Only unsorted rows
// are sure to be ascending, so the binary search is limited to them.
int ResultListModel::viewRow(std::size_t listIndex) const
{
    if (m_sortColumn >= 0) {
        const auto at = std::find(m_rows.begin(), m_rows.end(), listIndex);
        return at != m_rows.end() ? static_cast<int>(at - m_rows.begin()) : -1;
    }
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), listIndex);
    return at != m_rows.end() && *at == listIndex ? static_cast<int>(at - m_rows.begin()) : -1;
}

std::vector<std::size_t>::iterator ResultListModel::find(std::size_t index)
{
    if (m_sortColumn >= 0)
        return std::find(m_rows.begin(), m_rows.end(), index);
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), index);
    return at != m_rows.end() && *at == index ? at : m_rows.end();
}

// In an unsorted view index 7 goes before 9 in {2, 5, 9}. In a sorted view a row goes to the
// bottom, where it stays until the next rebuild sorts it in.
std::vector<std::size_t>::iterator ResultListModel::insertionPoint(std::size_t index)
{
    return m_sortColumn >= 0 ? m_rows.end() : std::lower_bound(m_rows.begin(), m_rows.end(), index);
}

// For the excluded or left rows only the search text narrows the choice, and the numbers returned
// count in that side list, in ascending order.
std::vector<std::size_t> ResultListModel::matchingRows() const
{
    if (!showsSideRows())
        return MatchingRows(*m_list, m_filter);
    const bool excluded = showsExcluded();
    std::vector<std::size_t> rows;
    for (std::size_t k = 0; k < (excluded ? m_list->excludedCount() : m_list->leftCount()); ++k)
        if (m_filter.search.empty()
            || SearchFindsRow(excluded ? m_list->excludedAt(k) : m_list->leftAt(k), m_filter.search))
            rows.push_back(k);
    return rows;
}

// Reorders m_rows in place by keys made once per row, rather than at each comparison. It expects
// the list's order on entry, as ties are settled by it, so callers run matchingRows first, within
// a model reset.
void ResultListModel::applySort()
{
    if (m_sortColumn < 0)
        return;
    const bool excluded = showsExcluded();
    const bool left = m_filter.kind == ResultKind::Left;
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(m_rows.size());
    for (const std::size_t i : m_rows) {
        const AddressChange &r = excluded ? m_list->excludedAt(i) : left ? m_list->leftAt(i) : m_list->at(i);
        QString reason;
        if (m_sortColumn == ReasonColumn && !left)
            reason = excluded ? reasonText(r, m_list->excludedFit(i), m_list->excludedEdited(i), false)
                              : reasonText(r, m_list->fit(i), m_list->edited(i), m_list->overridden(i));
        keyed.emplace_back(sortKey(r, m_sortColumn, reason), i);
    }
    // Equal keys keep the list's order, in both directions.
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto &a, const auto &b) {
        return descending ? b.first < a.first : a.first < b.first;
    });
    for (std::size_t k = 0; k < keyed.size(); ++k)
        m_rows[k] = keyed[k].second;
}

// A column out of range, such as -1, brings back the list's order. The rows are collected anew
// because an earlier sort has lost that order.
void ResultListModel::sort(int column, Qt::SortOrder order)
{
    beginResetModel();
    m_sortColumn = column >= 0 && column < kColumnCount ? column : -1;
    m_sortOrder = order;
    m_rows = matchingRows();
    applySort();
    endResetModel();
}

int ResultListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const
{
    // Between a change of the list and its notice the view may still ask for
    // a row that is gone.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount)
        return {};
    const std::size_t listIndex = m_rows[static_cast<std::size_t>(index.row())];
    const bool excluded = showsExcluded();
    const bool left = m_filter.kind == ResultKind::Left;
    // A view row within m_rows can still hold an index past the end of a list that shrank, so both
    // are checked before the row is read.
    if (listIndex >= (excluded ? m_list->excludedCount() : left ? m_list->leftCount() : m_list->size()))
        return {};
    const AddressChange &r = excluded ? m_list->excludedAt(listIndex)
                             : left   ? m_list->leftAt(listIndex)
                                      : m_list->at(listIndex);
    const LineFit fit = excluded ? m_list->excludedFit(listIndex) : left ? LineFit::Fits : m_list->fit(listIndex);
    const bool edited = excluded ? m_list->excludedEdited(listIndex) : !left && m_list->edited(listIndex);
    const bool overridden = !excluded && !left && m_list->overridden(listIndex);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == ReasonColumn)
            return left ? leftReasonText() : reasonText(r, fit, edited, overridden);
        return cellText(r, column);
    case ImageIndexRole:
        return excluded || left ? imageIndex(r) : imageIndex(*m_list, listIndex);
    case FitRole:
        return static_cast<int>(fit);
    case OverriddenRole:
        return overridden;
    case ExcludedRole:
        return excluded;
    case ReviewedRole:
        return !excluded && !left && m_list->reviewed(listIndex);
    case Qt::ToolTipRole:
        if (excluded)
            return QStringLiteral("除外した行です。保存しません。「除外の取り消し」で一覧に戻します");
        if (left)
            return QStringLiteral("住所に郡名がなく、町村名が複数の市町村にあるため、変換しませんでした。\n"
                                  "保存しても変わりません。必要なら元のシステムで住所を直してください");
        return toolTip(*m_list, listIndex);
    case ChangedRole:
        if (isNewAddressColumn(column)) {
            // Lines are compared position by position, the second new line with the second old
            // one, so text that moved between lines counts as changed.
            const auto line = static_cast<std::size_t>(column - NewLine1Column);
            return r.oldLines[line] != r.newLines[line];
        }
        return false;
    default:
        return {};
    }
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return columnCaption(section);
    return {};
}

QString ResultListModel::columnCaption(int column)
{
    return QString::fromUtf16(kColumns.at(static_cast<std::size_t>(column)).caption);
}

int ResultListModel::columnWidth(int column)
{
    return kColumns.at(static_cast<std::size_t>(column)).width;
}

void ResultListModel::setList(const ResultList &list)
{
    beginResetModel();
    m_list = &list;
    m_rows = matchingRows();
    applySort();
    endResetModel();
}

void ResultListModel::setFilter(ResultFilter filter)
{
    beginResetModel();
    m_filter = std::move(filter);
    m_rows = matchingRows();
    applySort();
    endResetModel();
}

// Expects the new rows at the end of the list: appending then keeps an unsorted m_rows ascending.
// With 40 rows shown, first 100, count 3 and a filter that matches 100 and 102, view rows 40 and
// 41 are announced. A sorted view gets them at the bottom.
void ResultListModel::rowsAdded(std::size_t first, std::size_t count)
{
    // The main list's rows are collected afresh when the filter changes back, so nothing needs
    // following here.
    if (showsSideRows())
        return;
    std::vector<std::size_t> added;
    for (std::size_t i = first; i < first + count; ++i)
        if (m_filter.showsAll() || m_filter.matches(*m_list, i))
            added.push_back(i);
    if (added.empty())
        return;
    const int at = rowCount();
    beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
    m_rows.insert(m_rows.end(), added.begin(), added.end());
    endInsertRows();
}

// Compares whether the row is shown with whether it now matches: it is then refreshed, removed or
// inserted, and a row neither shown nor matching needs nothing. A refreshed row keeps its place
// even if its sort key changed.
void ResultListModel::rowChanged(std::size_t index)
{
    if (showsSideRows())
        return;
    auto pos = find(index);
    const bool shown = pos != m_rows.end();
    if (!shown)
        pos = insertionPoint(index);
    const int at = static_cast<int>(pos - m_rows.begin());
    const bool matches = m_filter.showsAll() || m_filter.matches(*m_list, index);
    if (shown && matches) {
        emit dataChanged(this->index(at, 0), this->index(at, kColumnCount - 1));
    } else if (shown) {
        beginRemoveRows({}, at, at);
        m_rows.erase(pos);
        endRemoveRows();
    } else if (matches) {
        beginInsertRows({}, at, at);
        m_rows.insert(pos, index);
        endInsertRows();
    }
}

// Called after the list has lost the row, as the remaining indexes are renumbered to match it:
// removing 5 from {2, 5, 9} leaves {2, 8}.
void ResultListModel::rowRemoved(std::size_t index)
{
    if (showsSideRows())
        return; // the rows shown are not the list's (sideRowsChanged follows an exclusion)
    // The rows below move up in the list.
    const auto moveUp = [&] {
        for (std::size_t &i : m_rows)
            if (i > index)
                --i;
    };
    const auto pos = find(index);
    if (pos != m_rows.end()) {
        const int at = static_cast<int>(pos - m_rows.begin());
        beginRemoveRows({}, at, at);
        m_rows.erase(pos);
        // Renumbered before endRemoveRows, since the view may read rows as soon as that is sent.
        moveUp();
        endRemoveRows();
        return;
    }
    // A row the filter hides still shifts the ones below it; the view's contents stay the same, so
    // no signal is needed.
    moveUp();
}

// Expects the row to be in the list already. Inserting 5 turns {2, 5, 9} into {2, 6, 10} and then
// {2, 5, 6, 10}. The shift comes before the filter test, as hidden rows move the others too.
void ResultListModel::rowInserted(std::size_t index)
{
    if (showsSideRows())
        return;
    for (std::size_t &i : m_rows)
        if (i >= index)
            ++i;
    if (!(m_filter.showsAll() || m_filter.matches(*m_list, index)))
        return;
    const auto pos = insertionPoint(index);
    const int at = static_cast<int>(pos - m_rows.begin());
    beginInsertRows({}, at, at);
    m_rows.insert(pos, index);
    endInsertRows();
}

void ResultListModel::sideRowsChanged()
{
    if (!showsSideRows())
        return;
    beginResetModel();
    m_rows = matchingRows();
    applySort();
    endResetModel();
}

// Empties the view and keeps the filter, so that rows added afterwards pass through it.
void ResultListModel::cleared()
{
    beginResetModel();
    // A new list starts in the run's order.
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    m_rows.clear();
    m_rows.shrink_to_fit();
    endResetModel();
}

} // namespace mirvel::shell
