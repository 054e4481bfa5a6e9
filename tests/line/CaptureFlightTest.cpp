#include "line/CaptureFlight.h"

#include "line/Glass.h"

#include "support/FakeScreens.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

constexpr double frameTime = 1.0 / 120;

// A right-hand screen whose bottom lies below the primary's, so the window origin is not the global one.
const Screen rightScreen = FakeScreens::make("RIGHT", QRectF(1440, -100, 1280, 800), 2);
const QRectF capture(1600, 200, 400, 300); // left, bottom, width, height; top edge at 500
const QRectF card(2000, 560, 158, 112);    // top edge at 672

// Top half red, bottom half blue: a flipped or misplaced photo shows the wrong colour.
QImage twoTone(QSize size = {400, 300}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(QRect(0, 0, size.width(), size.height() / 2), Qt::red);
    return image;
}

QImage render(const CaptureFlight& flight) {
    QImage image(flight.window()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    flight.window()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A point of the container (x right of the top centre, y down from the top) in widget pixels, for a frame
// turned clockwise on screen by its rotation.
QPoint containerPoint(const FlightFrame& f, double windowHeight, double x, double y) {
    const double a = f.rotation * std::numbers::pi / 180;
    return QPointF(f.topCenter.x() + x * std::cos(a) - y * std::sin(a),
                   windowHeight - f.topCenter.y() + x * std::sin(a) + y * std::cos(a))
        .toPoint();
}

bool isRed(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40 && qAlpha(c) > 240;
}
bool isBlue(QRgb c) {
    return qBlue(c) > 200 && qRed(c) < 40 && qGreen(c) < 40 && qAlpha(c) > 240;
}

bool isListed(const CaptureFlight* flight) {
    const auto& all = CaptureFlight::current();
    return std::any_of(all.begin(), all.end(), [flight](const auto& f) { return f.get() == flight; });
}

class CaptureFlightTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Every flight runs to its end; none may outlive the manual clock its timers belong to.
        clock.advance(2);
        clock.runPending();
        EXPECT_TRUE(CaptureFlight::current().empty());
        EXPECT_EQ(clock.repeatingCount(), 0);
    }
    ManualClock clock{0.0};
};

} // namespace

TEST(FlightCourseTest, FlightFramesAtProgressPoints) {
    const FlightCourse course{capture, card, 2, QPointF(1440, -100)};
    struct Row {
        double p, e, width, height, x, y, arc, rotation, radius, inset, chrome;
    };
    // The straight line from (360, 600) to (639, 772) in window coordinates, plus the arc.
    const Row rows[] = {
        {0, 0, 400, 300, 360, 600, 0, 0, 0, 0, 0},
        {0.25, 0.0625, 384.875, 288.25, 377.4375, 616.602710, 5.852710, 0.125, 1, 0.25, 0},
        {0.5, 0.5, 279, 206, 499.5, 716, 30, 1, 8, 2, 0.135184},
        {0.75, 0.9375, 173.125, 123.75, 621.5625, 767.102710, 5.852710, 1.875, 15, 3.75, 0.974041},
        {1, 1, 158, 112, 639, 772, 0, 2, 16, 4, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.p);
        EXPECT_NEAR(FlightCourse::eased(r.p), r.e, 1e-9);
        const FlightFrame f = course.update(r.p);
        EXPECT_NEAR(f.size.width(), r.width, 1e-6);
        EXPECT_NEAR(f.size.height(), r.height, 1e-6);
        EXPECT_NEAR(f.topCenter.x(), r.x, 1e-6);
        EXPECT_NEAR(f.topCenter.y(), r.y, 1e-6);
        EXPECT_NEAR(f.topCenter.y() - (600 + 172 * r.e), r.arc, 1e-6);
        EXPECT_NEAR(f.rotation, r.rotation, 1e-9);
        EXPECT_NEAR(f.radius, r.radius, 1e-9);
        EXPECT_NEAR(f.inset, r.inset, 1e-9);
        EXPECT_NEAR(f.chrome, r.chrome, 1e-6);
        EXPECT_DOUBLE_EQ(f.opacity, 1);
    }
}

