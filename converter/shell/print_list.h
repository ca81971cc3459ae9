#pragma once
// The result list on paper: the rows as the window shows them (filtered,
// searched, sorted), the columns in the window's order and widths scaled to
// the page. Every page is headed by the list's title, the master's file name
// and the counts, and ends with its page number.

#include <QString>

class QPrinter;
class QTableView;

namespace mirvel::shell {

struct PrintHeading
{
    QString file;   // the master the list was made from
    QString shown;  // "n 件中 m 件を表示" and what is shown
    QString counts; // the counts of the whole list
};

// Prints what `view` shows onto `printer`. Returns the number of pages.
int PrintResultList(QPrinter &printer, const QTableView &view, const PrintHeading &heading);

} // namespace mirvel::shell
