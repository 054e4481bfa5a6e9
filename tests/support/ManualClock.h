#pragma once

#include "platform/Time.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace pegwillow::testing {

// Virtual time for logic tests: it is the shared Clock and MainQueue while it lives. Delayed work runs
// only when the test advances time; work posted with async (from any thread) runs on runPending or advance.
class ManualClock final : public Clock, public MainQueue {
public:
    explicit ManualClock(Seconds start = 1'000'000'000.0);
    ~ManualClock() override;

    Seconds now() const override { return now_; }
    Seconds mediaTime() const override { return now_; }
    Cancellable after(Seconds delay, std::function<void()> work) override;
    void async(std::function<void()> work) override;
    std::unique_ptr<Timer> repeating(Seconds interval, std::function<void()> tick, bool precise) override;

    // Moves time forward, running every due step in time order (and async work in between).
    void advance(Seconds by);
    // Runs async work already posted (and any it posts in turn), without moving time.
    void runPending();
    // The number of delayed steps still waiting.
    int scheduledCount() const;
    int repeatingCount() const;

private:
    struct Entry {
        Seconds due;
        std::uint64_t order;
        std::shared_ptr<bool> alive;
        std::function<void()> work;
    };
    bool runNextDue(Seconds until);

    Seconds now_;
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> scheduled_;
    mutable std::mutex asyncMutex_;
    std::deque<std::function<void()>> asyncWork_;
    friend class ManualTimer;
    int liveTimers_ = 0;
};

} // namespace pegwillow::testing
