// kelpo: the update utility. Takes no arguments; everything it needs is in
// kelpo.ini beside it and in the URL the user pastes.

#include "updater/kelpoMain.h"

#include "qtsupport/qt_text.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.69"));
    // Transfers run nested event loops; the program ends only once the window
    // says it has closed, never from inside a transfer.
    app.setQuitOnLastWindowClosed(false);

    mirvel::updater::QtMessageBoxes boxes;
    // Downloads and installed files go into the program directory. A package
    // installs it read-only: its updates come as the next package, and kelpo
    // says so before anything is downloaded.
    const QString programDir = QCoreApplication::applicationDirPath();
    if (::access(programDir.toLocal8Bit().constData(), W_OK) != 0) {
        using mirvel::updater::BoxKind;
        const QString text = QStringLiteral("プログラムのフォルダー %1 に書き込めないため、アップデートできません。\n"
                                            "パッケージでインストールした場合は、新しいパッケージで更新してください。")
                                 .arg(programDir);
        std::fprintf(stderr, "kelpo: %s\n", text.toUtf8().constData());
        boxes.show(nullptr, BoxKind::Error, text, mirvel::updater::boxCaption(BoxKind::Error));
        return 1;
    }
    mirvel::updater::TForm1 form(boxes, QCoreApplication::applicationFilePath());
    try {
        form.applySettings(mirvel::DeploymentSettings::forProgram());
    } catch (const std::exception &error) {
        // An unreadable mirvel.ini leaves the defaults: the system's CA store.
        // Messages are CP932, like every text of the system.
        boxes.show(&form, mirvel::updater::BoxKind::Error, mirvel::fromCp932(error.what()),
                   mirvel::updater::boxCaption(mirvel::updater::BoxKind::Error));
    }
    QObject::connect(&form, &mirvel::updater::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.show();
    return app.exec();
}
