#include "media/DecodePool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace pegwillow;

namespace {

// Jobs that record how many ran at once and in what order they started, each held until released.
struct Recorder {
    std::mutex mutex;
    std::vector<int> started;
    int running = 0;
    int most = 0;
    std::atomic<bool> go = false;

    std::function<void()> job(int n) {
        return [this, n] {
            {
                std::lock_guard lock(mutex);
                started.push_back(n);
                most = std::max(most, ++running);
            }
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex);
            --running;
        };
    }
    int startedCount() {
        std::lock_guard lock(mutex);
        return int(started.size());
    }
};

void waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(DecodePoolTest, WorkersAndTheBudgetBoundWhatRunsAtOnce) {
    struct Case {
        const char* what;
        int workers;
        qint64 budget, cost;
        int expectedAtOnce;
    };
    const Case cases[] = {
        {"the workers bound cheap jobs", 3, 1000, 10, 3},
        {"the budget bounds costly ones", 4, 1000, 400, 2},
        {"a job over the budget runs on its own", 4, 1000, 1500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodePool pool(c.workers, c.budget);
        Recorder recorder;
        for (int i = 0; i < 8; ++i)
            pool.submit(c.cost, recorder.job(i));
        waitFor([&] { return recorder.startedCount() >= c.expectedAtOnce; });
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // room for one too many to start
        EXPECT_EQ(recorder.startedCount(), c.expectedAtOnce);
        EXPECT_LE(pool.bytesInFlight(), std::max(c.budget, c.cost));
        recorder.go = true;
        pool.drain();
        EXPECT_EQ(recorder.startedCount(), 8);
        EXPECT_EQ(recorder.most, c.expectedAtOnce);
        EXPECT_EQ(pool.bytesInFlight(), 0);
    }
}

TEST(DecodePoolTest, JobsStartInOrderAndACancelledOneNeverRuns) {
    DecodePool pool(1, 1000);
    Recorder recorder;
    std::vector<std::shared_ptr<DecodePool::Job>> jobs;
    for (int i = 0; i < 5; ++i)
        jobs.push_back(pool.submit(1, recorder.job(i)));
    jobs[2]->cancel();
    jobs[4]->cancel();
    recorder.go = true;
    pool.drain();
    EXPECT_EQ(recorder.started, (std::vector<int>{0, 1, 3}));
}

TEST(DecodePoolTest, WorkersCarryTheirNameForProfilersAndTop) {
    DecodePool pool(2, 1 << 20);
    int named = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "pegwillow.decod")
            ++named;
    }
    EXPECT_GE(named, 2);
}

TEST(DecodePoolTest, TheCostOfAPictureComesFromItsHeader) {
    QTemporaryDir dir;
    const QString png = dir.path() + "/a.png";
    QImage(300, 200, QImage::Format_RGB32).save(png, "PNG");
    EXPECT_EQ(DecodePool::decodedCost(png), 300 * 200 * 4);
    // Unknown: a generous guess, so that unknown files do not all decode at once.
    EXPECT_GE(DecodePool::decodedCost(dir.path() + "/missing.png"), 32 << 20);
}

} // namespace
