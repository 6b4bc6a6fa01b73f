#pragma once
// Helpers for driving the desktop program as a person would: wait for the event loop
// until something holds, find a page's widgets.

#include <QApplication>
#include <QCoreApplication>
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

// A window that quit the program (EXIT, Close answered Yes) leaves the application
// quitting, and every modal box after it would close at once; a turn of the main loop
// clears that, so each test starts as the program does.
inline void clearQuit() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace kelvara::test
