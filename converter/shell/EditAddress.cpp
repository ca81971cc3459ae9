/*
 * Lets a person correct the three new address lines of one result row and hands them back as
 * CP932. The caller sets the widths, the row and the reason, runs the dialog and then reads
 * lines(). Every text put into a box is also kept in m_original with the bytes it came from, and
 * lineText looks there first, so untouched text returns byte for byte. Each change of a box's text
 * updates the counter beside it against m_widths.
 */
#include "EditAddress.h"

#include "qtsupport/qt_text.h"


#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace mirvel::shell {

TEditAddressForm::TEditAddressForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("EditAddressForm");
    setWindowTitle(QStringLiteral("住所の編集"));
    setFixedSize(540, 255);

    const auto info = [this](int y, const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setGeometry(16, y, 508, 18);
        // Row texts are data: with automatic format detection, a name containing something like a
        // tag would be shown as rich text.
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    NameLabel = info(10, "NameLabel");
    OldAddressLabel = info(30, "OldAddressLabel");
    ReasonLabel = info(50, "ReasonLabel");
    constexpr int top = 80; // the lines below the row's own texts

    // Creates one caption and its box and stores both through the reference parameters into the
    // members. The buddy link makes the digit after "&" in the caption a shortcut that moves the
    // focus to the box.
    const auto makeRow = [this](int y, const QString &caption, const char *labelName, const char *boxName,
                                QLabel *&label, QComboBox *&box) {
        label = new QLabel(caption, this);
        label->setObjectName(labelName);
        label->setGeometry(16, y + 4, 48, 16);
        box = new QComboBox(this);
        box->setObjectName(boxName);
        box->setEditable(true);
        // Otherwise Enter in an editable box would add the typed text to the drop-down items.
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setGeometry(72, y, 360, 24);
        label->setBuddy(box);
    };
    makeRow(top, QStringLiteral("住所&1"), "Label1", "ComboBox1", Label1, ComboBox1);
    makeRow(top + 36, QStringLiteral("住所&2"), "Label2", "ComboBox2", Label2, ComboBox2);
    makeRow(top + 72, QStringLiteral("住所&3"), "Label3", "ComboBox3", Label3, ComboBox3);
    const auto counter = [this](int y, const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setGeometry(440, y + 4, 88, 16);
        return label;
    };
    Count1 = counter(top, "Count1");
    Count2 = counter(top + 36, "Count2");
    Count3 = counter(top + 72, "Count3");
    // Connected only after the boxes and counters exist, since updateCount uses both. The line
    // number is captured by value because the loop variable is gone when the signal arrives.
    for (int line = 0; line < 3; ++line)
        connect(box(line), &QComboBox::currentTextChanged, this, [this, line] { updateCount(line); });

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(358, top + 120, 80, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("キャンセル"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(446, top + 120, 80, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, ComboBox3);
    setTabOrder(ComboBox3, Button1);
    setTabOrder(Button1, Button2);
    ComboBox1->setFocus();
    // The boxes are still empty and have sent no signal yet, so the counters get their first texts
    // here.
    for (int line = 0; line < 3; ++line)
        updateCount(line);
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

// A later value with the same shown text replaces the earlier one. setRow writes the row's own
// lines after the alternatives, so the bytes of the new line win where both look alike.
void TEditAddressForm::remember(int line, const std::string &value)
{
    m_original[static_cast<std::size_t>(line)].insert(fromCp932(value), value);
}

QLabel *TEditAddressForm::count(int line) const
{
    switch (line) {
    case 0:
        return Count1;
    case 1:
        return Count2;
    default:
        return Count3;
    }
}

QString TEditAddressForm::countText(int line) const
{
    const std::size_t bytes = toCp932(box(line)->currentText()).size();
    const std::size_t width = m_widths[static_cast<std::size_t>(line)];
    // Two bytes make one full character: 7 bytes are shown as 3.5 and 30 bytes as 15.
    const QString used = QString::number(static_cast<double>(bytes) / 2.0, 'g', 4);
    // An unlimited line has no maximum to show. setLineWidths replaces only a complete match with
    // kUnlimitedLines, so a mixed set of widths can still bring this value here.
    if (width == kUnlimitedLines[0])
        return QStringLiteral("%1 字").arg(used);
    return QStringLiteral("%1/%2 字").arg(used).arg(width / 2);
}

// The limit itself still fits: with a width of 30 bytes, 30 stay in the normal colour and 31 turn
// red and bold.
void TEditAddressForm::updateCount(int line)
{
    QLabel *label = count(line);
    label->setText(countText(line));
    // Past the field's width Save would wrap or refuse the line.
    const bool over = toCp932(box(line)->currentText()).size() > m_widths[static_cast<std::size_t>(line)];
    label->setStyleSheet(over ? QStringLiteral("color: rgb(255, 0, 0); font-weight: bold;") : QString());
}

void TEditAddressForm::setLineWidths(const LineWidths &widths)
{
    // The fields of an unlimited list: 15 double-byte characters a line.
    m_widths = widths == kUnlimitedLines ? LineWidths{30, 30, 30} : widths;
    // New widths change no text and so raise no signal; the counters have to be refreshed by hand.
    for (int line = 0; line < 3; ++line)
        updateCount(line);
}

void TEditAddressForm::setReason(const QString &reason)
{
    ReasonLabel->setText(reason.isEmpty() ? QString() : QStringLiteral("確認: ") + reason);
}

void TEditAddressForm::setRow(const AddressChange &row)
{
    NameLabel->setText(QStringLiteral("名称: %1%2")
                           .arg(fromCp932(row.name), row.code.empty() ? QString()
                                                                      : QStringLiteral("　(顧客コード %1)").arg(fromCp932(row.code))));
    QStringList old;
    // Empty lines are left out so that no bare separator appears: "A", "" and "B" become "A / B".
    for (const std::string &line : row.oldLines)
        if (!line.empty())
            old << fromCp932(line);
    OldAddressLabel->setText(QStringLiteral("旧住所: ") + old.join(QStringLiteral(" / ")));
    for (const AddressLines &alternative : row.alternatives)
        for (int line = 0; line < 3; ++line)
            addDistinct(line, alternative[static_cast<std::size_t>(line)]);
    // The first item added to an empty box becomes its current text, so the row's new lines must
    // be set after the alternatives or the first alternative would be shown instead.
    for (int line = 0; line < 3; ++line)
        setLineText(line, row.newLines[static_cast<std::size_t>(line)]);
}

// The first spelling stays: if "ABC" is already an item, "abc" is neither added nor remembered.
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

// The lookup goes by the shown text, not by whether the user typed. Text changed and then typed
// back to a remembered form also gets its original bytes; anything else is converted anew.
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
