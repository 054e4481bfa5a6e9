#include "line/Motion.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

constexpr double pi = std::numbers::pi;

// x″ = −2ζω x′ − ω²(x − to), integrated with small fourth-order Runge–Kutta steps.
Motion::State integrate(double omega, double zeta, double from, double velocity, double to, double t) {
    const int steps = 20000;
    const double h = t / steps;
    double x = from, v = velocity;
    auto acceleration = [&](double px, double pv) {
        return -2 * zeta * omega * pv - omega * omega * (px - to);
    };
    for (int i = 0; i < steps; ++i) {
        const double k1x = v, k1v = acceleration(x, v);
        const double k2x = v + h / 2 * k1v, k2v = acceleration(x + h / 2 * k1x, v + h / 2 * k1v);
        const double k3x = v + h / 2 * k2v, k3v = acceleration(x + h / 2 * k2x, v + h / 2 * k2v);
        const double k4x = v + h * k3v, k4v = acceleration(x + h * k3x, v + h * k3v);
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return {x, v};
}

// The y of a Bézier timing curve at x = p, found by sampling the curve parameter densely.
double sampledBezier(double x1, double y1, double x2, double y2, double p) {
    double best = 0, bestError = 1e9;
    for (int i = 0; i <= 200000; ++i) {
        const double s = i / 200000.0;
        const double x = 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s;
        if (std::abs(x - p) < bestError) {
            bestError = std::abs(x - p);
            best = 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s * y2 + s * s * s;
        }
    }
    return best;
}

TEST(MotionTest, OscillatorMatchesTheIntegratedEquationInEveryDampingRegime) {
    struct Case {
        const char* name;
        double omega, zeta, from, velocity, to;
    };
    const Case cases[] = {
        {"under-damped, moving away", 2 * pi / 0.55, 0.78, 10, 40, -3},
        {"lightly damped", std::sqrt(46.0), 2.6 / (2 * std::sqrt(46.0)), 16, 0, 0},
        {"critically damped", 2 * pi / 0.5, 1.0, -4, 12, 2},
        {"over-damped", std::sqrt(10.0), 10 / (2 * std::sqrt(10.0)), 1, -5, 0},
    };
    for (const Case& c : cases) {
        for (double t : {0.05, 0.3, 0.7, 1.6}) {
            const Motion::State expected = integrate(c.omega, c.zeta, c.from, c.velocity, c.to, t);
            const Motion::State got = Motion::oscillator(c.omega, c.zeta, c.from, c.velocity, c.to, t);
            EXPECT_NEAR(got.value, expected.value, 1e-6) << c.name << " at " << t;
            EXPECT_NEAR(got.velocity, expected.velocity, 1e-5) << c.name << " at " << t;
        }
    }
}

TEST(MotionTest, SpringResponseIsTheUndampedPeriodAndDampingFractionTheRatio) {
    // Undamped: back where it started after one response, on the far side after half of one.
    EXPECT_NEAR(Motion::spring(0.4, 0, 1, 0, 0, 0.4).value, 1, 1e-9);
    EXPECT_NEAR(Motion::spring(0.4, 0, 1, 0, 0, 0.2).value, -1, 1e-9);
    // Critically damped from rest: (1 + ωt)·e^(−ωt) of the distance remains.
    const double omega = 2 * pi / 0.5;
    for (double t : {0.05, 0.25, 0.6})
        EXPECT_NEAR(Motion::spring(0.5, 1, 1, 0, 0, t).value, (1 + omega * t) * std::exp(-omega * t), 1e-12);
    // Under-damped (0.55, 0.78) from rest: e^(−ζωt)·(cos ω_d t + ζω/ω_d sin ω_d t).
    const double w = 2 * pi / 0.55, a = 0.78 * w, wd = w * std::sqrt(1 - 0.78 * 0.78);
    for (double t : {0.1, 0.3, 0.8}) {
        const double remaining = std::exp(-a * t) * (std::cos(wd * t) + a / wd * std::sin(wd * t));
        EXPECT_NEAR(Motion::spring(0.55, 0.78, 0, 0, 174, t).value, 174 * (1 - remaining), 1e-9);
    }
}

TEST(MotionTest, InterpolatingSpringFollowsTheAnalyticSolutionFromRest) {
    // 1·x″ + 2.6·x′ + 46·x = 0 from 16: x = 16·e^(−1.3t)·(cos ω_d t + 1.3/ω_d sin ω_d t).
    const double wd = std::sqrt(46 - 1.3 * 1.3);
    for (double t : {0.1, 0.5, 1.0}) {
        const double expected = 16 * std::exp(-1.3 * t) * (std::cos(wd * t) + 1.3 / wd * std::sin(wd * t));
        EXPECT_NEAR(Motion::interpolatingSpring(1, 46, 2.6, 16, 0, t).value, expected, 1e-9) << t;
    }
    EXPECT_DOUBLE_EQ(Motion::interpolatingSpring(1, 46, 2.6, 16, 0, 0).value, 16);
    EXPECT_DOUBLE_EQ(Motion::interpolatingSpring(1, 46, 2.6, 16, 0, 0).velocity, 0);
}

TEST(MotionTest, EasingCurvesAreTheStandardBeziersAndRiseMonotonically) {
    struct Case {
        const char* name;
        double (*curve)(double);
        double x1, x2;
    };
    const Case cases[] = {{"easeIn", Motion::easeIn, 0.42, 1},
                          {"easeOut", Motion::easeOut, 0, 0.58},
                          {"easeInOut", Motion::easeInOut, 0.42, 0.58}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.curve(0), 0) << c.name;
        EXPECT_DOUBLE_EQ(c.curve(1), 1) << c.name;
        EXPECT_DOUBLE_EQ(c.curve(-0.5), 0) << c.name;
        EXPECT_DOUBLE_EQ(c.curve(1.5), 1) << c.name;
        double previous = 0;
        for (int i = 1; i <= 100; ++i) {
            const double y = c.curve(i / 100.0);
            EXPECT_GT(y, previous) << c.name << " at " << i / 100.0;
            previous = y;
        }
        for (double p : {0.1, 0.3, 0.5, 0.77, 0.95})
            EXPECT_NEAR(c.curve(p), sampledBezier(c.x1, 0, c.x2, 1, p), 1e-4) << c.name << " at " << p;
    }
    EXPECT_NEAR(Motion::easeInOut(0.5), 0.5, 1e-9);
    for (double p : {0.2, 0.5, 0.8}) {
        EXPECT_LT(Motion::easeIn(p), p);
        EXPECT_GT(Motion::easeOut(p), p);
    }
}

