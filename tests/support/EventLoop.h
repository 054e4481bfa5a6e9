#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pegwillow::testing {

// Runs the main loop until `done` holds or the time is up; other processes (X clients, the kernel's
// file events) answer in their own time. False when the time ran out.
template <typename Predicate> bool spinUntil(Predicate done, int milliseconds = 10'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace pegwillow::testing
