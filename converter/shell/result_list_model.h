#pragma once
// The rows of the result list, in the order the conversion run added them.
// The model owns the rows and with them their alternatives; the delegate
// paints from the roles below.

#include "converter/engine/result_row.h"

#include <QAbstractTableModel>

#include <array>
#include <string>
#include <vector>

namespace mirvel::shell {

class ResultListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        ImageIndexRole = Qt::UserRole + 1, // int: 0 triangle, 1 to check, -1 none (every column)
        ChangedRole,                       // bool: new address columns, the new line differs from the old one
    };
    static constexpr int kColumnCount = ResultRow::SubItemCount + 1;

    // Column 0 shows the caption, column c > 0 sub-item c - 1.
    static constexpr int columnOf(ResultRow::SubItem item) { return item + 1; }
    static constexpr bool isOldAddressColumn(int column)
    {
        return column >= columnOf(ResultRow::OldLine1) && column <= columnOf(ResultRow::OldLine3);
    }
    static constexpr bool isNewAddressColumn(int column)
    {
        return column >= columnOf(ResultRow::NewLine1) && column <= columnOf(ResultRow::NewLine3);
    }

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Captions and widths of the columns, in order.
    static QString columnCaption(int column);
    static int columnWidth(int column);

    const ResultRow &row(std::size_t index) const { return m_rows.at(index); }
    std::size_t size() const { return m_rows.size(); }

    void append(ResultRow row);
    void remove(std::size_t index);
    void clear();
    // The three new address lines (CP932) of row `index`.
    void setNewLines(std::size_t index, const std::array<std::string, 3> &lines);

private:
    std::vector<ResultRow> m_rows;
};

} // namespace mirvel::shell
