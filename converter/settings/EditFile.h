#pragma once
// TEditFileForm: the settings dialog that Open shows. It fills its controls
// from ConversionSettings and writes them back on OK, which it refuses while
// no prefecture is marked (the marks are written all the same).

#include "converter/settings/share.h"

#include <QDialog>

#include <functional>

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

    // Names the file that Open will read for a target system and data (the
    // radio buttons' numbers): shown below the options, as the choice changes.
    using FileNamer = std::function<QString(int targetSystem, int targetData)>;
    void setFileNamer(FileNamer namer);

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
    QLabel *FileLabel = nullptr;    // the file Open will read

public slots:
    void Button3Click();
    void Button2Click();

private:
    void FormCreate();

    void showFile();

    ConversionSettings &m_settings;
    FileNamer m_fileNamer;
};

} // namespace mirvel
