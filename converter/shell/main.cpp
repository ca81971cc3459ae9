// mirvel_btr: the converter's window program.

#include "Main.h"
#include "look.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    mirvel::shell::applyConverterLook(app);

    mirvel::shell::TMainForm form;
    // TODO(pipeline): the work database's start-up and the work behind Open,
    // Convert, Save and closing are connected here once they exist.
    if (!form.FormCreate())
        return 0;
    form.show();
    form.activateWindow();
    return app.exec();
}
