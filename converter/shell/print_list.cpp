/*
 * Draws the rows and visible columns of a table view onto a printer, page by page. All measures
 * are taken first: column positions from the view's header, the line height from the printer's
 * font metrics, and from these the rows per page and the page count. The page loop then draws
 * three heading lines, the column captions, a slice of the model's rows and the page number.
 */
#include "print_list.h"

#include "result_list_model.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPainter>
#include <QPrinter>
#include <QTableView>

#include <vector>

namespace mirvel::shell {
namespace {

constexpr int kPointSize = 8;

} // namespace

// Returns 0 when the painter cannot start on the printer, and otherwise at least 1, since an empty
// list still gives a page with its headings.
int PrintResultList(QPrinter &printer, const QTableView &view, const PrintHeading &heading)
{
    const QAbstractItemModel *model = view.model();
    const QHeaderView *header = view.horizontalHeader();
    QPainter painter;
    if (!painter.begin(&printer))
        return 0;

    // The columns the window shows, in its order; their widths scaled to the page.
    std::vector<int> columns;
    int totalWidth = 0;
    // Visual positions are walked and turned into logical ones, because the model is asked by
    // logical column.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (header->isSectionHidden(column))
            continue;
        columns.push_back(column);
        totalWidth += header->sectionSize(column);
    }
    const QRect page = painter.viewport();
    QFont font = view.font();
    font.setPointSize(kPointSize);
    QFont bold = font;
    bold.setBold(true);
    painter.setFont(font);
    const QFontMetrics metrics(font, painter.device());
    const int line = metrics.height() + metrics.height() / 3;
    // Columns 1200 wide in all on a page 4800 wide give 4.0, so one of 120 takes 480; 1.0 avoids a
    // division by zero when no column is visible.
    const double scale = totalWidth > 0 ? static_cast<double>(page.width()) / totalWidth : 1.0;
    std::vector<int> left, width;
    double x = page.left();
    for (const int column : columns) {
        left.push_back(static_cast<int>(x));
        const double w = header->sectionSize(column) * scale;
        width.push_back(static_cast<int>(w));
        // The sum stays a double, so the fractions cut off the positions do not add up along the
        // row.
        x += w;
    }

    const int headingLines = 3;
    const int top = page.top() + headingLines * line;
    const int bottom = page.bottom() - line; // the page number
    // One line goes to the column captions. With a line of 40, top 120 and bottom 3959 this is 95
    // - 1 = 94 rows, and 200 rows need (200 + 93) / 94 = 3 pages. The lower limit of 1 keeps the
    // division below valid.
    const int rowsPerPage = std::max(1, (bottom - top) / line - 1);
    const int rows = model->rowCount();
    const int pages = std::max(1, (rows + rowsPerPage - 1) / rowsPerPage);
    const int pad = metrics.horizontalAdvance(QLatin1Char(' ')) / 2 + 1;

    const auto cell = [&](int i, int y, const QString &text) {
        const QRect r(left[static_cast<std::size_t>(i)] + pad, y, width[static_cast<std::size_t>(i)] - 2 * pad, line);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
    };
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            printer.newPage();
        painter.setFont(bold);
        int y = page.top();
        painter.drawText(QRect(page.left(), y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("コンバート結果一覧　%1").arg(heading.file));
        painter.setFont(font);
        y += line;
        painter.drawText(QRect(page.left(), y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, heading.shown);
        y += line;
        painter.drawText(QRect(page.left(), y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, heading.counts);

        y = top;
        painter.setFont(bold);
        for (std::size_t i = 0; i < columns.size(); ++i)
            cell(static_cast<int>(i), y, model->headerData(columns[i], Qt::Horizontal).toString());
        painter.setFont(font);
        painter.drawLine(page.left(), y + line, page.right(), y + line);
        y += line;
        const int first = p * rowsPerPage;
        for (int row = first; row < std::min(rows, first + rowsPerPage); ++row) {
            const bool excluded = model->index(row, 0).data(ResultListModel::ExcludedRole).toBool();
            painter.setPen(excluded ? QColor(128, 128, 128) : QColor(0, 0, 0));
            for (std::size_t i = 0; i < columns.size(); ++i) {
                QString text = model->index(row, columns[i]).data().toString();
                // A person's check mark, as the window draws it before the number.
                if (columns[i] == ResultListModel::CodeColumn
                    && model->index(row, 0).data(ResultListModel::ReviewedRole).toBool())
                    text = QStringLiteral("✓") + text;
                cell(static_cast<int>(i), y, text);
            }
            y += line;
            painter.setPen(QColor(200, 200, 200));
            painter.drawLine(page.left(), y, page.right(), y);
            // Back to black, as the page number and the next page's headings use the pen left
            // here.
            painter.setPen(QColor(0, 0, 0));
        }
        painter.drawText(QRect(page.left(), bottom, page.width(), line), Qt::AlignCenter,
                         QStringLiteral("%1 / %2 ページ").arg(p + 1).arg(pages));
    }
    painter.end();
    return pages;
}

} // namespace mirvel::shell