// A landed flight is the card the line shows: the same glass, outline, shadow and clothespin. The photo is
// left out of the comparison, as the flight crops where the line's thumbnail is already fitted.
TEST(FlightPainterTest, LandedFlightLooksLikeTheLineCard) {
    const QSizeF cardSize(158, 112);
    const QRectF target(100, 200, cardSize.width(), cardSize.height()); // bottom at 200 in a 400-point window
    const double height = 400;
    const FlightCourse course{target, target, 0, QPointF(0, 0)};
    const QImage photo = twoTone(QSize(150, 104));

    QImage flown(600, 400, QImage::Format_ARGB32_Premultiplied);
    flown.fill(Qt::transparent);
    {
        QPainter p(&flown);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        FlightPainter(photo, 1).paint(p, course.update(1), height);
    }

    // The line's way: shadow, body and pin, the pin's top 14 points above the card.
    const QPointF topLeft(target.x(), height - target.y() - target.height());
    QImage hung(flown.size(), QImage::Format_ARGB32_Premultiplied);
    hung.fill(Qt::transparent);
    {
        Glass::Cache cache;
        cache.prepare(1, Glass::Appearance::from(QGuiApplication::palette()));
        QPainter p(&hung);
        Glass::draw(p, cache.cardShadow(cardSize, false), topLeft);
        Glass::draw(p, Glass::cardBody(photo, cardSize - QSizeF(8, 8), false, 1, cache.appearance()),
                    topLeft);
        Glass::draw(p, cache.pin(), topLeft + QPointF(cardSize.width() / 2, -14));
    }

    const double cx = topLeft.x() + cardSize.width() / 2;
    const struct {
        const char* what;
        QPointF at;
    } points[] = {
        {"glass on the left", topLeft + QPointF(2, 60)},
        {"glass at the bottom", topLeft + QPointF(80, 110)},
        {"outline at the top", topLeft + QPointF(40, 0.2)},
        {"rounded corner", topLeft + QPointF(3, 3)},
        {"pin metal", QPointF(cx + 2, topLeft.y() - 8)},
        {"pin notch", QPointF(cx, topLeft.y() - 14 + 9)},
        {"pin edge", QPointF(cx - 4.4, topLeft.y() - 6)},
        {"shadow below", topLeft + QPointF(80, 115)},
        {"shadow beside", topLeft + QPointF(-4, 60)},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.what);
        const QRgb a = flown.pixel(point.at.toPoint());
        const QRgb b = hung.pixel(point.at.toPoint());
        EXPECT_GT(qAlpha(b), 0) << "a point the line's card paints";
        EXPECT_NEAR(qAlpha(a), qAlpha(b), 8);
        EXPECT_NEAR(qRed(a), qRed(b), 8);
        EXPECT_NEAR(qGreen(a), qGreen(b), 8);
        EXPECT_NEAR(qBlue(a), qBlue(b), 8);
    }
}

TEST(FlightCourseTest, ArcIsHighestHalfWay) {
    const FlightCourse course{capture, card, 0, QPointF(1440, -100)};
    double highest = 0;
    double highestAt = -1;
    for (int i = 0; i <= 100; ++i) {
        const double p = i / 100.0;
        const double e = FlightCourse::eased(p);
        const double arc = course.update(p).topCenter.y() - (600 + 172 * e);
        if (arc > highest) {
            highest = arc;
            highestAt = p;
        }
    }
    EXPECT_NEAR(highest, 30, 1e-9);
    EXPECT_DOUBLE_EQ(highestAt, 0.5);
}

