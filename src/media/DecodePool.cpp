#include "media/DecodePool.h"

#include "media/ImageLimits.h"

#include <QImageReader>

#include <pthread.h>

#include <algorithm>

namespace pegwillow {

DecodePool::DecodePool(int workers, qint64 budget)
    : budget_(budget) {
    for (int i = 0; i < std::max(1, workers); ++i) {
        threads_.emplace_back([this] { run(); });
        // 15 characters at most: a longer name is refused and the thread keeps the program's.
        pthread_setname_np(threads_.back().native_handle(), "pegwillow.decod");
    }
}

namespace {
std::atomic<DecodePool*> sharedPool = nullptr;
} // namespace

DecodePool::~DecodePool() {
    stop();
}

void DecodePool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
}

void DecodePool::stopShared() {
    if (DecodePool* pool = sharedPool.load())
        pool->stop();
}

std::shared_ptr<DecodePool::Job> DecodePool::submit(qint64 cost, std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->cost_ = std::max<qint64>(cost, 0);
    job->work_ = std::move(work);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            job->cancel(); // the program is ending: nothing new starts
            return job;
        }
        queue_.push_back(job);
    }
    wake_.notify_one();
    return job;
}

bool DecodePool::startable() const {
    if (queue_.empty())
        return false;
    const Job& next = *queue_.front();
    return next.cancelled() || running_ == 0 || inFlight_ + next.cost_ <= budget_;
}

void DecodePool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || startable(); });
        if (stopping_)
            return;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        if (job->cancelled()) {
            if (queue_.empty() && running_ == 0)
                idle_.notify_all();
            wake_.notify_one();
            continue;
        }
        ++running_;
        peakRunning_ = std::max(peakRunning_, running_);
        inFlight_ += job->cost_;
        // Another worker may fit the next job within what is left.
        wake_.notify_one();
        lock.unlock();
        job->work_();
        job->work_ = nullptr; // release captures off the lock
        lock.lock();
        --running_;
        inFlight_ -= job->cost_;
        wake_.notify_all();
        if (queue_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

void DecodePool::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (queue_.empty() || stopping_) && running_ == 0; });
}

qint64 DecodePool::bytesInFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

int DecodePool::peakRunning() const {
    std::lock_guard lock(mutex_);
    return peakRunning_;
}

qint64 DecodePool::decodedCost(const QString& path) {
    constexpr qint64 unknown = 64ll << 20;
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isEmpty() || !ImageLimits::withinPixelLimit(size))
        return unknown;
    return qint64(size.width()) * size.height() * 4;
}

DecodePool& DecodePool::shared() {
    // Never destroyed: `stopShared` ends its work before the application object goes.
    static auto* pool = [] {
        auto* made =
            new DecodePool(int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)), 256ll << 20);
        sharedPool = made;
        return made;
    }();
    return *pool;
}

} // namespace pegwillow
