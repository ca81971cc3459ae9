#pragma once
// The splash window: shown from the start of the main window's creation until
// about one second after the main window first becomes active.

#include <QWidget>

class QLabel;
class QTimer;

namespace mirvel::shell {

class TSplashForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSplashForm(QWidget *parent = nullptr);

    QLabel *Image1;
    QLabel *Label1; // the maker
    QLabel *Label2; // "起動中です・・・"
    QLabel *Label3; // "Version 1.0"
    QTimer *Timer1; // off until the main window's first activation

public slots:
    // Switches itself off, then closes and destroys the splash.
    void Timer1Timer();
};

} // namespace mirvel::shell
