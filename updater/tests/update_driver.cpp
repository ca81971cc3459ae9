// mirvel-update-driver PROGRAM_DIR URL
// Runs kelpo's window on PROGRAM_DIR (its kelpo.ini, its files) as a user
// would: pastes URL, presses Start, answers every box with OK, and lets the
// window's Exit start the program. Prints the boxes, the log and the peak
// resident memory; exits with 0 when the update was installed. Used by the
// nginx test and the benchmarks.

#include "qtsupport/message_boxes.h"
#include "updater/kelpoMain.h"

#include <QApplication>
#include <QLineEdit>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

class PrintingBoxes : public mirvel::MessageBoxes
{
public:
    mirvel::MessageAnswer show(QWidget *, mirvel::MessageKind kind, const QString &text, mirvel::MessageButtons) override
    {
        std::cout << "box [" << mirvel::messageTitle(kind).toStdString() << "] " << text.toStdString() << std::endl;
        return mirvel::MessageAnswer::Ok;
    }
};

std::string peakMemory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return line;
    return "VmHWM: unknown";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::cerr << "usage: mirvel-update-driver PROGRAM_DIR URL\n";
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    const QString url = QString::fromLocal8Bit(argv[2]);

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    PrintingBoxes boxes;
    bool installed = false;
    {
        mirvel::updater::TForm1 form(boxes, programDir + "/kelpo");
        form.show();
        form.Edit1->setText(url);
        form.Button1Click();
        for (const QString &line : form.logLines())
            std::cout << "log " << line.toStdString() << "\n";
        installed = form.LaunchOnExit;
    } // Exit: kelpotmp goes, the program starts
    std::cout << peakMemory() << std::endl;
    return installed ? 0 : 1;
}
