#pragma once

#include "platform/Time.h"

#include <functional>
#include <memory>
#include <vector>

namespace pegwillow {

class FrameDriver;

// The line's animation vocabulary as pure functions of time, and the one frame timer that drives it.
namespace Motion {

// Position and velocity of a moving value.
struct State {
    double value = 0;
    double velocity = 0;
};

// The damped oscillator x″ + 2ζω₀x′ + ω₀²x = 0 around `to`, started at `from` with `velocity`, after `t`
// seconds. Closed form for under-, critically and over-damped motion.
State oscillator(double omega, double zeta, double from, double velocity, double to, Seconds t);

// A spring whose undamped period is `response` seconds and whose damping ratio is `dampingFraction`.
State spring(double response, double dampingFraction, double from, double velocity, double to, Seconds t);
// The physical spring m·x″ + c·x′ + k·x = 0, started with zero velocity.
State interpolatingSpring(double mass, double stiffness, double damping, double from, double to, Seconds t);

// The cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1), evaluated at a progress in 0…1.
double cubicBezier(double x1, double y1, double x2, double y2, double progress);
// Its slope dy/dx at that progress.
double cubicBezierSlope(double x1, double y1, double x2, double y2, double progress);
double easeIn(double progress);    // (0.42, 0, 1, 1)
double easeOut(double progress);   // (0, 0, 0.58, 1)
double easeInOut(double progress); // (0.42, 0, 0.58, 1)

// How an animated value travels to a new target.
struct Curve {
    enum class Kind { spring, interpolatingSpring, easeIn, easeOut, easeInOut };
    Kind kind = Kind::easeInOut;
    double a = 0, b = 0,
           c = 0; // spring: response, damping fraction; interpolating: m, k, c; easing: duration

    static Curve spring(double response, double dampingFraction) {
        return {Kind::spring, response, dampingFraction, 0};
    }
    static Curve interpolatingSpring(double mass, double stiffness, double damping) {
        return {Kind::interpolatingSpring, mass, stiffness, damping};
    }
    static Curve easeIn(Seconds duration) { return {Kind::easeIn, duration, 0, 0}; }
    static Curve easeOut(Seconds duration) { return {Kind::easeOut, duration, 0, 0}; }
    static Curve easeInOut(Seconds duration) { return {Kind::easeInOut, duration, 0, 0}; }

    bool isSpring() const { return kind == Kind::spring || kind == Kind::interpolatingSpring; }
    // The state `t` seconds after starting from `from` (with `velocity`, which easing ignores) towards `to`.
    State at(double from, double velocity, double to, Seconds t) const;
};

} // namespace Motion

// A value that moves to its targets along a curve, as a function of media time. Retargeting starts from
// where the value is at that moment, so it never jumps; a spring also keeps the current velocity.
// It settles when an easing has run its duration, or when a spring is within `epsilon` of its target and
// slower than `epsilon` per tenth of a second.
class AnimatedValue {
public:
    // Registers with `driver` (when given), which then runs while this value moves.
    explicit AnimatedValue(FrameDriver* driver, double value = 0, double epsilon = 0.001);
    ~AnimatedValue();
    AnimatedValue(const AnimatedValue&) = delete;
    AnimatedValue& operator=(const AnimatedValue&) = delete;

    double value() const { return value(Clock::shared().mediaTime()); }
    double value(Seconds now) const;
    double velocity(Seconds now) const;
    double target() const { return to_; }
    bool isAnimating() const { return animating_; }

    // Jumps to `value` at once, ending any animation.
    void set(double value);
    void animate(double target, const Motion::Curve& curve);
    // Ends the animation once it has settled (the value then rests exactly on its target). True when at rest.
    bool settle(Seconds now);

private:
    friend class FrameDriver;
    Motion::State state(Seconds now) const;

    FrameDriver* driver_;
    double epsilon_;
    bool animating_ = false;
    Motion::Curve curve_;
    Seconds start_ = 0;
    double from_ = 0, velocity_ = 0, to_ = 0;
};

// The one frame timer of the line. It ticks only while one of its values moves: each tick settles the
// values, calls `onFrame` (the view repaints what moved), and stops the timer once all are at rest.
class FrameDriver {
public:
    explicit FrameDriver(std::function<void()> onFrame, Seconds interval = 1.0 / 60);
    ~FrameDriver();
    FrameDriver(const FrameDriver&) = delete;
    FrameDriver& operator=(const FrameDriver&) = delete;

    void setInterval(Seconds interval); // takes effect at the next start
    Seconds interval() const { return interval_; }
    bool isRunning() const { return running_; }
    int tickCount() const { return ticks_; }

    // Called by the values themselves.
    void add(AnimatedValue* value);
    void remove(AnimatedValue* value);
    void wake();

private:
    void tick();

    std::function<void()> onFrame_;
    Seconds interval_;
    std::vector<AnimatedValue*> values_;
    std::unique_ptr<Timer> timer_;
    bool running_ = false;
    int ticks_ = 0;
};

} // namespace pegwillow
