#pragma once
// The edit dialog of a result row: its three new address lines, each in an
// editable drop-down box that offers the distinct values of that line among
// the row's alternatives. Above them the row's name, its old address and why
// a person should look; beside each line how much of its field it fills.

#include "converter/engine/address_change.h"
#include "converter/engine/line_fit.h"

#include <QDialog>
#include <QHash>

#include <array>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace mirvel::shell {

class TEditAddressForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditAddressForm(QWidget *parent = nullptr);

    // Fills the boxes from `row`: the distinct values of its alternatives as
    // items, its new lines as texts.
    void setRow(const AddressChange &row);
    // Adds `value` (CP932) to the items of box `line` (0 to 2) unless the box
    // already holds an item equal to it, compared without regard to the case
    // of Latin letters.
    void addDistinct(int line, const std::string &value);
    void setLineText(int line, const std::string &value);
    // The text of box `line` as it stands, in CP932. A text the user left as
    // it was keeps its original bytes.
    std::string lineText(int line) const;
    std::array<std::string, 3> lines() const;
    // Why the row is to be looked at (the 理由 column), shown above the lines.
    void setReason(const QString &reason);
    // The widths of the master's fields in bytes (two a double-byte
    // character); unlimited: 15 double-byte characters a line are counted.
    void setLineWidths(const LineWidths &widths);
    // "n/15 字" for line `line` as typed: double-byte characters, a narrow
    // one counting half.
    QString countText(int line) const;

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QComboBox *ComboBox1;
    QComboBox *ComboBox2;
    QComboBox *ComboBox3;
    QLabel *NameLabel;
    QLabel *OldAddressLabel;
    QLabel *ReasonLabel;
    QLabel *Count1;
    QLabel *Count2;
    QLabel *Count3;
    QPushButton *Button1; // OK
    QPushButton *Button2; // キャンセル

private:
    QComboBox *box(int line) const;
    void remember(int line, const std::string &value);
    void updateCount(int line);
    QLabel *count(int line) const;

    // Per box: the texts shown so far and the bytes they came from, because
    // CP932 has characters with two codes that show alike.
    std::array<QHash<QString, std::string>, 3> m_original;
    LineWidths m_widths{30, 30, 30};
};

} // namespace mirvel::shell
