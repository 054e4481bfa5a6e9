#include "platform/Time.h"
#include "platform/WorkQueue.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

TEST(ManualClockTest, RunsDueStepsInTimeOrderAndSkipsCancelledOnes) {
    ManualClock clock;
    std::vector<std::string> ran;
    MainQueue& q = MainQueue::shared();
    q.after(0.5, [&] { ran.push_back("b@0.5"); });
    q.after(0.2, [&] {
        ran.push_back("a@0.2");
        q.after(0.1, [&] { ran.push_back("nested@0.3"); });
    });
    q.after(0.5, [&] { ran.push_back("c@0.5"); });
    Cancellable cancelled = q.after(0.4, [&] { ran.push_back("cancelled"); });
    cancelled.cancel();
    q.after(2.0, [&] { ran.push_back("late"); });

    const Seconds start = clock.now();
    clock.advance(1.0);
    EXPECT_EQ(ran, (std::vector<std::string>{"a@0.2", "nested@0.3", "b@0.5", "c@0.5"}));
    EXPECT_DOUBLE_EQ(clock.now(), start + 1.0);
    EXPECT_EQ(clock.scheduledCount(), 1);
    EXPECT_FALSE(cancelled.isPending());
}

TEST(ManualClockTest, RepeatingTimerTicksUntilInvalidated) {
    ManualClock clock;
    int ticks = 0;
    auto timer = MainQueue::shared().repeating(1.0 / 30, [&] { ++ticks; });
    clock.advance(1.0);
    EXPECT_EQ(ticks, 30);
    EXPECT_EQ(clock.repeatingCount(), 1);
    timer->invalidate();
    clock.advance(1.0);
    EXPECT_EQ(ticks, 30);
    EXPECT_EQ(clock.repeatingCount(), 0);
    timer.reset();
    EXPECT_EQ(clock.scheduledCount(), 0);
}

TEST(WorkQueueTest, SerialQueueKeepsOrderAndHandsResultsToTheMainQueue) {
    ManualClock clock;
    WorkQueue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            MainQueue::shared().async([&, i] { order.push_back(i); });
            ++done;
        });
    queue.drain();
    EXPECT_EQ(done.load(), 50);
    EXPECT_TRUE(order.empty()); // results wait for the main thread
    clock.runPending();
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(QtMainQueueTest, DelayedStepsRunOnTheEventLoopUnlessCancelled) {
    MainQueue& q = MainQueue::shared();
    bool ran = false, cancelledRan = false, asyncRan = false;
    q.after(0.02, [&] { ran = true; });
    Cancellable c = q.after(0.01, [&] { cancelledRan = true; });
    c.cancel();
    std::thread([&] { q.async([&] { asyncRan = true; }); }).join();
    QElapsedTimer t;
    t.start();
    while (!(ran && asyncRan) && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(asyncRan);
    EXPECT_FALSE(cancelledRan);
}
