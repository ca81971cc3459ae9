#pragma once
// TEditFileForm: the settings dialog that Open shows. It fills its controls
// from ConversionSettings and writes them back on OK, which it refuses while
// no prefecture is marked (the marks are written all the same).

#include "converter/settings/share.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace mirvel {

class TEditFileForm : public QDialog
{
    Q_OBJECT

public:
    TEditFileForm(ConversionSettings &settings, QWidget *parent = nullptr);

    // The controls, named as laid out; tests reach them here.
    QGroupBox *RadioGroup1 = nullptr;
    QGroupBox *RadioGroup2 = nullptr;
    QButtonGroup *systemButtons = nullptr;
    QButtonGroup *dataButtons = nullptr;
    QListWidget *CheckListBox1 = nullptr;
    QPushButton *Button3 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QDateEdit *DateTimePicker1 = nullptr;
    QDateEdit *DateTimePicker2 = nullptr;
    QPushButton *Button2 = nullptr; // OK
    QPushButton *Button1 = nullptr; // キャンセル

public slots:
    void Button3Click();
    void Button2Click();

private:
    void FormCreate();

    ConversionSettings &m_settings;
};

} // namespace mirvel
