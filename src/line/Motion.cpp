#include "line/Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pegwillow {

namespace Motion {

State oscillator(double omega, double zeta, double from, double velocity, double to, Seconds t) {
    const double d0 = from - to;
    const double v0 = velocity;
    if (omega <= 0 || t <= 0)
        return {from, velocity};
    if (std::abs(zeta - 1) < 1e-9) {
        const double b = v0 + omega * d0;
        const double e = std::exp(-omega * t);
        return {to + (d0 + b * t) * e, (v0 - omega * b * t) * e};
    }
    if (zeta < 1) {
        const double a = zeta * omega;
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        const double b = (v0 + a * d0) / wd;
        const double e = std::exp(-a * t);
        const double cosine = std::cos(wd * t), sine = std::sin(wd * t);
        return {to + e * (d0 * cosine + b * sine), e * (v0 * cosine - (a * b + wd * d0) * sine)};
    }
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - root), r2 = -omega * (zeta + root);
    const double c2 = (v0 - r1 * d0) / (r2 - r1);
    const double c1 = d0 - c2;
    const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    return {to + c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
}

State spring(double response, double dampingFraction, double from, double velocity, double to, Seconds t) {
    const double omega = response > 0 ? 2 * std::numbers::pi / response : 0;
    return oscillator(omega, dampingFraction, from, velocity, to, t);
}

State interpolatingSpring(double mass, double stiffness, double damping, double from, double to, Seconds t) {
    if (mass <= 0 || stiffness <= 0)
        return {to, 0};
    const double omega = std::sqrt(stiffness / mass);
    return oscillator(omega, damping / (2 * std::sqrt(stiffness * mass)), from, 0, to, t);
}

namespace {

struct Bezier {
    double ax, bx, cx, ay, by, cy;
    Bezier(double x1, double y1, double x2, double y2) {
        cx = 3 * x1;
        bx = 3 * (x2 - x1) - cx;
        ax = 1 - cx - bx;
        cy = 3 * y1;
        by = 3 * (y2 - y1) - cy;
        ay = 1 - cy - by;
    }
    double x(double s) const { return ((ax * s + bx) * s + cx) * s; }
    double y(double s) const { return ((ay * s + by) * s + cy) * s; }
    double dx(double s) const { return (3 * ax * s + 2 * bx) * s + cx; }
    double dy(double s) const { return (3 * ay * s + 2 * by) * s + cy; }

    // The curve parameter whose x is `p`: Newton's method, with bisection where the slope is too flat.
    double solve(double p) const {
        double s = p;
        for (int i = 0; i < 8; ++i) {
            const double error = x(s) - p;
            if (std::abs(error) < 1e-9)
                return s;
            const double slope = dx(s);
            if (std::abs(slope) < 1e-6)
                break;
            s -= error / slope;
        }
        double lo = 0, hi = 1;
        s = p;
        for (int i = 0; i < 60; ++i) {
            const double value = x(s);
            if (std::abs(value - p) < 1e-9)
                break;
            (value < p ? lo : hi) = s;
            s = (lo + hi) / 2;
        }
        return s;
    }
};

} // namespace

double cubicBezier(double x1, double y1, double x2, double y2, double progress) {
    if (progress <= 0)
        return 0;
    if (progress >= 1)
        return 1;
    const Bezier curve(x1, y1, x2, y2);
    return curve.y(curve.solve(progress));
}

double cubicBezierSlope(double x1, double y1, double x2, double y2, double progress) {
    const Bezier curve(x1, y1, x2, y2);
    const double s = curve.solve(std::clamp(progress, 0.0, 1.0));
    const double dx = curve.dx(s);
    return std::abs(dx) < 1e-9 ? 0 : curve.dy(s) / dx;
}

double easeIn(double progress) {
    return cubicBezier(0.42, 0, 1, 1, progress);
}
double easeOut(double progress) {
    return cubicBezier(0, 0, 0.58, 1, progress);
}
double easeInOut(double progress) {
    return cubicBezier(0.42, 0, 0.58, 1, progress);
}

State Curve::at(double from, double velocity, double to, Seconds t) const {
    switch (kind) {
    case Kind::spring:
        return Motion::spring(a, b, from, velocity, to, t);
    case Kind::interpolatingSpring:
        return Motion::interpolatingSpring(a, b, c, from, to, t);
    case Kind::easeIn:
    case Kind::easeOut:
    case Kind::easeInOut:
        break;
    }
    if (a <= 0 || t >= a)
        return {to, 0};
    const double p = std::max(0.0, t / a);
    const double x1 = kind == Kind::easeOut ? 0 : 0.42;
    const double x2 = kind == Kind::easeIn ? 1 : 0.58;
    return {from + (to - from) * cubicBezier(x1, 0, x2, 1, p),
            (to - from) * cubicBezierSlope(x1, 0, x2, 1, p) / a};
}

} // namespace Motion

