#pragma once
// The result list as the window shows it: the work's ResultList mapped to
// columns (code, name, old and new lines, date), pictures and tints. The model
// copies nothing; it reads the list row by row as the view asks, and the
// window tells it of each change of the list (ResultListObserver).

#include "converter/pipeline/result_list.h"

#include <QAbstractTableModel>

#include <cstddef>

namespace mirvel::shell {

class ResultListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        ImageIndexRole = Qt::UserRole + 1, // int: 0 triangle, 1 to check, -1 none (every column)
        ChangedRole,                       // bool: new address columns, the new line differs from the old one
    };
    enum Column {
        CodeColumn = 0,
        NameColumn,
        OldLine1Column,
        NewLine1Column = OldLine1Column + 3,
        DateColumn = NewLine1Column + 3,
        kColumnCount,
    };
    static constexpr bool isOldAddressColumn(int column)
    {
        return column >= OldLine1Column && column < OldLine1Column + 3;
    }
    static constexpr bool isNewAddressColumn(int column)
    {
        return column >= NewLine1Column && column < NewLine1Column + 3;
    }
    // The picture of a row: 0 the triangle (alternatives), 1 to check, -1 none.
    static int imageIndex(const AddressChange &row);

    explicit ResultListModel(const ResultList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Captions and widths of the columns, in order.
    static QString columnCaption(int column);
    static int columnWidth(int column);

    // Shows `list` from now on.
    void setList(const ResultList &list);
    const ResultList &list() const { return *m_list; }
    // Rows shown.
    std::size_t size() const { return m_shown; }

    // What changed in the list, after it changed.
    void rowsAdded(std::size_t first, std::size_t count);
    void rowChanged(std::size_t index);
    void rowRemoved(std::size_t index);
    void cleared();

private:
    const ResultList *m_list;
    // The rows the view knows of: the list's size as of the last change told.
    std::size_t m_shown = 0;
};

} // namespace mirvel::shell
