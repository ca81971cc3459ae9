/*
 * Builds the settings dialog over a ConversionSettings held by reference, so that object must
 * outlive the form. The constructor creates the controls and then calls FormCreate, which copies
 * the settings into them; edits stay in the controls until Button2Click copies them back and
 * accepts, while Button1 just rejects. Names are CP932 in the settings and Unicode in the widgets,
 * converted at each crossing. Beside this, showFile keeps the file label in step with the two
 * radio groups through the FileNamer given by setFileNamer.
 */
#include "EditFile.h"

#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mirvel {
namespace {

// The double casts are needed because chrono's month and day convert explicitly to unsigned, not
// straight to the int that QDate takes.
QDate toQDate(std::chrono::year_month_day d)
{
    return QDate(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                 static_cast<int>(static_cast<unsigned>(d.day())));
}

// Starting from a chrono::year makes the slashes build a date instead of dividing integers: 2005,
// 4 and 1 become 2005/04/01.
std::chrono::year_month_day fromQDate(const QDate &d)
{
    return std::chrono::year{d.year()} / d.month() / d.day();
}

// Returns the box and hands the button group back through `buttons`. The group is a child of the
// box, so both are destroyed together.
QGroupBox *radioGroup(QWidget *parent, const QString &caption, const QStringList &items, QButtonGroup *&buttons,
                      const QRect &geometry)
{
    auto *box = new QGroupBox(caption, parent);
    box->setGeometry(geometry);
    auto *layout = new QVBoxLayout(box);
    buttons = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto *radio = new QRadioButton(items[i], box);
        // The id is the position in `items`, and these ids are what the settings store as
        // TargetSystem and TargetData. Reordering the captions would change the meaning of stored
        // numbers; without an explicit id Qt would assign negative ones and button(0) would find
        // nothing.
        buttons->addButton(radio, i);
        layout->addWidget(radio);
    }
    return box;
}

QDateEdit *datePicker(QWidget *parent, const QRect &geometry)
{
    auto *picker = new QDateEdit(parent);
    picker->setGeometry(geometry);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    return picker;
}

} // namespace

TEditFileForm::TEditFileForm(ConversionSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("更新対象ファイル設定"));
    setFixedSize(499, 338);
    // Clears one flag and keeps the others the dialog already has; passing a fresh set would lose
    // them.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    RadioGroup1 = radioGroup(this, QStringLiteral("対象システム"),
                             {QStringLiteral("自動車整備業システム トルヴィ Ver4.7以降"),
                              QStringLiteral("自動車販売見積システム ネリカマル Ver1.1以降")},
                             systemButtons, QRect(8, 8, 300, 64));
    RadioGroup2 = radioGroup(this, QStringLiteral("対象データ"),
                             {QStringLiteral("顧客マスタ"), QStringLiteral("住所マスタ")}, dataButtons,
                             QRect(316, 8, 175, 64));

    auto *prefectureLabel = new QLabel(QStringLiteral("コンバート対象都道府県(&O)"), this);
    prefectureLabel->setGeometry(8, 84, 200, 16);
    Button3 = new QPushButton(QStringLiteral("選択切替(&G)"), this);
    Button3->setGeometry(214, 80, 88, 22);
    // 47 check boxes in columns of a quarter of the list's width, filled from
    // top to bottom and then from left to right.
    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setGeometry(8, 106, 294, 129);
    CheckListBox1->setFlow(QListView::TopToBottom);
    CheckListBox1->setWrapping(true);
    CheckListBox1->setResizeMode(QListView::Adjust);
    // Integer division gives 73, so four columns take 292 of the 294 pixels; each cell is 14 high.
    CheckListBox1->setGridSize(QSize(294 / 4, 12 + 2));
    CheckListBox1->setUniformItemSizes(true);
    // A quarter of the width holds the mark and four characters only when
    // nothing else takes room.
    CheckListBox1->setTextElideMode(Qt::ElideNone);
    CheckListBox1->setStyleSheet(QStringLiteral("QListWidget::item { padding: 0px; margin: 0px; }"));
    for (const std::string &name : AllPrefectures()) {
        // Passing the list as parent both appends the item and gives the list ownership. The text
        // is later converted back to CP932 to identify the prefecture, so it must stay the plain
        // name.
        auto *item = new QListWidgetItem(fromCp932(name), CheckListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // An item shows a check box only once it has a check state, so one is set here even though
        // FormCreate decides the real mark.
        item->setCheckState(Qt::Unchecked);
    }
    prefectureLabel->setBuddy(CheckListBox1);

    auto *options = new QGroupBox(QStringLiteral("その他オプション(&N)"), this);
    options->setGeometry(316, 80, 175, 155);
    auto *assumeLabel = new QLabel(QStringLiteral("都道府県がない行は(&P)"), options);
    assumeLabel->setGeometry(10, 24, 155, 16);
    ComboBox1 = new QComboBox(options);
    ComboBox1->setGeometry(10, 44, 120, 22);
    ComboBox1->setEditable(true);
    // Typed text is accepted without being added to the list, which keeps the 47 entries as they
    // are.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string &name : AllPrefectures())
        ComboBox1->addItem(fromCp932(name));
    assumeLabel->setBuddy(ComboBox1);
    auto *regarded = new QLabel(QStringLiteral("と見なす"), options);
    regarded->setGeometry(10, 72, 100, 16);

    auto *dateLabel = new QLabel(QStringLiteral("施行日付範囲(&D)"), this);
    dateLabel->setGeometry(8, 248, 120, 16);
    DateTimePicker1 = datePicker(this, QRect(8, 268, 130, 22));
    auto *tilde = new QLabel(QStringLiteral("～"), this);
    tilde->setGeometry(144, 271, 16, 16);
    DateTimePicker2 = datePicker(this, QRect(164, 268, 130, 22));
    dateLabel->setBuddy(DateTimePicker1);

    // The file Open will read, for the system and data chosen.
    FileLabel = new QLabel(this);
    FileLabel->setObjectName("FileLabel");
    FileLabel->setGeometry(316, 244, 175, 50);
    FileLabel->setWordWrap(true);
    FileLabel->setTextFormat(Qt::PlainText);
    FileLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Changing the choice toggles two buttons, one off and one on; reacting only to the one turned
    // on refreshes the label once per change.
    connect(systemButtons, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            showFile();
    });
    connect(dataButtons, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            showFile();
    });

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(8, 298, 483, 4);
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setGeometry(318, 308, 80, 24);
    Button2->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("キャンセル"), this);
    Button1->setGeometry(408, 308, 80, 24);

    connect(Button3, &QPushButton::clicked, this, &TEditFileForm::Button3Click);
    connect(Button2, &QPushButton::clicked, this, &TEditFileForm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    // Focus: the list, the toggle, the prefecture box, the dates, OK, Cancel, then the product and the file.
    QWidget *order[] = {CheckListBox1, Button3, ComboBox1, DateTimePicker1, DateTimePicker2, Button2, Button1,
                        systemButtons->button(0), systemButtons->button(1), dataButtons->button(0),
                        dataButtons->button(1)};
    // Links neighbours pairwise, first to second, second to third and so on; the bound i + 1 stops
    // before reading past the last entry.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    CheckListBox1->setFocus();

    // Runs last because it writes to controls created above.
    FormCreate();
}

