#pragma once
// Paints the cells of the result list from the model's roles: the row's tint,
// the old and new address backgrounds, the changed new lines in blue bold and
// the triangle of rows with alternatives.

#include <QColor>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace mirvel::shell {

struct CellLook
{
    QColor text;
    bool bold = false;
    QColor background;

    bool operator==(const CellLook &) const = default;
};

class ResultListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // `triangle` is image 0 of ImageList1 (12 by 12).
    ResultListDelegate(QPixmap triangle, QObject *parent = nullptr);

    // The row before its cells: white with the row's tint subtracted.
    static QColor ListView1CustomDrawItem(int imageIndex);
    // One cell: `changed` says whether a new line (columns 5 to 7) differs
    // from its old line.
    static CellLook ListView1CustomDrawSubItem(int column, int imageIndex, bool changed);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QPixmap m_triangle;
};

} // namespace mirvel::shell
