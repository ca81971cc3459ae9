// The settings dialog, offscreen: its first opening, the toggle, the refused
// OK and what the next opening shows.

#include "converter/settings/EditFile.h"

#include "common/sjis.h"
#include "qtsupport/testing/qt_test_support.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace mirvel;

namespace {

// Each comparison adds 1 or 0, so the sum is the number of checked items.
int marked(const TEditFileForm &form)
{
    int n = 0;
    for (int i = 0; i < form.CheckListBox1->count(); ++i)
        n += form.CheckListBox1->item(i)->checkState() == Qt::Checked;
    return n;
}

} // namespace

// Qt Test runs the private slots as separate tests. Each builds its own ConversionSettings instead
// of using the shared instance, so no choice leaks from one test into the next.
class EditFileTest : public QObject
{
    Q_OBJECT

private slots:
    void firstOpeningShowsTheDefaults()
    {
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        TEditFileForm form(settings);
        QCOMPARE(form.windowTitle(), QStringLiteral("更新対象ファイル設定"));
        QCOMPARE(form.size(), QSize(499, 338));
        QCOMPARE(form.systemButtons->checkedId(), 0);
        QCOMPARE(form.dataButtons->checkedId(), 0);
        QCOMPARE(form.CheckListBox1->count(), 47);
        QCOMPARE(marked(form), 47);
        QCOMPARE(form.CheckListBox1->item(0)->text(), QStringLiteral("北海道"));
        QCOMPARE(form.CheckListBox1->item(46)->text(), QStringLiteral("沖縄県"));
        QCOMPARE(form.ComboBox1->count(), 47);
        // Empty although the box holds 47 entries: FormCreate replaces the automatically selected
        // first one with the empty default.
        QCOMPARE(form.ComboBox1->currentText(), QString());
        QCOMPARE(form.DateTimePicker1->date(), QDate(2003, 4, 1));
        QCOMPARE(form.DateTimePicker2->date(), QDate::currentDate());
        QVERIFY(form.DateTimePicker1->calendarPopup());
        QVERIFY(form.Button2->isDefault());
        // Filled from top to bottom, then left to right.
        const QRect first = form.CheckListBox1->visualItemRect(form.CheckListBox1->item(0));
        // The same left edge with a larger top shows that the second item lies below the first,
        // not beside it.
        const QRect second = form.CheckListBox1->visualItemRect(form.CheckListBox1->item(1));
        QCOMPARE(second.left(), first.left());
        QVERIFY(second.top() > first.top());
    }

    void toggleInvertsEveryMark()
    {
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        // Names must be given in CP932, as the settings hold them, or FormCreate would find no
        // match and mark nothing.
        settings.Prefectures = {ToCp932("北海道"), ToCp932("沖縄県")};
        TEditFileForm form(settings);
        QCOMPARE(marked(form), 2);
        form.Button3Click();
        // 47 - 2 = 45: the two marked names are cleared and the rest become marked.
        QCOMPARE(marked(form), 45);
        QCOMPARE(form.CheckListBox1->item(0)->checkState(), Qt::Unchecked);
        form.Button3Click();
        QCOMPARE(marked(form), 2);
    }

    void okWithoutPrefectureIsRefused()
    {
        // Records the warning in `shown`, which the checks below read for its count, kind and
        // text.
        test::ScriptedMessageBoxes boxes;
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        {
            // The inner scope ends the first form before the settings are checked and a second
            // form is opened on them.
            TEditFileForm form(settings);
            form.Button3Click(); // nothing marked
            // This and the radio change differ from the defaults on purpose, so a refused OK that
            // wrote them would be noticed below.
            form.ComboBox1->setEditText(QStringLiteral("愛知"));
            form.dataButtons->button(1)->setChecked(true);
            form.Button2Click();
            // Rejected is also the result a new dialog starts with; here it shows that accept()
            // was not called.
            QCOMPARE(form.result(), int(QDialog::Rejected));
            QCOMPARE(boxes.shown.size(), std::size_t(1));
            QCOMPARE(boxes.shown[0].kind, MessageKind::Warning);
            QCOMPARE(boxes.shown[0].text, QStringLiteral("コンバート対象都道府県が選択されていません"));
        }
        // Only the marks were written.
        QVERIFY(settings.Prefectures.empty());
        // Still 0 although button 1 was checked, because Button2Click returned before reaching
        // this field.
        QCOMPARE(settings.TargetData, 0);
        QVERIFY(settings.DefaultPrefecture.empty());
        TEditFileForm again(settings);
        QCOMPARE(marked(again), 0);
    }

    void okWritesEverythingAndTheNextOpeningShowsIt()
    {
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        {
            TEditFileForm form(settings);
            form.systemButtons->button(1)->setChecked(true);
            form.dataButtons->button(1)->setChecked(true);
            // All 47 start marked, so one toggle clears them and the next line leaves exactly one
            // marked.
            form.Button3Click();
            // Index 22 is the 23rd name, as counting starts at 0 with 北海道.
            form.CheckListBox1->item(22)->setCheckState(Qt::Checked); // 愛知県
            form.ComboBox1->setEditText(QStringLiteral("愛知")); // stored as typed
            form.DateTimePicker1->setDate(QDate(2005, 4, 1));
            // The same day at both ends makes a range of one day, which the dialog stores
            // unchanged.
            form.DateTimePicker2->setDate(QDate(2005, 4, 1));
            form.Button2Click();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QCOMPARE(settings.TargetSystem, 1);
        QCOMPARE(settings.TargetData, 1);
        QCOMPARE(settings.Prefectures, std::vector<std::string>{ToCp932("愛知県")});
        // The short form comes back without 県, so the typed text was not replaced by the matching
        // list entry.
        QCOMPARE(settings.DefaultPrefecture, ToCp932("愛知"));
        QVERIFY(settings.FirstDate == std::chrono::year{2005} / 4 / 1);
        QVERIFY(settings.LastDate == std::chrono::year{2005} / 4 / 1);

        // A second form on the same settings checks the way back, from stored values to controls.
        TEditFileForm again(settings);
        QCOMPARE(again.systemButtons->checkedId(), 1);
        QCOMPARE(again.dataButtons->checkedId(), 1);
        QCOMPARE(marked(again), 1);
        QCOMPARE(again.ComboBox1->currentText(), QStringLiteral("愛知"));
        QCOMPARE(again.DateTimePicker1->date(), QDate(2005, 4, 1));
    }

    void cancelWritesNothing()
    {
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        TEditFileForm form(settings);
        form.dataButtons->button(1)->setChecked(true);
        // QDialog turns Escape into reject(), the same slot that the cancel button is connected
        // to.
        QTest::keyClick(&form, Qt::Key_Escape);
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QCOMPARE(settings.TargetData, 0);
        // Still the full default list: marks, too, reach the settings only through Button2Click.
        QCOMPARE(settings.Prefectures.size(), std::size_t(47));
    }
};

// Generates main() with the application object that widgets need. The moc file is included after
// it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(EditFileTest)
#include "edit_file_test.moc"