void TEditFileForm::FormCreate()
{
    // A number without a matching button yields null and leaves the group unchecked; checkedId()
    // is then -1, which showFile and Button2Click read as 0.
    if (auto *b = systemButtons->button(m_settings.TargetSystem))
        b->setChecked(true);
    if (auto *b = dataButtons->button(m_settings.TargetData))
        b->setChecked(true);
    // Adding the first item to the combo box selects it, so the text is set even when the default
    // is empty; otherwise the first prefecture would appear as the assumed one. Text that matches
    // no entry is shown as it is.
    ComboBox1->setEditText(fromCp932(m_settings.DefaultPrefecture));
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        QListWidgetItem *item = CheckListBox1->item(i);
        // The comparison is made in CP932, the encoding of the settings. A stored name that
        // matches no item marks nothing, and so is gone after the next OK.
        const std::string name = toCp932(item->text());
        const bool marked = std::find(m_settings.Prefectures.begin(), m_settings.Prefectures.end(), name)
                            != m_settings.Prefectures.end();
        item->setCheckState(marked ? Qt::Checked : Qt::Unchecked);
    }
    DateTimePicker1->setDate(toQDate(m_settings.FirstDate));
    DateTimePicker2->setDate(toQDate(m_settings.LastDate));
}

// Refreshes the label at once, since the radio buttons were already set in the constructor, when
// no namer existed. An empty namer blanks the label.
void TEditFileForm::setFileNamer(FileNamer namer)
{
    m_fileNamer = std::move(namer);
    showFile();
}

void TEditFileForm::showFile()
{
    if (!m_fileNamer) {
        FileLabel->clear();
        return;
    }
    const QString file = m_fileNamer(std::max(0, systemButtons->checkedId()), std::max(0, dataButtons->checkedId()));
    FileLabel->setText(QStringLiteral("読み込むファイル:\n") + file);
    // The tooltip carries the name alone, readable in full where the small label may cut it off.
    FileLabel->setToolTip(file);
}

// Inverts each mark instead of setting all alike: with 2 of 47 marked, one click leaves 45 marked
// and a second restores the 2.
void TEditFileForm::Button3Click()
{
    for (int i = 0; i < CheckListBox1->count(); ++i) {
        QListWidgetItem *item = CheckListBox1->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

void TEditFileForm::Button2Click()
{
    // Cleared first so that names from the previous choice are not kept or doubled; the loop then
    // adds the marked ones in list order.
    m_settings.Prefectures.clear();
    for (int i = 0; i < CheckListBox1->count(); ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked)
            m_settings.Prefectures.push_back(toCp932(CheckListBox1->item(i)->text()));
    if (m_settings.Prefectures.empty()) {
        MessageBoxes::current().show(this, MessageKind::Warning,
                                     QStringLiteral("コンバート対象都道府県が選択されていません"),
                                     MessageButtons::Ok);
        // Leaves before accept(), so the dialog stays open, and the dates, default prefecture and
        // radio choices in the settings keep their earlier values.
        return;
    }
    m_settings.FirstDate = fromQDate(DateTimePicker1->date());
    m_settings.LastDate = fromQDate(DateTimePicker2->date());
    // Takes the text as typed, which need not be one of the listed names; empty means no default.
    m_settings.DefaultPrefecture = toCp932(ComboBox1->currentText());
    m_settings.TargetSystem = systemButtons->checkedId() < 0 ? 0 : systemButtons->checkedId();
    m_settings.TargetData = dataButtons->checkedId() < 0 ? 0 : dataButtons->checkedId();
    accept();
}

} // namespace mirvel
