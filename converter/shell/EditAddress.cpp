#include "EditAddress.h"

#include "qtsupport/qt_text.h"


#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace mirvel::shell {

TEditAddressForm::TEditAddressForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("EditAddressForm");
    setWindowTitle(QStringLiteral("住所の編集"));
    setFixedSize(450, 175);

    const auto makeRow = [this](int y, const QString &caption, const char *labelName, const char *boxName,
                                QLabel *&label, QComboBox *&box) {
        label = new QLabel(caption, this);
        label->setObjectName(labelName);
        label->setGeometry(16, y + 4, 48, 16);
        box = new QComboBox(this);
        box->setObjectName(boxName);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setGeometry(72, y, 360, 24);
        label->setBuddy(box);
    };
    makeRow(16, QStringLiteral("住所&1"), "Label1", "ComboBox1", Label1, ComboBox1);
    makeRow(52, QStringLiteral("住所&2"), "Label2", "ComboBox2", Label2, ComboBox2);
    makeRow(88, QStringLiteral("住所&3"), "Label3", "ComboBox3", Label3, ComboBox3);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(268, 136, 80, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("キャンセル"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(356, 136, 80, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, Button1);
    setTabOrder(Button1, Button2);
    ComboBox1->setFocus();
}

QComboBox *TEditAddressForm::box(int line) const
{
    switch (line) {
    case 0:
        return ComboBox1;
    case 1:
        return ComboBox2;
    default:
        return ComboBox3;
    }
}

void TEditAddressForm::remember(int line, const std::string &value)
{
    m_original[static_cast<std::size_t>(line)].insert(fromCp932(value), value);
}

void TEditAddressForm::setRow(const AddressChange &row)
{
    for (const AddressLines &alternative : row.alternatives)
        for (int line = 0; line < 3; ++line)
            addDistinct(line, alternative[static_cast<std::size_t>(line)]);
    for (int line = 0; line < 3; ++line)
        setLineText(line, row.newLines[static_cast<std::size_t>(line)]);
}

void TEditAddressForm::addDistinct(int line, const std::string &value)
{
    QComboBox *b = box(line);
    const QString text = fromCp932(value);
    const QString key = foldLatinCase(text);
    for (int i = 0; i < b->count(); ++i)
        if (foldLatinCase(b->itemText(i)) == key)
            return;
    b->addItem(text);
    remember(line, value);
}

void TEditAddressForm::setLineText(int line, const std::string &value)
{
    remember(line, value);
    box(line)->setCurrentText(fromCp932(value));
}

std::string TEditAddressForm::lineText(int line) const
{
    const QString text = box(line)->currentText();
    const auto &original = m_original[static_cast<std::size_t>(line)];
    const auto found = original.constFind(text);
    return found != original.constEnd() ? *found : toCp932(text);
}

std::array<std::string, 3> TEditAddressForm::lines() const
{
    return {lineText(0), lineText(1), lineText(2)};
}

} // namespace mirvel::shell
