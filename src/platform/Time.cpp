#include "platform/Time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace pegwillow {

namespace {

class SystemClock final : public Clock {
public:
    Seconds now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    Seconds mediaTime() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

class QtTimer final : public Timer {
public:
    QtTimer(Seconds interval, std::function<void()> tick, bool precise) {
        timer_.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
        timer_.setInterval(std::max(1, int(interval * 1000.0 + 0.5)));
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start();
    }
    void invalidate() override { timer_.stop(); }

private:
    QTimer timer_;
};

class QtMainQueue final : public MainQueue {
public:
    Cancellable after(Seconds delay, std::function<void()> work) override {
        auto alive = std::make_shared<bool>(true);
        QTimer::singleShot(std::max(0, int(delay * 1000.0 + 0.5)), Qt::PreciseTimer, qApp,
                           [alive, work = std::move(work)] {
                               if (*alive) {
                                   *alive = false;
                                   work();
                               }
                           });
        return Cancellable(alive);
    }
    void async(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
    std::unique_ptr<Timer> repeating(Seconds interval, std::function<void()> tick, bool precise) override {
        return std::make_unique<QtTimer>(interval, std::move(tick), precise);
    }
};

SystemClock systemClock;
QtMainQueue qtMainQueue;
std::atomic<Clock*> sharedClock{&systemClock};
std::atomic<MainQueue*> sharedQueue{&qtMainQueue};

} // namespace

Clock& Clock::shared() {
    return *sharedClock.load();
}
void Clock::setShared(Clock* clock) {
    sharedClock = clock ? clock : &systemClock;
}

MainQueue& MainQueue::shared() {
    return *sharedQueue.load();
}
void MainQueue::setShared(MainQueue* queue) {
    sharedQueue = queue ? queue : &qtMainQueue;
}

} // namespace pegwillow