AnimatedValue::AnimatedValue(FrameDriver* driver, double value, double epsilon)
    : driver_(driver)
    , epsilon_(epsilon)
    , from_(value)
    , to_(value) {
    if (driver_)
        driver_->add(this);
}

AnimatedValue::~AnimatedValue() {
    if (driver_)
        driver_->remove(this);
}

Motion::State AnimatedValue::state(Seconds now) const {
    if (!animating_)
        return {to_, 0};
    return curve_.at(from_, velocity_, to_, now - start_);
}

double AnimatedValue::value(Seconds now) const {
    return state(now).value;
}
double AnimatedValue::velocity(Seconds now) const {
    return state(now).velocity;
}

void AnimatedValue::set(double value) {
    animating_ = false;
    from_ = to_ = value;
    velocity_ = 0;
}

void AnimatedValue::animate(double target, const Motion::Curve& curve) {
    if (target == to_)
        return; // already there or on its way
    const Seconds now = Clock::shared().mediaTime();
    const Motion::State current = state(now);
    from_ = current.value;
    velocity_ = curve.isSpring() ? current.velocity : 0;
    to_ = target;
    curve_ = curve;
    start_ = now;
    animating_ = true;
    if (driver_)
        driver_->wake();
}

bool AnimatedValue::settle(Seconds now) {
    if (!animating_)
        return true;
    const Seconds t = now - start_;
    bool done;
    if (curve_.isSpring()) {
        const Motion::State s = curve_.at(from_, velocity_, to_, t);
        done = std::abs(s.value - to_) < epsilon_ && std::abs(s.velocity) < 10 * epsilon_;
    } else {
        done = t >= curve_.a - 1e-6; // media time is a large number; its last digits wobble
    }
    if (done)
        set(to_);
    return done;
}

FrameDriver::FrameDriver(std::function<void()> onFrame, Seconds interval)
    : onFrame_(std::move(onFrame))
    , interval_(interval) {}

FrameDriver::~FrameDriver() {
    // Values normally die first; any left over must not call back into a dead driver.
    for (AnimatedValue* value : values_)
        value->driver_ = nullptr;
}

void FrameDriver::setInterval(Seconds interval) {
    if (interval > 0)
        interval_ = interval;
}

void FrameDriver::add(AnimatedValue* value) {
    values_.push_back(value);
}

void FrameDriver::remove(AnimatedValue* value) {
    std::erase(values_, value);
}

void FrameDriver::wake() {
    if (running_)
        return;
    running_ = true;
    timer_ = MainQueue::shared().repeating(
        interval_, [this] { tick(); }, true);
}

void FrameDriver::tick() {
    ++ticks_;
    const Seconds now = Clock::shared().mediaTime();
    for (AnimatedValue* value : values_)
        value->settle(now);
    if (onFrame_)
        onFrame_();
    // The frame itself may have started something new. A stopped timer is kept until the next start:
    // this runs inside its own tick.
    if (std::none_of(values_.begin(), values_.end(), [](AnimatedValue* v) { return v->isAnimating(); })) {
        timer_->invalidate();
        running_ = false;
    }
}

} // namespace pegwillow
