#pragma once
// Helpers for driving the desktop program as a person would: wait for the event loop
// until something holds, find a page's widgets.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <functional>

namespace kelvara::test {

// Runs the event loop until done() holds or the time runs out; true when it held.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs act on the next modal box once it is open (a box's exec() blocks the test until
// the box is closed, so whatever the box is to be answered with is set up before).
inline void whenModal(std::function<void(QDialog&)> act) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        act(*box);
    });
    timer->start();
}

// A window that quit the program (EXIT, Close answered Yes) leaves the application
// quitting, and every modal box after it would close at once; a turn of the main loop
// clears that, so each test starts as the program does.
inline void clearQuit() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace kelvara::test