class AnimatedValueTest : public ::testing::Test {
protected:
    ManualClock clock;
};

TEST_F(AnimatedValueTest, EasingRunsItsDurationAndThenRestsOnTheTarget) {
    AnimatedValue value(nullptr, 2);
    value.animate(12, Motion::Curve::easeInOut(0.3));
    EXPECT_DOUBLE_EQ(value.value(), 2);
    clock.advance(0.15);
    EXPECT_NEAR(value.value(), 7, 1e-5);
    EXPECT_FALSE(value.settle(clock.mediaTime()));
    clock.advance(0.15);
    EXPECT_TRUE(value.settle(clock.mediaTime()));
    EXPECT_FALSE(value.isAnimating());
    EXPECT_DOUBLE_EQ(value.value(), 12);
}

TEST_F(AnimatedValueTest, RetargetingMidwayIsContinuousAndASpringKeepsItsVelocity) {
    AnimatedValue value(nullptr, 0);
    value.animate(100, Motion::Curve::spring(0.55, 0.78));
    clock.advance(0.1);
    const double before = value.value();
    const double speed = value.velocity(clock.mediaTime());
    ASSERT_GT(speed, 100); // well under way
    value.animate(-50, Motion::Curve::spring(0.3, 0.6));
    EXPECT_NEAR(value.value(), before, 1e-9);
    EXPECT_NEAR(value.velocity(clock.mediaTime()), speed, 1e-9);
    clock.advance(0.001);
    EXPECT_GT(value.value(), before); // still carried on by its speed

    // An easing picks up from where the value is, and so does the interpolating spring, from rest.
    const double now = value.value();
    value.animate(3, Motion::Curve::easeOut(0.2));
    EXPECT_NEAR(value.value(), now, 1e-9);
    clock.advance(0.05);
    const double eased = value.value();
    value.animate(0, Motion::Curve::interpolatingSpring(1, 38, 2.4));
    EXPECT_NEAR(value.value(), eased, 1e-9);
    EXPECT_DOUBLE_EQ(value.velocity(clock.mediaTime()), 0);
}

