#include "support/ManualClock.h"

#include <algorithm>

namespace pegwillow::testing {

class ManualTimer final : public Timer {
public:
    ManualTimer(ManualClock& clock, Seconds interval, std::function<void()> tick)
        : clock_(clock)
        , interval_(interval)
        , tick_(std::move(tick))
        , alive_(std::make_shared<bool>(true)) {
        ++clock_.liveTimers_;
        arm();
    }
    ~ManualTimer() override { invalidate(); }
    void invalidate() override {
        if (*alive_) {
            *alive_ = false;
            --clock_.liveTimers_;
        }
    }

private:
    void arm() {
        auto alive = alive_;
        next_ = clock_.after(interval_, [this, alive] {
            if (!*alive)
                return;
            arm();
            tick_();
        });
    }
    ManualClock& clock_;
    Seconds interval_;
    std::function<void()> tick_;
    std::shared_ptr<bool> alive_;
    Cancellable next_;
};

ManualClock::ManualClock(Seconds start)
    : now_(start) {
    Clock::setShared(this);
    MainQueue::setShared(this);
}

ManualClock::~ManualClock() {
    Clock::setShared(nullptr);
    MainQueue::setShared(nullptr);
}

Cancellable ManualClock::after(Seconds delay, std::function<void()> work) {
    auto alive = std::make_shared<bool>(true);
    scheduled_.push_back({now_ + std::max(0.0, delay), nextOrder_++, alive, std::move(work)});
    return Cancellable(alive);
}

void ManualClock::async(std::function<void()> work) {
    std::lock_guard lock(asyncMutex_);
    asyncWork_.push_back(std::move(work));
}

std::unique_ptr<Timer> ManualClock::repeating(Seconds interval, std::function<void()> tick, bool) {
    return std::make_unique<ManualTimer>(*this, interval, std::move(tick));
}

void ManualClock::runPending() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(asyncMutex_);
            if (asyncWork_.empty())
                return;
            work = std::move(asyncWork_.front());
            asyncWork_.pop_front();
        }
        work();
    }
}

bool ManualClock::runNextDue(Seconds until) {
    std::erase_if(scheduled_, [](const Entry& e) { return !*e.alive; });
    auto it = std::min_element(scheduled_.begin(), scheduled_.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (it == scheduled_.end() || it->due > until + 1e-9)
        return false;
    Entry entry = std::move(*it);
    scheduled_.erase(it);
    now_ = std::max(now_, entry.due);
    *entry.alive = false;
    entry.work();
    return true;
}

void ManualClock::advance(Seconds by) {
    const Seconds until = now_ + by;
    runPending();
    while (runNextDue(until))
        runPending();
    now_ = until;
}

int ManualClock::scheduledCount() const {
    return int(std::count_if(scheduled_.begin(), scheduled_.end(), [](const Entry& e) { return *e.alive; }));
}

int ManualClock::repeatingCount() const {
    return liveTimers_;
}

} // namespace pegwillow::testing
