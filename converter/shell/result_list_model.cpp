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
    return fromCp932(row.date);
}

} // namespace

int ResultListModel::imageIndex(const AddressChange &row)
{
    return row.hasAlternatives() ? 0 : row.toCheck() ? 1 : -1;
}

int ResultListModel::imageIndex(const ResultList &list, std::size_t index)
{
    const AddressChange &row = list.at(index);
    return row.hasAlternatives() ? 0 : list.toCheck(index) ? 1 : -1;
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
    switch (list.fit(index)) {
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

int ResultListModel::viewRow(std::size_t listIndex) const
{
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), listIndex);
    return at != m_rows.end() && *at == listIndex ? static_cast<int>(at - m_rows.begin()) : -1;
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
    if (listIndex >= m_list->size())
        return {};
    const AddressChange &r = m_list->at(listIndex);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(r, column);
    case ImageIndexRole:
        return imageIndex(*m_list, listIndex);
    case FitRole:
        return static_cast<int>(m_list->fit(listIndex));
    case OverriddenRole:
        return m_list->overridden(listIndex);
    case Qt::ToolTipRole:
        return toolTip(*m_list, listIndex);
    case ChangedRole:
        if (isNewAddressColumn(column)) {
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
    m_rows = MatchingRows(list, m_filter);
    endResetModel();
}

void ResultListModel::setFilter(ResultFilter filter)
{
    beginResetModel();
    m_filter = std::move(filter);
    m_rows = MatchingRows(*m_list, m_filter);
    endResetModel();
}

void ResultListModel::rowsAdded(std::size_t first, std::size_t count)
{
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

void ResultListModel::rowChanged(std::size_t index)
{
    const auto pos = std::lower_bound(m_rows.begin(), m_rows.end(), index);
    const int at = static_cast<int>(pos - m_rows.begin());
    const bool shown = pos != m_rows.end() && *pos == index;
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

void ResultListModel::rowRemoved(std::size_t index)
{
    auto pos = std::lower_bound(m_rows.begin(), m_rows.end(), index);
    if (pos != m_rows.end() && *pos == index) {
        const int at = static_cast<int>(pos - m_rows.begin());
        beginRemoveRows({}, at, at);
        pos = m_rows.erase(pos);
        // The rows below move up in the list.
        for (auto i = pos; i != m_rows.end(); ++i)
            --*i;
        endRemoveRows();
        return;
    }
    for (auto i = pos; i != m_rows.end(); ++i)
        --*i;
}

void ResultListModel::cleared()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    endResetModel();
}

} // namespace mirvel::shell
