#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pegwillow {

// A queue of background work run by its own threads: serial (one thread) for a labelled queue,
// or concurrent for the global one. Results go back through MainQueue::async.
class WorkQueue {
public:
    explicit WorkQueue(std::string label, int threads = 1);
    ~WorkQueue(); // finishes queued work, then joins
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void async(std::function<void()> work);
    // Blocks until nothing is queued or running. For tests and shutdown.
    void drain();
    const std::string& label() const { return label_; }

    // The shared concurrent queue of user-initiated priority.
    static WorkQueue& global();

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace pegwillow