TEST_F(AnimatedValueTest, SpringSettlesOnlyWhenCloseAndSlow) {
    AnimatedValue value(nullptr, 16, 0.05);
    value.animate(0, Motion::Curve::interpolatingSpring(1, 46, 2.6));
    // It passes through the target early on, fast: not settled then.
    const double wd = std::sqrt(46 - 1.3 * 1.3);
    const double crossing = (pi - std::atan(wd / 1.3)) / wd;
    clock.advance(crossing);
    EXPECT_NEAR(value.value(), 0, 1e-4);
    EXPECT_FALSE(value.settle(clock.mediaTime()));
    Seconds settledAt = 0;
    for (int i = 0; i < 1000 && !settledAt; ++i) {
        clock.advance(0.01);
        if (value.settle(clock.mediaTime()))
            settledAt = i * 0.01 + crossing;
    }
    ASSERT_GT(settledAt, 0);
    // The envelope 16·e^(−1.3t) is below a twentieth of a degree only after about 4.4 s.
    EXPECT_GT(settledAt, 3.5);
    EXPECT_LT(settledAt, 6.0);
    EXPECT_DOUBLE_EQ(value.value(), 0);
    EXPECT_FALSE(value.isAnimating());
}

TEST_F(AnimatedValueTest, SetJumpsAndEndsTheAnimation) {
    AnimatedValue value(nullptr, 0);
    value.animate(1, Motion::Curve::easeIn(1));
    value.set(5);
    EXPECT_FALSE(value.isAnimating());
    clock.advance(0.5);
    EXPECT_DOUBLE_EQ(value.value(), 5);
}

TEST_F(AnimatedValueTest, FrameDriverTicksOnlyWhileSomethingMoves) {
    int frames = 0;
    double seenAtLastFrame = -1;
    AnimatedValue* watched = nullptr;
    FrameDriver driver([&] {
        ++frames;
        seenAtLastFrame = watched->value();
    });
    AnimatedValue a(&driver, 0), b(&driver, 0);
    watched = &a;
    EXPECT_FALSE(driver.isRunning());
    EXPECT_EQ(clock.repeatingCount(), 0);

    a.animate(1, Motion::Curve::easeOut(0.2));
    b.animate(1, Motion::Curve::easeOut(0.5));
    EXPECT_TRUE(driver.isRunning());
    EXPECT_EQ(clock.repeatingCount(), 1); // one timer for all values
    clock.advance(0.3);
    EXPECT_TRUE(driver.isRunning()); // b still moves
    clock.advance(0.3);
    EXPECT_FALSE(driver.isRunning());
    EXPECT_EQ(clock.repeatingCount(), 0);
    EXPECT_DOUBLE_EQ(seenAtLastFrame, 1); // the last frame shows the value at rest
    EXPECT_NEAR(frames, 0.5 * 60, 2);

    const int stopped = frames;
    clock.advance(2);
    EXPECT_EQ(frames, stopped);

    a.animate(0, Motion::Curve::spring(0.3, 0.6));
    EXPECT_TRUE(driver.isRunning());
    clock.advance(3);
    EXPECT_FALSE(driver.isRunning());
    EXPECT_GT(frames, stopped);
    EXPECT_EQ(clock.repeatingCount(), 0);
}

TEST_F(AnimatedValueTest, AValueThatGoesAwayStopsCounting) {
    int frames = 0;
    FrameDriver driver([&] { ++frames; });
    auto value = std::make_unique<AnimatedValue>(&driver, 0);
    value->animate(1, Motion::Curve::easeIn(5));
    clock.advance(0.1);
    value.reset();
    clock.advance(0.1);
    EXPECT_FALSE(driver.isRunning());
    EXPECT_EQ(clock.repeatingCount(), 0);
}

} // namespace
