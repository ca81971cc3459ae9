// The real window driven through its actions and event loop, on real record
// files and a copy of the built work database: Open with the settings dialog,
// a whole conversion, Save declined and accepted, and closing during the
// analysis.

#include "converter/shell/Main.h"
#include "converter/shell/converter_app.h"
#include "converter/shell/data_folder_offer.h"
#include "converter/shell/result_list_delegate.h"
#include "converter/shell/result_list_model.h"
#include "qtsupport/testing/qt_test_support.h"

#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/postal_towns.h"
#include "converter/engine/result_csv.h"
#include "converter/pipeline/tests/product_files.h"
#include "converter/settings/EditFile.h"
#include "converter/workdb/tests/test_support.h"
#include "common/tests/test_directory.h"

#include <QAction>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <iterator>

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

        // `registry`: the products' registry the window reads; the files' own by default.
        explicit Fixture(const char *conversionData, const Registry *registry = nullptr)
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
            app = std::make_unique<ConverterApplication>(form, database, registry ? *registry : files.registry(), settings,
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
    // The window and `mirvel convert` list the same rows on the same master
    // with the program's own conversion data and postal list (compared as the
    // spreadsheet file both write): chains, wards, two lines, a county left
    // out, rows no rule touches.
    void theWindowListsWhatMirvelConvertLists()
    {
        test::ScriptedMessageBoxes boxes;
        const char *programDir = std::getenv("MIRVEL_PROGRAM_DIR");
        QVERIFY(programDir);
        const std::filesystem::path dir(programDir);
        mirvel::test::ProductFiles files;
        files.writeCustomers({{"A1", "山田", {"愛知県北設楽郡稲武町大字黒田１", "", ""}},
                              {"A2", "佐藤", {"北設楽郡稲武町大字小田木", "２番地", ""}},
                              {"A3", "鈴木", {"愛知県西加茂郡藤岡町飯野", "", "コーポ髙橋"}},
                              {"A4", "田中", {"新潟県西蒲原郡巻町大字巻甲１", "", ""}},
                              {"A5", "伊藤", {"静岡県浜松市中区元城町１０３", "", ""}},
                              {"A6", "渡辺", {"埼玉県南埼玉郡白岡町千駄野１", "", ""}},
                              {"A7", "中村", {"東京都千代田区丸の内１", "", ""}},
                              {"A8", "小林", {"新潟県中頸城郡吉川町大字原之町１２３", "", ""}}});
        mirvel::test::DatabaseCopy windowCopy, toolCopy;
        WorkDatabase database;
        database.Configure(windowCopy.directory(), DeploymentSettings{});
        database.setDatabaseFile(windowCopy.file());
        database.setServer("");
        database.setDatabasePassword("masterkey");
        ConversionSettings settings = ConversionSettings::withDefaults(Today());
        TMainForm form;
        form.setMessageInterval(0);
        form.FormCreate();
        ConverterApplication app(form, database, files.registry(), settings,
                                 ConversionDataSource{ConversionDataPath(dir), 0xA5, PostalTownsPath(dir)});
        QVERIFY(app.work().openConfirmed());
        form.ConvertAction->trigger();
        QVERIFY(form.results().size() >= 7);

        const std::filesystem::path out = files.root() / "tool.csv";
        const std::string command = "MIRVEL_DATA_KEY=0xA5 '" + (dir / "mirvel").string() + "' convert --registry '"
                                    + (files.root() / "registry.reg").string() + "' --work-database '"
                                    + toolCopy.file().string() + "' --format csv --encoding utf-8 > '" + out.string()
                                    + "' 2>/dev/null";
        QCOMPARE(std::system(command.c_str()), 0);
        std::ifstream in(out, std::ios::binary);
        const std::string tool{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const ResultCsv csv(CsvEncoding::Utf8);
        std::string window = csv.start();
        for (std::size_t i = 0; i < form.results().size(); ++i)
            window += csv.row(form.results().at(i));
        QCOMPARE(QString::fromStdString(window), QString::fromStdString(tool));
        form.flags().resultsSaved = true;
    }

    void openConvertAndSave()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        QVERIFY(!f.form.ConvertAction->isEnabled());
        f.open();
        QVERIFY(f.form.ConvertAction->isEnabled());
        QVERIFY(f.form.logText().contains(QStringLiteral("■開始ボタンをクリックしてコンバートを開始してください")));

        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        QCOMPARE(f.form.statusText(), QStringLiteral("2 件"));
        QVERIFY(f.form.SaveAction->isEnabled());
        QVERIFY(f.form.LoadAction->isEnabled());
        QVERIFY(!f.form.AbortAction->isEnabled());
        const AddressChange &first = f.form.results().at(0);
        QVERIFY(first.hasAlternatives());
        QCOMPARE(first.alternatives.size(), std::size_t(2));
        QCOMPARE(fromCp932(first.newLines[0]), QStringLiteral("某県丙市乙町己１２３"));
        QCOMPARE(f.form.logText().split('\n').last(), QStringLiteral("■データベース切断完了"));

        // Save declined: nothing happens.
        boxes.answers = {MessageAnswer::No};
        f.form.SaveAction->trigger();
        QVERIFY(!std::filesystem::exists(f.files.dataDirectory() / "Kokm.old"));
        QVERIFY(f.form.SaveAction->isEnabled());

        // Accepted: written after a backup, and the last box names it.
        const std::string before = f.files.bytes("Kokm.Btr");
        boxes.answers = {MessageAnswer::Yes};
        boxes.shown.clear();
        f.form.SaveAction->trigger();
        QCOMPARE(f.files.bytes("Kokm.old"), before);
        const auto records = f.files.readCustomers();
        QCOMPARE(QString::fromStdString(records[0].lines[0]), QStringLiteral("某県丙市乙町己１２３"));
        QCOMPARE(QString::fromStdString(records[1].lines[0]), QStringLiteral("某県丙市辰町２"));
        QCOMPARE(boxes.shown.back().kind, MessageKind::Information);
        QVERIFY(boxes.shown.back().text.contains(QStringLiteral("Kokm.old」にオリジナルファイルをバックアップしました")));
        QVERIFY(!f.form.SaveAction->isEnabled());
        QVERIFY(f.form.flags().resultsSaved);
        // The log keeps how many rows were written and left.
        QVERIFY2(f.form.logText().endsWith(QStringLiteral("■保存しました: 書き込んだ行 2 件・書き込まなかった行 0 件")),
                 qPrintable(f.form.logText()));

        // Saved: closing asks nothing and clears the work database.
        boxes.shown.clear();
        QVERIFY(f.form.close());
        QVERIFY(boxes.shown.empty());
        QCOMPARE(f.form.logText(), QStringLiteral("■終了処理が完了しました"));
    }

    // What is shown is only what is shown: Save writes every row of the list.
    void saveAfterFilteringWritesTheWholeList()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        f.form.ShowAlternativesAction->trigger();
        f.form.SearchBox->setText(QStringLiteral("己"));
        QCOMPARE(f.form.resultList()->rowCount(), 1);
        QCOMPARE(f.form.countsText(),
                 QStringLiteral("候補あり 1 件・要確認 0 件・変更 0 件・除外 0 件・折り返し 0 件・欄に収まらない 0 件"));
        boxes.answers = {MessageAnswer::Yes};
        f.form.SaveAction->trigger();
        const auto records = f.files.readCustomers();
        QCOMPARE(QString::fromStdString(records[0].lines[0]), QStringLiteral("某県丙市乙町己１２３"));
        QCOMPARE(QString::fromStdString(records[1].lines[0]), QStringLiteral("某県丙市辰町２"));
        QVERIFY(f.form.flags().resultsSaved);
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
        // Where it looked: the file the registry's folder leads to.
        QCOMPARE(boxes.shown[0].text, QStringLiteral("対象データファイルが見つかりません。\n探した場所: ")
                                          + QString::fromStdString((f.files.dataDirectory() / "Adrm.btr").string()));
        QVERIFY(f.form.logText().endsWith(QStringLiteral("▲対象データファイルが見つかりません")));
    }

    // A user without a registry file: Open says where it looked and offers
    // the folder dialog; the folder chosen there opens the master, is kept in
    // the user's settings for the next start, and the registry stays as it was.
    void aUserWithoutARegistryChoosesTheFolder()
    {
        test::ScriptedMessageBoxes boxes;
        const test::TestDirectory tempHome("chosen-folder");
        const std::filesystem::path &home = tempHome.path();
        const RegFileRegistry none(home / "registry.reg"); // no file: names no folder
        const DataFolderChoices choices(home / "config" / "settings.ini");
        const ChosenFolderRegistry registry(none, choices);
        Fixture f(kData, &registry);
        f.app->work().setFolderChooser(DataFolderOffer(&f.form, choices));

        // Asked, and declined: nothing is kept.
        f.open();
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].buttons, MessageButtons::YesNo);
        QVERIFY2(boxes.shown[0].text.startsWith(QStringLiteral("対象データファイルが見つかりません。\nデータフォルダーが設定されていません (")),
                 qPrintable(boxes.shown[0].text));
        QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("registry.reg")) && boxes.shown[0].text.contains(QStringLiteral("torvi\\CNTF\\DDF")),
                 qPrintable(boxes.shown[0].text));
        QVERIFY(boxes.shown[0].text.endsWith(QStringLiteral("データフォルダーを選びますか?")));
        QVERIFY(!f.form.ConvertAction->isEnabled());
        QVERIFY(!std::filesystem::exists(choices.file()));

        // Yes, and the product's folder chosen in the dialog.
        boxes.shown.clear();
        boxes.answers = {MessageAnswer::Yes};
        bool dialogTimedOut = false;
        bool dialogSeen = false;
        const QString folder = QString::fromStdString(f.files.dataDirectory().string());
        bool timedOut = false;
        test::onNextModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<TEditFileForm *>(modal);
                QVERIFY(dialog);
                test::onNextModal(
                    [&](QWidget *next) {
                        auto *folderDialog = qobject_cast<QFileDialog *>(next);
                        QVERIFY(folderDialog);
                        QCOMPARE(folderDialog->objectName(), QString(kDataFolderDialogName));
                        dialogSeen = true;
                        folderDialog->setDirectory(folder);
                        folderDialog->selectFile(folder);
                        QMetaObject::invokeMethod(folderDialog, "accept"); // the dialog's Choose
                    },
                    &dialogTimedOut);
                dialog->Button2->click();
            },
            &timedOut);
        f.form.LoadAction->trigger();
        QVERIFY(!timedOut);
        QVERIFY(!dialogTimedOut);
        QVERIFY(dialogSeen);
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QVERIFY(f.form.ConvertAction->isEnabled());
        QCOMPARE(QString::fromStdString(choices.folderFor("torvi\\CNTF").value_or("")), folder);
        QVERIFY(!std::filesystem::exists(home / "registry.reg"));
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));

        // The next start reads the choice from the settings file.
        const DataFolderChoices again(choices.file());
        const ChosenFolderRegistry nextStart(none, again);
        QCOMPARE(ChosenDataFile(f.settings, nextStart), std::optional(f.files.dataDirectory() / "Kokm.Btr"));
    }

    // The Open dialog names the file it will read, for the system and data
    // chosen as they change, and says when it is not there.
    void openShowsTheFileItWillRead()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        std::filesystem::remove(f.files.dataDirectory() / "Adrm.Btr");
        QString kokm, adrm;
        bool timedOut = false;
        test::onNextModal(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<TEditFileForm *>(modal);
                QVERIFY(dialog);
                kokm = dialog->FileLabel->text();
                dialog->dataButtons->button(1)->click();
                adrm = dialog->FileLabel->text();
                dialog->Button1->click();
            },
            &timedOut);
        f.form.LoadAction->trigger();
        QVERIFY(!timedOut);
        const QString dir = QString::fromStdString(f.files.dataDirectory().string());
        QVERIFY2(kokm.startsWith(QStringLiteral("読み込むファイル:\n") + dir), qPrintable(kokm));
        QVERIFY2(kokm.endsWith(QStringLiteral("Kokm.Btr")) || kokm.endsWith(QStringLiteral("Kokm.btr")), qPrintable(kokm));
        QVERIFY2(adrm.endsWith(QStringLiteral(" (見つかりません)")), qPrintable(adrm));
        QCOMPARE(f.settings.TargetData, 0); // cancelled: the settings as they were
    }

    // The master went away after Open: Convert says so in one error box
    // (no question-mark boxes of the record files) and does not run; the
    // list stays as it was.
    void convertWithTheMasterGone()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        std::filesystem::remove(f.files.dataDirectory() / "Kokm.Btr");
        boxes.shown.clear();
        f.form.ConvertAction->trigger();
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].kind, MessageKind::Error);
        QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("Kokm.btr」が見つかりません。\nコンバートしません。")),
                 qPrintable(boxes.shown[0].text));
        QCOMPARE(f.form.results().size(), std::size_t(2));
        QVERIFY(f.form.logText().endsWith(QStringLiteral("▲対象データファイルが見つかりません")));
        f.form.flags().resultsSaved = true;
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
                boxes.answers = {MessageAnswer::Yes};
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

    // SIGTERM (a session that logs out) ends the program as Exit does, without
    // a question: idle with a list that was not saved, and during the
    // analysis, which stops as Abort stops it first. A question that was open
    // when the signal came goes as well.
    void terminationEndsWithoutAQuestion()
    {
        enum class When { Idle, DuringTheAnalysis, AtTheSaveQuestion };
        for (const When when : {When::Idle, When::DuringTheAnalysis, When::AtTheSaveQuestion}) {
            test::ScriptedMessageBoxes boxes;
            Fixture f(kData);
            f.open();
            boxes.shown.clear();
            if (when == When::DuringTheAnalysis) {
                bool pressed = false;
                QObject::connect(f.form.Memo1, &QPlainTextEdit::textChanged, &f.form, [&] {
                    if (!pressed && !f.form.flags().analysisStopped) {
                        pressed = true;
                        QMetaObject::invokeMethod(f.app.get(), [&] { f.app->terminate(); }, Qt::QueuedConnection);
                    }
                });
                f.form.ConvertAction->trigger();
                QVERIFY(pressed);
            } else {
                f.form.ConvertAction->trigger();
                QCOMPARE(f.form.results().size(), std::size_t(2));
                if (when == When::Idle) {
                    f.app->terminate();
                } else {
                    // The real box, open when the signal comes.
                    test::ScriptedMessageBoxes::setCurrent(nullptr);
                    QTimer::singleShot(50, f.app.get(), [&] { f.app->terminate(); });
                    f.form.SaveAction->trigger();
                }
            }
            QTRY_COMPARE_WITH_TIMEOUT(f.form.logText(), QStringLiteral("■終了処理が完了しました"), 5000);
            QVERIFY2(boxes.shown.empty(), qPrintable(boxes.shown.empty() ? QString() : boxes.shown.front().text));
            QVERIFY(!std::filesystem::exists(f.files.dataDirectory() / "Kokm.old")); // nothing saved
            QVERIFY(!QApplication::activeModalWidget());
        }
    }

    // A registry that cannot name the data directory: the general error
    // display, and the program goes on with its list.
    void openWithABrokenRegistry()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        const std::filesystem::path reg = f.files.root() / "registry.reg";
        const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n";
        struct Case
        {
            const char *name;
            std::string content; // empty: the registry file is a directory
            QString message;
        };
        const Case cases[] = {
            {"wrong type", header + "\"DDF\"=dword:00000001\r\n", QStringLiteral("'DDF' のデータ型が不正です")},
            {"malformed", "garbage\r\n", QStringLiteral("registry.reg")},
            {"unreadable", "", QStringLiteral("registry.reg")},
            {"unconvertible", header + "\"DDF\"=\"/srv/caf\xC3\xA9\"\r\n", QStringLiteral("Shift-JIS に変換できません")},
        };
        for (const Case &c : cases) {
            std::filesystem::remove_all(reg);
            if (c.content.empty())
                std::filesystem::create_directory(reg);
            else
                std::ofstream(reg, std::ios::binary) << c.content;
            boxes.shown.clear();
            f.open();
            QVERIFY2(boxes.shown.size() == 1, c.name);
            QCOMPARE(boxes.shown[0].kind, MessageKind::Error);
            QVERIFY2(boxes.shown[0].text.contains(c.message), qPrintable(boxes.shown[0].text));
            QCOMPARE(f.form.results().size(), std::size_t(2));
            QVERIFY(f.form.SaveAction->isEnabled());
            QVERIFY(f.form.LoadAction->isEnabled());
        }
    }

    // The user agreed to close during the analysis, and the clearing at close
    // failed: a later list that was not saved is asked about again.
    void aFailedClearingAsksAgainLater()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        const std::filesystem::path database = f.database.databaseFile();
        bool asked = false;
        QMetaObject::Connection stop = QObject::connect(f.form.Memo1, &QPlainTextEdit::textChanged, &f.form, [&] {
            if (!asked && !f.form.flags().analysisStopped) {
                asked = true;
                boxes.answers = {MessageAnswer::Yes};
                f.database.setDatabaseFile(f.copy.directory() / "missing.fdb"); // the clearing cannot connect
                QMetaObject::invokeMethod(&f.form, [&] { f.form.close(); }, Qt::QueuedConnection);
            }
        });
        f.form.ConvertAction->trigger();
        QVERIFY(asked);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.shown.size() >= 2, 5000);
        QCOMPARE(boxes.shown.back().kind, MessageKind::Error);
        QObject::disconnect(stop);

        f.database.setDatabaseFile(database);
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        boxes.shown.clear();
        boxes.answers = {MessageAnswer::Cancel};
        QVERIFY(!f.form.close());
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].text, QStringLiteral("コンバート結果を元のファイルに反映しますか？"));
    }

    // Close, Yes to saving, Yes to Save, and the backup cannot be made: the
    // window stays open with its list.
    void aFailedSaveKeepsTheWindowOpen()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        std::filesystem::create_directory(f.files.dataDirectory() / "Kokm.old");
        const std::string before = f.files.bytes("Kokm.Btr");
        boxes.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
        boxes.shown.clear();
        QVERIFY(!f.form.close());
        QCOMPARE(boxes.shown.back().kind, MessageKind::Error);
        QCOMPARE(f.form.results().size(), std::size_t(2));
        QVERIFY(f.form.SaveAction->isEnabled());
        QCOMPARE(f.files.bytes("Kokm.Btr"), before);
    }

    // Convert and Open empty the list: a person's exclusions, edits and
    // checked marks that Save has not written are asked about first (Yes
    // saves, No drops them, Cancel keeps the list as it is). A list without
    // such work goes without a question. The rows carry the record's code.
    void convertAndOpenAskBeforeDroppingReviewWork()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        f.open();
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        QCOMPARE(f.form.results().at(0).code, std::string("C1"));
        QCOMPARE(f.form.resultList()->index(1, ResultListModel::CustomerCodeColumn).data().toString(),
                 QStringLiteral("C2"));
        boxes.shown.clear();
        f.form.ConvertAction->trigger(); // nothing of a person's yet
        QVERIFY(boxes.shown.empty());

        f.form.ListView1->selectRow(0);
        f.form.DelAction->trigger();
        f.form.results().setReviewed(0, true);
        boxes.answers = {MessageAnswer::Cancel};
        f.form.ConvertAction->trigger();
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(boxes.shown[0].kind, MessageKind::Confirmation);
        QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("一覧の除外 1 件・確認済み 1 件はまだ元のファイルに反映していません")),
                 qPrintable(boxes.shown[0].text));
        QCOMPARE(f.form.results().size(), std::size_t(1));
        QCOMPARE(f.form.results().excludedCount(), std::size_t(1));

        // Open asks the same before its dialog; Cancel shows no dialog.
        boxes.answers = {MessageAnswer::Cancel};
        boxes.shown.clear();
        bool dialogShown = false;
        test::onNextModal([&](QWidget *w) { dialogShown = true; w->close(); }, nullptr, 300);
        f.form.LoadAction->trigger();
        QTest::qWait(400);
        QVERIFY(!dialogShown);
        QCOMPARE(boxes.shown.size(), std::size_t(1));
        QCOMPARE(f.form.results().size(), std::size_t(1));

        // No: dropped, converted anew.
        boxes.answers = {MessageAnswer::No};
        f.form.ConvertAction->trigger();
        QCOMPARE(f.form.results().size(), std::size_t(2));
        QCOMPARE(f.form.results().excludedCount(), std::size_t(0));

        // Yes: saved first (Save asks its own question), then converted anew
        // from the saved master, whose first record holds the edit.
        f.form.results().edit(0, {ToCp932("某県丙市乙町手直し１"), "", ""});
        boxes.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
        boxes.shown.clear();
        f.form.ConvertAction->trigger();
        QCOMPARE(QString::fromStdString(f.files.readCustomers()[0].lines[0]), QStringLiteral("某県丙市乙町手直し１"));
        QVERIFY(std::filesystem::exists(f.files.dataDirectory() / "Kokm.old"));
        QVERIFY(!f.form.results().holdsReviewWork());
        f.form.flags().resultsSaved = true;
    }

    // ファイル > バックアップから戻す: on once a Save made a backup, asks, and
    // puts the original back, keeping the saved file as Kokm.new.
    void restoreTheBackupFromTheMenu()
    {
        test::ScriptedMessageBoxes boxes;
        Fixture f(kData);
        QCOMPARE(f.form.File1->actions().at(1), f.form.RestoreAction);
        f.open();
        QVERIFY(!f.form.RestoreAction->isEnabled()); // no backup yet
        const std::string original = f.files.bytes("Kokm.Btr");
        f.form.ConvertAction->trigger();
        boxes.answers = {MessageAnswer::Yes};
        f.form.SaveAction->trigger();
        const std::string saved = f.files.bytes("Kokm.Btr");
        QVERIFY(saved != original);
        QVERIFY(f.form.RestoreAction->isEnabled());

        // Declined: nothing changes.
        boxes.answers = {MessageAnswer::No};
        f.form.RestoreAction->trigger();
        QCOMPARE(f.files.bytes("Kokm.Btr"), saved);

        boxes.answers = {MessageAnswer::Yes};
        boxes.shown.clear();
        f.form.RestoreAction->trigger();
        QCOMPARE(boxes.shown.size(), std::size_t(2));
        QVERIFY(boxes.shown[0].text.contains(QStringLiteral("の内容に戻します")));
        QCOMPARE(boxes.shown[1].kind, MessageKind::Information);
        QVERIFY2(boxes.shown[1].text.contains(QStringLiteral("Kokm.new」にあります。")), qPrintable(boxes.shown[1].text));
        QCOMPARE(QString::fromStdString(f.files.readCustomers()[0].lines[0]), QStringLiteral("某県甲郡乙町大字戊１２３"));
        QCOMPARE(f.files.bytes("Kokm.new"), saved);
        QVERIFY(f.form.logText().endsWith(QStringLiteral("■バックアップから戻しました: 3 件")));
    }
};

QTEST_MAIN(ConverterAppTest)
#include "converter_app_test.moc"