TEST(FlightCourseTest, FallFramesAtProgressPoints) {
    struct Row {
        double tilt, p, y, rotation, opacity;
    };
    // The card's top centre is (639, 772) in window coordinates; it drops 520 · p³ and ends at 8 tilt + 20.
    const Row rows[] = {
        {2, 0, 772, 2, 1},       {2, 0.5, 707, 6.25, 0.875},       {2, 1, 252, 36, 0},
        {-2.5, 0, 772, -2.5, 1}, {-2.5, 0.5, 707, -2.1875, 0.875}, {-2.5, 1, 252, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "tilt " << r.tilt << " p " << r.p);
        const FlightCourse course{card, card, r.tilt, QPointF(1440, -100)};
        const FlightFrame f = course.updateFall(r.p);
        EXPECT_NEAR(f.topCenter.x(), 639, 1e-9);
        EXPECT_NEAR(f.topCenter.y(), r.y, 1e-9);
        EXPECT_NEAR(f.rotation, r.rotation, 1e-9);
        EXPECT_NEAR(f.opacity, r.opacity, 1e-9);
        // The card's own look throughout.
        EXPECT_NEAR(f.size.width(), 158, 1e-9);
        EXPECT_NEAR(f.size.height(), 112, 1e-9);
        EXPECT_NEAR(f.radius, 16, 1e-9);
        EXPECT_NEAR(f.inset, 4, 1e-9);
        EXPECT_NEAR(f.chrome, 1, 1e-9);
    }
}

TEST_F(CaptureFlightTest, FlightLandsOnceAndFadesOut) {
    int landed = 0;
    bool visibleAtLanding = false;
    bool listedAtLanding = false;
    std::weak_ptr<CaptureFlight> weak;
    weak = CaptureFlight::fly(twoTone(), capture, card, 2, rightScreen, [&] {
        ++landed;
        auto flight = weak.lock();
        ASSERT_TRUE(flight);
        visibleAtLanding = flight->isWindowVisible();
        listedAtLanding = isListed(flight.get());
    });
    {
        auto flight = weak.lock();
        ASSERT_TRUE(flight);
        EXPECT_FALSE(flight->isFalling());
        EXPECT_TRUE(isListed(flight.get()));
        EXPECT_EQ(CaptureFlight::arrivingCount(), 1);
        EXPECT_TRUE(flight->isWindowVisible());
        // Click-through, never focused, translucent.
        const Qt::WindowFlags flags = flight->window()->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(flight->window()->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(flight->frame().size, capture.size());
        EXPECT_EQ(flight->frame().chrome, 0);
        EXPECT_EQ(clock.repeatingCount(), 1);
    }

    clock.advance(0.325);
    EXPECT_NEAR(weak.lock()->frame().topCenter.y(), 716, 1e-6);
    clock.advance(0.65 - 0.325 - frameTime / 2);
    EXPECT_EQ(landed, 0);
    EXPECT_TRUE(isListed(weak.lock().get()));

    clock.advance(frameTime / 2);
    EXPECT_EQ(landed, 1);
    EXPECT_TRUE(listedAtLanding);
    EXPECT_TRUE(visibleAtLanding);
    ASSERT_FALSE(weak.expired()) << "the window has yet to fade";
    EXPECT_TRUE(CaptureFlight::current().empty());
    EXPECT_NEAR(weak.lock()->frame().size.width(), 158, 1e-9);
    EXPECT_NEAR(weak.lock()->frame().rotation, 2, 1e-9);

    clock.advance(0.08);
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->isWindowVisible());
    EXPECT_GT(weak.lock()->windowAlpha(), 0.3);
    EXPECT_LT(weak.lock()->windowAlpha(), 0.7);
    {
        auto flight = weak.lock();
        const FlightFrame& f = flight->frame();
        const QRgb photo = render(*flight).pixel(containerPoint(f, 800, 0, f.size.height() * 3 / 4));
        EXPECT_NEAR(qAlpha(photo), 255 * flight->windowAlpha(), 4) << "the fade is painted";
    }

    clock.advance(0.08);
    if (auto flight = weak.lock()) { // released on the next turn of the main queue at the latest
        EXPECT_FALSE(flight->isWindowVisible());
    }
    clock.runPending();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(clock.repeatingCount(), 0);
    clock.advance(1);
    EXPECT_EQ(landed, 1);
}

