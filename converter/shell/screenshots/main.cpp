// mirvel-screenshots: pictures of the converter's windows on the demo data,
// for the README and for reviewing the look. Drives the real window: Open
// (the settings dialog), Convert, a row with alternatives selected, its
// context menu, the edit dialog and the version dialog.
//
//   mirvel-screenshots OUTPUT_DIR CONVERSION_DATA WORK_DATABASE
//
// The registry (MIRVEL_REGISTRY) names the demo's product data.

#include "converter/shell/Main.h"
#include "converter/shell/converter_app.h"
#include "converter/shell/look.h"
#include "converter/shell/result_list_model.h"

#include "common/deployment_settings.h"
#include "converter/engine/postal_towns.h"
#include "common/sjis.h"
#include "converter/settings/share.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTableView>
#include <QTimer>

#include <iostream>

using namespace mirvel;

namespace {

QString g_out;

void save(QWidget *widget, const char *name)
{
    const QString file = g_out + "/" + name;
    if (!widget->grab().save(file))
        std::cerr << "cannot write " << file.toStdString() << std::endl;
    else
        std::cout << file.toStdString() << std::endl;
}

// Saves the next modal dialog as `name`, then lets `finish` close it.
void onNextDialog(const char *name, std::function<void(QDialog *)> finish)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, name, finish] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        QApplication::processEvents();
        save(dialog, name);
        finish(dialog);
    });
    timer->start(50);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::cerr << "usage: mirvel-screenshots OUTPUT_DIR CONVERSION_DATA WORK_DATABASE" << std::endl;
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    shell::applyConverterLook(app);

    const DeploymentSettings &deployment = DeploymentSettings::forProgram();
    const auto registry = OpenUserRegistry(deployment);
    WorkDatabase database;
    database.Configure(ProgramDirectory(), deployment);
    database.setDatabaseFile(argv[3]);
    ConversionSettings settings = ConversionSettings::withDefaults(Today());
    settings.DefaultPrefecture = ToCp932("愛知県");

    shell::TMainForm form;
    if (!form.FormCreate())
        return 1;
    shell::ConverterApplication converter(form, database, *registry, settings,
                                          {argv[2], deployment.dataFileKey(), PostalTownsPath(ProgramDirectory())});
    form.show();
    QApplication::processEvents();

    onNextDialog("settings-dialog.png", [](QDialog *d) { d->accept(); });
    form.LoadAction->trigger();
    form.ConvertAction->trigger();

    // The first row with alternatives, selected.
    int chosen = 0;
    for (std::size_t i = 0; i < form.results().size(); ++i)
        if (form.results().at(i).hasAlternatives()) {
            chosen = static_cast<int>(i);
            break;
        }
    form.ListView1->selectRow(chosen);
    form.ListView1->scrollTo(form.ListView1->model()->index(chosen, 0), QAbstractItemView::PositionAtCenter);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    save(&form, "main-window.png");

    form.PopupMenu1->popup(form.mapToGlobal(QPoint(120, 160)));
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    save(form.PopupMenu1, "context-menu.png");
    form.PopupMenu1->hide();

    onNextDialog("edit-dialog.png", [](QDialog *d) { d->reject(); });
    form.E1Click();
    onNextDialog("version-dialog.png", [](QDialog *d) { d->accept(); });
    form.About1Click();

    // Review: only the rows to check, the first of them reached with F8.
    form.ShowCheckAction->trigger();
    form.ListView1->clearSelection();
    form.selectNextRowNeedingAPerson(true);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    save(&form, "filter.png");

    form.flags().resultsSaved = true; // leave the demo's data as it is
    form.close();
    return 0;
}
