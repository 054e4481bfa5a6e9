#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pegwillow {

// Where pictures are decoded, off the main thread: at most `workers` decodes at once, and no more decoded
// bytes in flight than `budget` (one decode that alone exceeds it still runs, on its own). Jobs start in
// the order they were submitted; each hands its result to the main queue itself.
class DecodePool {
public:
    DecodePool(int workers, qint64 budget);
    ~DecodePool(); // abandons what has not started, waits for what has
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // A submitted job; cancelling one that has not started means it never runs.
    class Job {
    public:
        void cancel() { cancelled_ = true; }
        bool cancelled() const { return cancelled_; }

    private:
        friend class DecodePool;
        std::atomic<bool> cancelled_ = false;
        qint64 cost_ = 0;
        std::function<void()> work_;
    };
    std::shared_ptr<Job> submit(qint64 cost, std::function<void()> work);
    // Blocks until nothing waits or runs. For tests and benchmarks.
    void drain();
    qint64 bytesInFlight() const;
    int peakRunning() const;

    // The bytes a picture of the file takes while it is decoded at full size, from its header alone; a
    // generous guess when the header tells nothing (movies, HEIF, unreadable files).
    static qint64 decodedCost(const QString& path);

    // Abandons what has not started and waits for what has; afterwards nothing runs. Main thread.
    void stop();

    // The shared pool: as many workers as cores, up to 4, within 256 MiB of pictures.
    static DecodePool& shared();
    // Stops the shared pool, if there is one, before the application object goes: a decode still running
    // then would draw (fonts, the main queue) after Qt has been torn down.
    static void stopShared();

private:
    void run();
    bool startable() const;

    const qint64 budget_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Job>> queue_;
    qint64 inFlight_ = 0;
    int running_ = 0;
    int peakRunning_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace pegwillow