TEST_F(CaptureFlightTest, FallEndsAtOnceAfterItsDuration) {
    std::weak_ptr<CaptureFlight> weak = CaptureFlight::fall(twoTone(), card, 2, rightScreen);
    {
        auto fall = weak.lock();
        ASSERT_TRUE(fall);
        EXPECT_TRUE(fall->isFalling());
        EXPECT_EQ(CaptureFlight::arrivingCount(), 0);
        EXPECT_EQ(CaptureFlight::current().size(), 1u);
        EXPECT_TRUE(fall->isWindowVisible());
        EXPECT_NEAR(fall->frame().rotation, 2, 1e-9);
        EXPECT_NEAR(fall->frame().chrome, 1, 1e-9);
    }
    clock.advance(0.55 - frameTime / 2);
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(isListed(weak.lock().get()));

    clock.advance(frameTime / 2);
    EXPECT_TRUE(CaptureFlight::current().empty());
    if (auto fall = weak.lock()) {
        EXPECT_FALSE(fall->isWindowVisible());
        EXPECT_NEAR(fall->frame().rotation, 36, 1e-9);
        EXPECT_NEAR(fall->frame().topCenter.y(), 252, 1e-9);
        EXPECT_NEAR(fall->frame().opacity, 0, 1e-9);
    }
    clock.runPending();
    EXPECT_TRUE(weak.expired());
}

TEST_F(CaptureFlightTest, ConcurrentFlightsAreListedAndLandSeparately) {
    int firstLanded = 0;
    int secondLanded = 0;
    auto first = CaptureFlight::fly(twoTone(), capture, card, 2, rightScreen, [&] { ++firstLanded; });
    auto fall = CaptureFlight::fall(twoTone(), card.translated(-180, 0), 1, rightScreen);
    clock.advance(0.1);
    auto second = CaptureFlight::fly(twoTone(), capture, card.translated(180, 0), -1, rightScreen,
                                     [&] { ++secondLanded; });
    EXPECT_EQ(CaptureFlight::current().size(), 3u);
    EXPECT_EQ(CaptureFlight::arrivingCount(), 2);
    EXPECT_TRUE(isListed(first.get()));
    EXPECT_TRUE(isListed(second.get()));
    EXPECT_TRUE(isListed(fall.get()));

    clock.advance(0.5); // 0.6 s: the fall is over, both flights still in the air
    EXPECT_FALSE(isListed(fall.get()));
    EXPECT_EQ(CaptureFlight::arrivingCount(), 2);
    EXPECT_EQ(firstLanded + secondLanded, 0);

    clock.advance(0.05);
    EXPECT_EQ(firstLanded, 1);
    EXPECT_EQ(secondLanded, 0);
    EXPECT_FALSE(isListed(first.get()));
    EXPECT_TRUE(isListed(second.get()));

    clock.advance(0.1);
    EXPECT_EQ(firstLanded, 1);
    EXPECT_EQ(secondLanded, 1);
    EXPECT_TRUE(CaptureFlight::current().empty());
    first.reset();
    second.reset();
    fall.reset();
}

TEST_F(CaptureFlightTest, LandingMayStartTheNextFlight) {
    std::weak_ptr<CaptureFlight> next;
    std::weak_ptr<CaptureFlight> first = CaptureFlight::fly(twoTone(), capture, card, 2, rightScreen, [&] {
        next = CaptureFlight::fly(twoTone(), capture, card, 2, rightScreen, {});
    });
    clock.advance(0.65);
    ASSERT_EQ(CaptureFlight::current().size(), 1u);
    EXPECT_EQ(CaptureFlight::current().front(), next.lock());
    EXPECT_NE(CaptureFlight::current().front(), first.lock());
}

TEST_F(CaptureFlightTest, FlightOnAScreenQtDoesNotKnowStillFinishes) {
    // Only the screen's rectangle is held; one that has gone leaves a window that simply runs to its end.
    const Screen gone = FakeScreens::make("GONE", QRectF(6000, 3000, 1024, 768), 1.5);
    int landed = 0;
    std::weak_ptr<CaptureFlight> weak = CaptureFlight::fly(
        twoTone(), QRectF(6100, 3100, 300, 200), QRectF(6400, 3600, 150, 104), 1, gone, [&] { ++landed; });
    clock.advance(0.65);
    EXPECT_EQ(landed, 1);
    clock.advance(0.16);
    clock.runPending();
    EXPECT_TRUE(weak.expired());
}

