#pragma once
// The edit dialog of a result row: its three new address lines, each in an
// editable drop-down box that offers the distinct values of that line among
// the row's alternatives.

#include "converter/engine/address_change.h"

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

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QComboBox *ComboBox1;
    QComboBox *ComboBox2;
    QComboBox *ComboBox3;
    QPushButton *Button1; // OK
    QPushButton *Button2; // キャンセル

private:
    QComboBox *box(int line) const;
    void remember(int line, const std::string &value);

    // Per box: the texts shown so far and the bytes they came from, because
    // CP932 has characters with two codes that show alike.
    std::array<QHash<QString, std::string>, 3> m_original;
};

} // namespace mirvel::shell
