#include "platform/WorkQueue.h"

#include <pthread.h>

namespace pegwillow {

WorkQueue::WorkQueue(std::string label, int threads)
    : label_(std::move(label)) {
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] { run(); });
    for (auto& t : threads_)
        pthread_setname_np(t.native_handle(), label_.substr(0, 15).c_str());
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void WorkQueue::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping and nothing left
        auto work = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        work();
        work = nullptr; // release captures off the lock
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

WorkQueue& WorkQueue::global() {
    // Leaked on purpose: background steps may still be finishing while the process exits.
    static auto* queue = new WorkQueue("pegwillow.global", 4);
    return *queue;
}

} // namespace pegwillow
