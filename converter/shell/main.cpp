// mirvel_btr: the converter's window program.

#include "Main.h"
#include "connection_test.h"
#include "converter_app.h"
#include "data_folder_offer.h"
#include "look.h"
#include "termination.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/postal_towns.h"
#include "converter/settings/share.h"
#include "converter/workdb/work_database.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    using namespace mirvel;
    // Before QApplication starts its threads (termination.h).
    shell::BlockTerminationSignals();
    QApplication app(argc, argv);
    shell::applyConverterLook(app);
    shell::installQtTranslations(app);
    // A signal during the start-up ends the program quietly: the start-up's
    // boxes and dialogs close as their Cancel does, and no error is shown.
    shell::TerminationSignals termination;
    shell::ConverterApplication *running = nullptr;
    QObject::connect(&termination, &shell::TerminationSignals::terminateRequested, &app, [&running] {
        if (running) {
            running->terminate();
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal())
                w->close();
    });

    // A mirvel.ini that is there but cannot be read is said before anything
    // starts, not passed over for the defaults; without one the defaults hold.
    try {
        DeploymentSettings::forProgram();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mirvel_btr: %s\n", Cp932ToUtf8Lossy(e.what()).c_str());
        showError(nullptr, fromCp932(e.what()));
        return 1;
    }

    WorkDatabase database;
    // A SIGTERM or Ctrl-C cancels a call of the database client that does not
    // return (a failing disk), as `mirvel convert` does.
    database.setInterruptCheck(shell::TerminationSignalPending);
    shell::TMainForm form;
    const bool started = form.FormCreate([&](QWidget *splash) {
        try {
            database.Configure(ProgramDirectory());
        } catch (const std::exception &e) {
            // Not a database error: the window ends without a word, the
            // terminal gets the reason.
            std::fprintf(stderr, "mirvel_btr: %s\n", Cp932ToUtf8Lossy(e.what()).c_str());
            return false;
        }
        // The test connection is closed again at once.
        if (!shell::runConnectionTest(splash, database))
            return false;
        TheConversionSettings() = ConversionSettings::withDefaults(Today());
        return true;
    });
    QCoreApplication::processEvents(); // a signal that came during a start-up that did not look
    if (termination.requested()) {
        std::fputs("mirvel_btr: ended by a signal during the start-up\n", stderr);
        return 0;
    }
    // A start-up that ended before the main window (no work database, the
    // login given up) is not a successful run.
    if (!started)
        return 1;
    const DeploymentSettings &deployment = DeploymentSettings::forProgram();
    // The products' registry, with the data folders the user chose in place of missing ones.
    const auto productRegistry = OpenUserRegistry(deployment);
    const DataFolderChoices folderChoices(UserSettingsFile());
    const ChosenFolderRegistry registry(*productRegistry, folderChoices);
    shell::ConverterApplication converter(form, database, registry, TheConversionSettings(),
                                          {ConversionDataPath(ProgramDirectory()), deployment.dataFileKey(),
                                           PostalTownsPath(ProgramDirectory())});
    converter.work().setFolderChooser(shell::DataFolderOffer(&form, folderChoices));
    running = &converter;
    form.useUserSettings(shell::TMainForm::userSettingsFile());
    form.show();
    form.activateWindow();
    if (qEnvironmentVariableIsSet("MIRVEL_QUIT_AFTER_START")) {
        // For the package test: once the start-up has brought up the main
        // window, the program ends as Exit ends it.
        auto *poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
            if (!form.windowHandle() || !form.windowHandle()->isExposed())
                return;
            poll->stop();
            std::fputs("mirvel_btr: the main window is shown\n", stderr);
            if (!form.U1->isVisible())
                std::fputs("mirvel_btr: no update entry: the program folder is not this user's to write\n", stderr);
            QCoreApplication::exit(form.close() ? 0 : 1);
        });
        poll->start(20);
    }
    const int status = app.exec();
    // A work-database connection given up (its commit or detach did not end,
    // sql.h) leaves an engine thread that the client library's clean-up at
    // exit would wait for: end without it.
    if (SqlConnection::anyAbandoned()) {
        std::fflush(nullptr);
        std::_Exit(status != 0 ? status : 1);
    }
    return status;
}
