// kelpo: the update utility. Takes no arguments; everything it needs is in
// kelpo.ini beside it and in the URL the user pastes.

#include "updater/kelpoMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.69"));
    // Transfers run nested event loops; the program ends only once the window
    // says it has closed, never from inside a transfer.
    app.setQuitOnLastWindowClosed(false);

    mirvel::updater::QtMessageBoxes boxes;
    mirvel::updater::TForm1 form(boxes, QCoreApplication::applicationFilePath());
    try {
        form.applySettings(mirvel::DeploymentSettings::forProgram());
    } catch (const std::exception &error) {
        // An unreadable mirvel.ini leaves the defaults: the system's CA store.
        boxes.show(&form, mirvel::updater::BoxKind::Error, QString::fromStdString(error.what()),
                   mirvel::updater::boxCaption(mirvel::updater::BoxKind::Error));
    }
    QObject::connect(&form, &mirvel::updater::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return app.exec();
}
