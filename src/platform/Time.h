#pragma once

#include <functional>
#include <limits>
#include <memory>

namespace pegwillow {

// Seconds since the Unix epoch (wall clock) or, for media time, since an arbitrary origin.
using Seconds = double;

inline constexpr Seconds distantPast = -std::numeric_limits<double>::infinity();

class Clock {
public:
    virtual ~Clock() = default;
    virtual Seconds now() const = 0;
    // Monotonic time for animations.
    virtual Seconds mediaTime() const = 0;

    static Clock& shared();
    static void setShared(Clock* clock); // nullptr restores the system clock
};

// Handle of a delayed step; cancelling it (or dropping every copy) is safe from any point on the main thread.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::shared_ptr<bool> alive)
        : alive_(std::move(alive)) {}
    void cancel() {
        if (alive_)
            *alive_ = false;
        alive_.reset();
    }
    bool isPending() const { return alive_ && *alive_; }

private:
    std::shared_ptr<bool> alive_;
};

class Timer {
public:
    virtual ~Timer() = default; // destroying a timer stops it
    virtual void invalidate() = 0;
};

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Runs `work` on the main thread `delay` seconds from now. Main thread only.
    virtual Cancellable after(Seconds delay, std::function<void()> work) = 0;
    // Runs `work` on the main thread as soon as possible. Safe from any thread.
    virtual void async(std::function<void()> work) = 0;
    // A repeating timer on the main thread; `precise` asks for frame-accurate ticks.
    virtual std::unique_ptr<Timer> repeating(Seconds interval, std::function<void()> tick,
                                             bool precise = false) = 0;

    static MainQueue& shared();
    static void setShared(MainQueue* queue); // nullptr restores the Qt main queue
};

} // namespace pegwillow
