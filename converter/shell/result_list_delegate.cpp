/*
 * Paints each cell in two steps. The static functions work out the plain look from column, tint
 * and change alone; paint then reads the row's states from the model's roles and lets selection,
 * exclusion, replacement and a bad fit override that look. Column 0 also gives up part of its
 * width to the triangle and the check mark.
 */
#include "result_list_delegate.h"

#include "result_list_model.h"

#include <QApplication>
#include <QPainter>

namespace mirvel::shell {
namespace {

constexpr int kImageSize = 12; // ImageList1
constexpr int kTextMargin = 3;

// What each kind of row takes away from a background colour.
QColor subtractTint(QColor c, int imageIndex)
{
    // Other indexes, such as the model's -1, leave the colour alone. The new address background
    // (240, 255, 255) becomes (206, 255, 221) for index 0 and (206, 223, 253) for index 1.
    int r = 0, g = 0, b = 0;
    if (imageIndex == 0) { // alternatives
        r = 34;
        b = 34;
    } else if (imageIndex == 1) { // to check
        r = 34;
        g = 32;
        b = 2;
    }
    return QColor(qMax(0, c.red() - r), qMax(0, c.green() - g), qMax(0, c.blue() - b));
}

} // namespace

ResultListDelegate::ResultListDelegate(QPixmap triangle, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_triangle(std::move(triangle))
{
}

QColor ResultListDelegate::ListView1CustomDrawItem(int imageIndex)
{
    return subtractTint(QColor(255, 255, 255), imageIndex);
}

// A change affects only the text of the new address columns. The tint is subtracted last, from
// whichever background the column has.
CellLook ResultListDelegate::ListView1CustomDrawSubItem(int column, int imageIndex, bool changed)
{
    CellLook look{QColor(0, 0, 0), false, QColor(255, 255, 255)};
    if (ResultListModel::isNewAddressColumn(column) && changed) {
        look.text = QColor(0, 0, 255);
        look.bold = true;
    }
    if (ResultListModel::isOldAddressColumn(column))
        look.background = QColor(255, 240, 255);
    else if (ResultListModel::isNewAddressColumn(column))
        look.background = QColor(240, 255, 255);
    look.background = subtractTint(look.background, imageIndex);
    return look;
}

void ResultListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int imageIndex = index.data(ResultListModel::ImageIndexRole).toInt();
    const CellLook look =
        ListView1CustomDrawSubItem(index.column(), imageIndex, index.data(ResultListModel::ChangedRole).toBool());
    const bool tooLong = index.data(ResultListModel::FitRole).toInt() == static_cast<int>(LineFit::TooLong);
    const bool overridden = index.data(ResultListModel::OverriddenRole).toBool();
    // An excluded row is greyed whole: Save leaves it.
    const bool excluded = index.data(ResultListModel::ExcludedRole).toBool();
    const bool reviewed = index.data(ResultListModel::ReviewedRole).toBool();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;

    painter->save();
    // Selection hides both the grey of exclusion and the tint; exclusion hides the tint.
    painter->fillRect(option.rect, selected   ? palette.brush(QPalette::Highlight)
                                   : excluded ? QBrush(QColor(240, 240, 240))
                                              : QBrush(look.background));

    QRect textRect = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    if (index.column() == 0) {
        // The image column keeps its place also for rows without a picture.
        const QRect imageRect(textRect.left(), option.rect.top() + (option.rect.height() - kImageSize) / 2,
                              kImageSize, kImageSize);
        // Index 1 has no picture and shows by its tint alone.
        if (imageIndex == 0)
            painter->drawPixmap(imageRect, m_triangle);
        // right() is the last pixel inside, hence the 1: in a cell starting at 0 the picture
        // covers 3 to 14 and the text starts at 18.
        textRect.setLeft(imageRect.right() + 1 + kTextMargin);
        if (reviewed) {
            // A person checked the row: a green check mark before its number.
            QFont mark = option.font;
            mark.setBold(true);
            painter->setFont(mark);
            painter->setPen(selected ? palette.color(QPalette::HighlightedText) : QColor(0, 128, 0));
            const QString check = QStringLiteral("✓");
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, check);
            textRect.setLeft(textRect.left() + QFontMetrics(mark).horizontalAdvance(check) + 2);
        }
    }

    QFont font = option.font;
    font.setBold(look.bold);
    // A new address that an edit of the record replaces is struck through in grey.
    const bool newColumn = ResultListModel::isNewAddressColumn(index.column());
    // An excluded row is struck through in all its columns, a replaced one only in the new
    // address.
    font.setStrikeOut((overridden && newColumn) || excluded);
    painter->setFont(font);
    // A new address that Save will not write (it does not fit its fields) is red.
    const QColor pen = excluded                  ? QColor(128, 128, 128)
                       : overridden && newColumn ? QColor(128, 128, 128)
                       : tooLong && newColumn  ? QColor(255, 0, 0)
                                               : look.text;
    // On a selected row the grey and red give way to the highlight's text colour; bold and
    // strike-out stay.
    painter->setPen(selected ? palette.color(QPalette::HighlightedText) : pen);
    const QString text = index.data(Qt::DisplayRole).toString();
    // Measured with the same font that draws, since bold changes the width, and against the
    // rectangle the picture and mark have narrowed.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

QSize ResultListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // At least 16 high, so the 12 pixel picture keeps 2 pixels above and below.
    size.setHeight(qMax(size.height(), kImageSize + 4));
    return size;
}

} // namespace mirvel::shell