TEST_F(CaptureFlightTest, WindowPaintsWhatTheFrameSays) {
    auto flight = CaptureFlight::fly(twoTone(), capture, card, 20, rightScreen, {});
    const double height = rightScreen.frame.height();
    ASSERT_EQ(flight->window()->size(), QSize(1280, 800));

    // At the start: the bare photo exactly over the capture, which is (160, 200, 400, 300) in the window.
    {
        const QImage image = render(*flight);
        EXPECT_TRUE(isRed(image.pixel(163, 203)));
        EXPECT_TRUE(isBlue(image.pixel(556, 496)));
        EXPECT_LT(qAlpha(image.pixel(150, 190)), 40) << "nothing but a faint shadow outside";
        EXPECT_LT(qAlpha(image.pixel(360, 190)), 40) << "no pin yet";
    }

    // Half-way: the upper half of the photo red and the lower blue around the frame's centre line.
    clock.advance(0.325);
    {
        const FlightFrame& f = flight->frame();
        const QImage image = render(*flight);
        const double inner = f.size.height() - 2 * f.inset;
        EXPECT_TRUE(isRed(image.pixel(containerPoint(f, height, 0, f.inset + inner / 4))));
        EXPECT_TRUE(isBlue(image.pixel(containerPoint(f, height, 0, f.inset + inner * 3 / 4))));
        EXPECT_EQ(qAlpha(image.pixel(containerPoint(f, height, 0, f.size.height() + 40))), 0);
    }

    // Landed: the card turned 20° clockwise (its lower right corner where only a clockwise turn puts it),
    // with its pin on top.
    clock.advance(0.325);
    {
        const FlightFrame& f = flight->frame();
        ASSERT_NEAR(f.rotation, 20, 1e-9);
        const QImage image = render(*flight);
        const double cornerX = f.size.width() / 2 - 16;
        const double cornerY = f.size.height() - 16;
        EXPECT_TRUE(isBlue(image.pixel(containerPoint(f, height, cornerX, cornerY))));
        FlightFrame counterClockwise = f;
        counterClockwise.rotation = -f.rotation;
        EXPECT_EQ(qBlue(image.pixel(containerPoint(counterClockwise, height, cornerX, cornerY))), 0);
        const QRgb pin = image.pixel(containerPoint(f, height, 0, -9));
        EXPECT_EQ(qAlpha(pin), 255);
        EXPECT_GT(qRed(pin), 150);
        EXPECT_LE(std::abs(qRed(pin) - qBlue(pin)), 2) << "grey metal";
    }
}

TEST_F(CaptureFlightTest, FallingCardFadesAsOnePicture) {
    auto fall = CaptureFlight::fall(twoTone(), card, 0, rightScreen);
    clock.advance(0.275); // p = 0.5: opacity 0.875
    const FlightFrame& f = fall->frame();
    ASSERT_NEAR(f.opacity, 0.875, 1e-6);
    const QImage image = render(*fall);
    const QRgb c = image.pixel(containerPoint(f, rightScreen.frame.height(), 0, f.size.height() / 4));
    EXPECT_NEAR(qAlpha(c), 0.875 * 255, 4);
    EXPECT_NEAR(qRed(c), 0.875 * 255, 4) << "the glass behind must not tint the photo";
    EXPECT_LT(qBlue(c), 6);
}

TEST_F(CaptureFlightTest, WindowRepaintsAsTheFlightMoves) {
    auto flight = CaptureFlight::fly(twoTone(), capture, card, 2, rightScreen, {});
    QCoreApplication::processEvents();
    const int before = flight->framesPainted();
    clock.advance(5 * frameTime);
    QCoreApplication::processEvents();
    EXPECT_GT(flight->framesPainted(), before);
}
