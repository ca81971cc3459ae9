/*
 * Builds a frameless window that stays on top: one picture with three white captions laid over it
 * as child labels. The constructor does the whole layout once, in pixel positions. It connects the
 * timer without starting it; once started from outside, the first tick closes the window, which
 * frees it.
 */
#include "splash.h"

#include "qtsupport/qt_text.h"

#include "common/deployment_settings.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace mirvel::shell {
namespace {

QLabel *whiteText(QWidget *parent, const QString &text, const char *name)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPixelSize(16);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    // No layout sizes these labels, so each takes its text's size here, once the font is set.
    label->adjustSize();
    return label;
}

} // namespace

TSplashForm::TSplashForm(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("SplashForm");
    setAttribute(Qt::WA_DeleteOnClose);
    const QPixmap picture(QStringLiteral(":/mirvel/splash.jpg"), "JPG");
    // Fixed before the labels are made, since they are placed by rect(), width() and height(); 436
    // by 341 stands in when the picture does not load.
    setFixedSize(picture.isNull() ? QSize(436, 341) : picture.size());

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(picture);
    Image1->setGeometry(rect());

    Label1 = whiteText(this, fromCp932(DeploymentSettings::forProgram().value(Setting::MakerName)), "Label1");
    Label1->move(12, 10);
    Label2 = whiteText(this, QStringLiteral("起動中です・・・"), "Label2");
    // At height 341, a label 20 high gets y = 341 - 20 - 10 = 311.
    Label2->move(12, height() - Label2->height() - 10);
    Label3 = whiteText(this, QStringLiteral("Version 1.0"), "Label3");
    Label3->move(width() - Label3->width() - 12, height() - Label3->height() - 10);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TSplashForm::Timer1Timer);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TSplashForm::Timer1Timer()
{
    Timer1->stop();
    close(); // deletes the window
}

} // namespace mirvel::shell
