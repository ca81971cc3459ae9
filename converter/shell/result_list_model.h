#pragma once
// The result list as the window shows it: the work's ResultList mapped to
// columns (row number, name, old and new lines, date, the record's code and
// why a person should look), pictures and tints, narrowed to the rows a
// ResultFilter lets through and sorted by a column when asked. The model
// copies no row; it keeps the list indexes of the rows shown (the indexes of
// the excluded rows while the filter shows those) and reads the list as the
// view asks, and the window tells it of each change of the list
// (ResultListObserver).

#include "converter/pipeline/result_filter.h"
#include "converter/pipeline/result_list.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <vector>

namespace mirvel::shell {

class ResultListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role {
        ImageIndexRole = Qt::UserRole + 1, // int: 0 triangle, 1 to check, -1 none (every column)
        ChangedRole,                       // bool: new address columns, the new line differs from the old one
        FitRole,                           // int: LineFit of the row's new lines (every column)
        OverriddenRole,                    // bool: an edit of another row of the record replaces it (every column)
        ExcludedRole,                      // bool: a row the user excluded, shown greyed (every column)
        ReviewedRole,                      // bool: a person marked the row as checked (every column)
    };
    enum Column {
        CodeColumn = 0,
        NameColumn,
        OldLine1Column,
        NewLine1Column = OldLine1Column + 3,
        DateColumn = NewLine1Column + 3,
        // Added after the list's first columns; the window shows the code
        // beside 行.
        CustomerCodeColumn,
        ReasonColumn,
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
    // The picture of row `index` of the list, also to check for its fields.
    static int imageIndex(const ResultList &list, std::size_t index);
    // The tooltip of every cell of row `index`: the whole old and new address
    // with their lines, and why a person should look.
    static QString toolTip(const ResultList &list, std::size_t index);
    // An address as a person reads it in a menu: its lines that are not
    // empty, joined by " / ".
    static QString addressCaption(const AddressLines &lines);
    // Why a person should look at a row, as the 理由 column shows it: the
    // kinds of the row joined by "・", empty for a row that needs no one.
    static QString reasonText(const AddressChange &row, LineFit fit, bool edited, bool overridden);

    explicit ResultListModel(const ResultList &list, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Captions and widths of the columns, in order.
    static QString columnCaption(int column);
    static int columnWidth(int column);

    // Shows `list` from now on, through the same filter.
    void setList(const ResultList &list);
    const ResultList &list() const { return *m_list; }
    void setFilter(ResultFilter filter);
    const ResultFilter &filter() const { return m_filter; }
    // Whether the rows shown are the excluded ones (their indexes are those
    // of ResultList::excludedAt).
    bool showsExcluded() const { return m_filter.kind == ResultKind::Excluded; }
    // Whether the rows shown are beside the list (excluded, or left by the
    // run): nothing of them is edited, and the list's changes do not move them.
    bool showsSideRows() const { return showsExcluded() || m_filter.kind == ResultKind::Left; }
    // The reason the 理由 column gives a row the run left.
    static QString leftReasonText();
    // Sorts the rows shown by `column`; a column below 0 puts them back in
    // the list's order. Rows added or shown later stand at the end.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Rows shown.
    std::size_t size() const { return m_rows.size(); }
    // The list index of view row `row`, and the view row of a list index (-1: not shown).
    std::size_t listIndex(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    int viewRow(std::size_t listIndex) const;

    // What changed in the list, after it changed.
    void rowsAdded(std::size_t first, std::size_t count);
    void rowChanged(std::size_t index);
    void rowRemoved(std::size_t index);
    void rowInserted(std::size_t index);
    void sideRowsChanged();
    void cleared();

private:
    // The rows shown, without the sorting.
    std::vector<std::size_t> matchingRows() const;
    void applySort();
    // Where list index `index` stands among the rows shown, or end.
    std::vector<std::size_t>::iterator find(std::size_t index);
    // Where a row newly shown goes: in list order, or at the end while sorted.
    std::vector<std::size_t>::iterator insertionPoint(std::size_t index);

    const ResultList *m_list;
    ResultFilter m_filter;
    // The list indexes of the rows shown: ascending, unless sorted.
    std::vector<std::size_t> m_rows;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace mirvel::shell
