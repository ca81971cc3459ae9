#include "result_list_model.h"

#include "qtsupport/qt_text.h"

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
    return row.hasAlternatives() ? 0 : row.check ? 1 : -1;
}

ResultListModel::ResultListModel(const ResultList &list, QObject *parent)
    : QAbstractTableModel(parent)
    , m_list(&list)
    , m_shown(list.size())
{
}

int ResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown);
}

int ResultListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const
{
    // Between a change of the list and its notice the view may still ask for
    // a row that is gone.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount
        || static_cast<std::size_t>(index.row()) >= m_list->size())
        return {};
    const AddressChange &r = m_list->at(static_cast<std::size_t>(index.row()));
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(r, column);
    case ImageIndexRole:
        return imageIndex(r);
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
    m_shown = list.size();
    endResetModel();
}

void ResultListModel::rowsAdded(std::size_t first, std::size_t count)
{
    if (count == 0)
        return;
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    m_shown += count;
    endInsertRows();
}

void ResultListModel::rowChanged(std::size_t index)
{
    const int at = static_cast<int>(index);
    emit dataChanged(this->index(at, 0), this->index(at, kColumnCount - 1));
}

void ResultListModel::rowRemoved(std::size_t index)
{
    const int at = static_cast<int>(index);
    beginRemoveRows({}, at, at);
    --m_shown;
    endRemoveRows();
}

void ResultListModel::cleared()
{
    beginResetModel();
    m_shown = 0;
    endResetModel();
}

} // namespace mirvel::shell
