// The real window driven through its actions and event loop, on real record
// files and a copy of the built work database: Open with the settings dialog,
// a whole conversion, Save declined and accepted, and closing during the
// analysis.

#include "converter/shell/Main.h"
#include "converter/shell/converter_app.h"
#include "converter/shell/result_list_delegate.h"
#include "converter/shell/result_list_model.h"
#include "qtsupport/testing/qt_test_support.h"

#include "common/sjis.h"
#include "converter/pipeline/tests/product_files.h"
#include "converter/settings/EditFile.h"
#include "converter/workdb/tests/test_support.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace mirvel;
using namespace mirvel::shell;

class ConverterAppTest : public QObject
{
    Q_OBJECT

private:
    struct Fixture
    {
        mirvel::test::ProductFiles files;
        mirvel::test::DatabaseCopy copy;
        WorkDatabase database;
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        TMainForm form;
        std::unique_ptr<ConverterApplication> app;

        explicit Fixture(const char *conversionData)
        {
            files.writeCustomers({{"C1", "山田", {"某県甲郡乙町大字戊１２３", "", ""}},
                                  {"C2", "佐藤", {"某県丁郡辰村２", "", ""}},
                                  {"C3", "鈴木", {"他県", "", ""}}});
            database.Configure(copy.directory(), DeploymentSettings{});
            database.setDatabaseFile(copy.file());
            database.setServer("");
            database.setDatabasePassword("masterkey");
            form.setMessageInterval(0);
            form.FormCreate();
            app = std::make_unique<ConverterApplication>(form, database, files.registry(), settings,
                                                         ConversionDataSource{files.conversionData(conversionData), 0xA5});
        }
        // Open, confirming the settings dialog as it stands.
        void open()
        {
            bool timedOut = false;
            test::onNextModal(
                [](QWidget *modal) {
                    auto *dialog = qobject_cast<TEditFileForm *>(modal);
                    QVERIFY(dialog);
                    dialog->Button2->click();
                },
                &timedOut);
            form.LoadAction->trigger();
            QVERIFY(!timedOut);
        }
    };

    static constexpr const char *kData = "h,1\n"
                                         "某県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n#D,戊,己\n#D,戊,庚\n"
                                         "某県,丁郡,辰村,丙市,辰町,2005/04/01\n"
                                         "END,END,END\n";

private slots:
    void openConvertAndSave()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        QVERIFY(!f.form.ConvertAction->isEnabled());
        f.open();
        QVERIFY(f.form.ConvertAction->isEnabled());
        QVERIFY(f.form.logText().contains(QStringLiteral("■開始ボタンをクリックしてコンバートを開始してください")));

        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.resultRowCount(), std::size_t(2));
        QCOMPARE(f.form.statusText(), QStringLiteral("2 件"));
        QVERIFY(f.form.SaveAction->isEnabled());
        QVERIFY(f.form.LoadAction->isEnabled());
        QVERIFY(!f.form.AbortAction->isEnabled());
        const ResultRow &first = f.form.resultRow(0);
        QCOMPARE(first.imageIndex, 0);
        QCOMPARE(first.alternatives.size(), std::size_t(2));
        QCOMPARE(fromSjis(first.subItems[ResultRow::NewLine1]), QStringLiteral("某県丙市乙町己１２３"));
        QCOMPARE(f.form.logText().split('\n').last(), QStringLiteral("■データベース切断完了"));

        // Save declined: nothing happens.
        boxes.answers = {MessageBoxAnswer::No};
        f.form.SaveAction->trigger();
        QVERIFY(!std::filesystem::exists(f.files.dataDirectory() / "Kokm.old"));
        QVERIFY(f.form.SaveAction->isEnabled());

        // Accepted: written after a backup, and the last box names it.
        const std::string before = f.files.bytes("Kokm.Btr");
        boxes.answers = {MessageBoxAnswer::Yes};
        boxes.shown.clear();
        f.form.SaveAction->trigger();
        QCOMPARE(f.files.bytes("Kokm.old"), before);
        const auto records = f.files.readCustomers();
        QCOMPARE(QString::fromStdString(records[0].lines[0]), QStringLiteral("某県丙市乙町己１２３"));
        QCOMPARE(QString::fromStdString(records[1].lines[0]), QStringLiteral("某県丙市辰町２"));
        QCOMPARE(boxes.shown.back().kind, MessageBoxKind::Information);
        QVERIFY(boxes.shown.back().text.contains(QStringLiteral("Kokm.old」にオリジナルファイルをバックアップしました")));
        QVERIFY(!f.form.SaveAction->isEnabled());
        QVERIFY(f.form.flags().resultsSaved);

        // Saved: closing asks nothing and clears the work database.
        boxes.shown.clear();
        QVERIFY(f.form.close());
        QVERIFY(boxes.shown.empty());
        QCOMPARE(f.form.logText(), QStringLiteral("■終了処理が完了しました"));
    }

    void openWithAMissingProductFile()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.settings.TargetData = AddressMaster; // no Adrm.Btr... the fixture makes an empty one
        std::filesystem::remove(f.files.dataDirectory() / "Adrm.Btr");
        f.open();
        QVERIFY(!f.form.ConvertAction->isEnabled());
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].text, QStringLiteral("対象データファイルが見つかりません。"));
        QVERIFY(f.form.logText().endsWith(QStringLiteral("▲対象データファイルが見つかりません")));
    }

    void closingDuringTheAnalysisWaitsForItsFinalSteps()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        // As the analysis reads its first line, the user closes the window and agrees to stop.
        bool asked = false;
        QObject::connect(f.form.Memo1, &QPlainTextEdit::textChanged, &f.form, [&] {
            if (!asked && !f.form.flags().analysisStopped) {
                asked = true;
                boxes.answers = {MessageBoxAnswer::Yes};
                QMetaObject::invokeMethod(&f.form, [&] { f.form.close(); }, Qt::QueuedConnection);
            }
        });
        f.form.ConvertAction->trigger();
        QVERIFY(asked);
        QVERIFY(f.form.flags().analysisStopped);
        // The run ended through its final steps; then the window closes and clears.
        QVERIFY(f.form.logText().endsWith(QStringLiteral("■データベース切断完了")));
        QTRY_COMPARE_WITH_TIMEOUT(f.form.logText(), QStringLiteral("■終了処理が完了しました"), 5000);
        QCOMPARE(boxes.shown.front().text, QStringLiteral("中断しますか?"));
    }
};

QTEST_MAIN(ConverterAppTest)
#include "converter_app_test.moc"
