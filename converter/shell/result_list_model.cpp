#include "result_list_model.h"

#include "qtsupport/qt_text.h"

#include "common/error.h"

#include <array>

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

const std::string &cellText(const ResultRow &row, int column)
{
    return column == 0 ? row.caption
                       : row.subItems[static_cast<std::size_t>(column - ResultListModel::columnOf(ResultRow::Name))];
}

} // namespace

int ResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ResultListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount)
        return {};
    const ResultRow &r = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return fromCp932(cellText(r, column));
    case ImageIndexRole:
        return r.imageIndex;
    case ChangedRole:
        if (isNewAddressColumn(column)) {
            const auto line = static_cast<std::size_t>(column - columnOf(ResultRow::NewLine1));
            return r.subItems[ResultRow::OldLine1 + line] != r.subItems[ResultRow::NewLine1 + line];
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

void ResultListModel::append(ResultRow row)
{
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

void ResultListModel::remove(std::size_t index)
{
    if (index >= m_rows.size())
        throw Error("result row " + std::to_string(index) + " out of range");
    const int at = static_cast<int>(index);
    beginRemoveRows({}, at, at);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    endRemoveRows();
}

void ResultListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    endResetModel();
}

void ResultListModel::setNewLines(std::size_t index, const std::array<std::string, 3> &lines)
{
    ResultRow &r = m_rows.at(index);
    for (std::size_t i = 0; i < 3; ++i)
        r.subItems[ResultRow::NewLine1 + i] = lines[i];
    const int at = static_cast<int>(index);
    emit dataChanged(this->index(at, 0), this->index(at, kColumnCount - 1));
}

} // namespace mirvel::shell
