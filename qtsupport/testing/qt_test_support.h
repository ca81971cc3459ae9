#pragma once
// Helpers of the window tests: message boxes answered from a queue, and a
// way to act on the next modal dialog without sleeping.

#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

namespace mirvel::test {

struct ShownMessage
{
    QWidget *parent;
    MessageKind kind;
    QString text;
    MessageButtons buttons;
};

// Answers from `answers` in order; when they run out, OK for an OK box and
// the button that changes least otherwise. Installs itself for its lifetime.
class ScriptedMessageBoxes : public MessageBoxes
{
public:
    ScriptedMessageBoxes() { MessageBoxes::setCurrent(this); }
    ~ScriptedMessageBoxes() override { MessageBoxes::setCurrent(nullptr); }

    MessageAnswer show(QWidget *parent, MessageKind kind, const QString &text, MessageButtons buttons) override
    {
        shown.push_back({parent, kind, text, buttons});
        if (!answers.empty()) {
            const MessageAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        switch (buttons) {
        case MessageButtons::Ok:
            return MessageAnswer::Ok;
        case MessageButtons::YesNo:
            return MessageAnswer::No;
        case MessageButtons::YesNoCancel:
            return MessageAnswer::Cancel;
        }
        return MessageAnswer::Ok;
    }

    std::deque<MessageAnswer> answers;
    std::vector<ShownMessage> shown;
};

// Runs `act` on the next modal widget once it is shown. If none appears, or
// `act` leaves it open, the guard closes it after `guardMs` and `*timedOut`
// is set, so that a broken test fails instead of hanging.
class ModalWatcher : public QObject
{
public:
    ModalWatcher(std::function<void(QWidget *)> act, bool *timedOut, int guardMs)
        : m_act(std::move(act))
        , m_timedOut(timedOut)
        , m_guardMs(guardMs)
    {
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start(5);
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            if (m_clock.elapsed() > m_guardMs) {
                flagTimeout();
                finish();
            }
            return;
        }
        QPointer<QWidget> guarded(modal);
        m_act(modal);
        if (guarded && guarded->isVisible()) {
            bool *timedOut = m_timedOut;
            QTimer::singleShot(m_guardMs, guarded, [guarded, timedOut] {
                if (guarded && guarded->isVisible()) {
                    if (timedOut)
                        *timedOut = true;
                    guarded->close();
                }
            });
        }
        finish();
    }
    void flagTimeout()
    {
        if (m_timedOut)
            *m_timedOut = true;
    }
    void finish()
    {
        m_timer.stop();
        deleteLater();
    }

    std::function<void(QWidget *)> m_act;
    bool *m_timedOut;
    int m_guardMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

inline void onNextModal(std::function<void(QWidget *)> act, bool *timedOut = nullptr, int guardMs = 5000)
{
    new ModalWatcher(std::move(act), timedOut, guardMs);
}

} // namespace mirvel::test
