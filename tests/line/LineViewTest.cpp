#include "line/LineView.h"

#include "line/Layout.h"
#include "platform/Paths.h"
#include "support/Decodes.h"
#include "support/FakeSounds.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

constexpr int viewWidth = 1000;
const QColor picture(200, 40, 40);

// A line of real captures in a private world, its view revealed and 1000 × 210 points (medium size).
class LineViewTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    QString folder = env.makeFolder("shots");
    std::unique_ptr<Line> line = std::make_unique<Line>();
    std::unique_ptr<LineView> view;

    void SetUp() override {
        ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance())) << "views need a QApplication";
        line->setRevealed(true); // before the view exists: it starts out shown, without sliding down
        view = std::make_unique<LineView>(*line);
        view->resize(viewWidth, Layout::panelHeight(Layout::Size::medium));
    }
    void TearDown() override {
        view.reset();
        line.reset();
    }

    QString capture(const QString& name, QSize size = {640, 400}, const QString& in = {}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(picture);
        const QString path = (in.isEmpty() ? folder : in) + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QUuid hang(const QString& name, bool flying = false) {
        const std::optional<QUuid> id = line->hang(capture(name), true, flying);
        EXPECT_TRUE(id);
        return id.value_or(QUuid());
    }
    const Pegged* item(const QUuid& id) const {
        for (const Pegged& p : line->items())
            if (p.id == id)
                return &p;
        return nullptr;
    }
    // Where the layout puts the glass card of an item, in the view, with the line shown.
    QRectF layoutRect(const QUuid& id) const {
        const auto& items = line->items();
        const int count = int(items.size());
        for (int i = 0; i < count; ++i) {
            if (items[std::size_t(i)].id != id)
                continue;
            const double x = Layout::cardCenterX(i, count, viewWidth, Layout::Size::medium,
                                                 line->visibleCount, line->scroll(), false);
            return Layout::cardRect(x, viewWidth, QSizeF(items[std::size_t(i)].thumb->size()),
                                    Layout::Size::medium);
        }
        return {};
    }
    QImage render(qreal dpr = 1) const {
        QImage image(view->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    static QColor at(const QImage& image, QPointF point) {
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(int(point.x() * dpr), int(point.y() * dpr));
    }
    void moveMouse(QPointF to) {
        QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
    }
    static void expectNear(const QRectF& a, const QRectF& b, double tolerance = 0.06) {
        EXPECT_NEAR(a.x(), b.x(), tolerance);
        EXPECT_NEAR(a.y(), b.y(), tolerance);
        EXPECT_NEAR(a.width(), b.width(), tolerance);
        EXPECT_NEAR(a.height(), b.height(), tolerance);
    }
};

TEST_F(LineViewTest, OnceEverythingSettledNoTimerRunsAndNothingPaints) {
    view->show();
    const QUuid id = hang("a.png");
    clock.advance(0.5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->frameDriver().isRunning()); // dropping and swinging
    EXPECT_GT(view->paintCount(), 0);
    EXPECT_GT(view->repaintRequests(), 10);

    // The arrival swing from 16° dies down well before the line's first gust (7 s at the earliest).
    clock.advance(5.8);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->frameDriver().isRunning());
    EXPECT_EQ(clock.repeatingCount(), 0);
    ASSERT_TRUE(view->cardFor(id));
    EXPECT_DOUBLE_EQ(view->cardFor(id)->swing(), 0);

    const int paints = view->paintCount(), requests = view->repaintRequests();
    clock.advance(0.6);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->paintCount(), paints);
    EXPECT_EQ(view->repaintRequests(), requests);
    EXPECT_EQ(clock.repeatingCount(), 0);
}

TEST_F(LineViewTest, ANewPictureOfTheSameSizeIsRepaintedOnASettledLine) {
    view->show();
    const QUuid id = hang("a.png");
    clock.advance(6.3);
    QCoreApplication::processEvents();
    ASSERT_FALSE(view->frameDriver().isRunning());
    const int requests = view->repaintRequests();

    QImage marked(640, 400, QImage::Format_RGB32); // as Markup leaves it: another picture, the same size
    marked.fill(Qt::yellow);
    ASSERT_TRUE(marked.save(folder + "/a.png", "PNG"));
    line->reloadThumbnail(folder + "/a.png");
    settleDecodes(clock);
    QCoreApplication::processEvents();
    EXPECT_GT(view->repaintRequests(), requests);
    EXPECT_EQ(at(render(), layoutRect(id).center()), QColor(Qt::yellow));
}

TEST_F(LineViewTest, AFlyingCardStaysInvisibleUntilItLandsThenFadesIn) {
    const QUuid id = hang("a.png", true);
    clock.advance(1);
    const QPointF centre = layoutRect(id).center();
    EXPECT_EQ(at(render(), centre).alpha(), 0);
    EXPECT_EQ(at(render(2), centre).alpha(), 0);
    EXPECT_TRUE(line->hitRects.contains(id)); // live, though unseen

    line->land(id);
    clock.advance(0.05);
    const int midway = at(render(), centre).alpha();
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 255);
    clock.advance(0.15);
    for (qreal dpr : {1.0, 2.0}) {
        const QColor seen = at(render(dpr), centre);
        EXPECT_EQ(seen.alpha(), 255) << dpr;
        EXPECT_NEAR(seen.red(), picture.red(), 2) << dpr;
        EXPECT_NEAR(seen.green(), picture.green(), 2) << dpr;
    }
    // Landing rocks the card by 2.2°.
    EXPECT_GT(view->cardFor(id)->swing(), 1);
}

TEST_F(LineViewTest, ACardDropsFromAboveTheRopeAndSwingsFromSixteenDegrees) {
    const QUuid id = hang("a.png");
    ASSERT_TRUE(view->cardFor(id));
    EXPECT_DOUBLE_EQ(view->cardFor(id)->swing(), 16);
    EXPECT_TRUE(view->cardFor(id)->arrived());
    expectNear(line->hitRects.value(id), layoutRect(id).translated(0, -46));
    clock.advance(0.1);
    const double y = line->hitRects.value(id).y();
    EXPECT_GT(y, layoutRect(id).y() - 46);
    EXPECT_LT(y, layoutRect(id).y());
    EXPECT_LT(view->cardFor(id)->swing(), 16);
    clock.advance(2);
    expectNear(line->hitRects.value(id), layoutRect(id));
}

TEST_F(LineViewTest, HitRectsAreTheLayoutsCardsShiftedWithTheLine) {
    const QUuid a = hang("a.png");
    const std::optional<QUuid> b = line->hang(capture("tall.png", {300, 600}), true, false);
    const QUuid c = hang("c.png", true);
    ASSERT_TRUE(b);
    clock.advance(2);
    ASSERT_EQ(line->hitRects.size(), 3);
    for (const QUuid& id : {a, *b, c})
        expectNear(line->hitRects.value(id), layoutRect(id));

    line->setRevealed(false);
    clock.advance(0.3);
    const double hidden = Layout::hiddenOffset(Layout::Size::medium);
    for (const QUuid& id : {a, *b, c})
        expectNear(line->hitRects.value(id), layoutRect(id).translated(0, -hidden));

    line->setRevealed(true);
    clock.advance(0.1);
    const double y = line->hitRects.value(a).y();
    EXPECT_GT(y, layoutRect(a).y() - hidden);
    EXPECT_LT(y, layoutRect(a).y());
    clock.advance(1.5);
    for (const QUuid& id : {a, *b, c})
        expectNear(line->hitRects.value(id), layoutRect(id));
}

TEST_F(LineViewTest, AFallingCardVanishesAtOnceAndReportsNoHitRect) {
    const QUuid a = hang("a.png");
    const QUuid b = hang("b.png");
    clock.advance(2);
    const QPointF centre = layoutRect(a).center();
    ASSERT_EQ(at(render(), centre).alpha(), 255);

    line->drop(a, true);
    EXPECT_FALSE(line->hitRects.contains(a));
    EXPECT_EQ(at(render(), centre).alpha(), 0); // no fade: gone in the same frame
    clock.advance(0.3);
    EXPECT_FALSE(line->hitRects.contains(a));
    EXPECT_TRUE(line->hitRects.contains(b));

    // When it leaves the list its neighbour glides over, smoothly, from where it hung.
    const double before = line->hitRects.value(b).center().x();
    clock.advance(0.301);
    ASSERT_EQ(line->items().size(), 1u);
    EXPECT_NEAR(line->hitRects.value(b).center().x(), before, 0.5);
    clock.advance(0.15);
    const double target = layoutRect(b).center().x();
    const double midway = line->hitRects.value(b).center().x();
    EXPECT_LT(midway, before - 5);
    EXPECT_GT(midway, target);
    clock.advance(2);
    EXPECT_NEAR(line->hitRects.value(b).center().x(), target, 0.06);
}

// The view answers where a card will hang before it gets there: a flight aims at it while the card still
// waits above the rope, and a neighbour's removal moves it at once, while the card glides.
TEST_F(LineViewTest, TheRestingRectIsWhereTheCardSettles) {
    const QUuid a = hang("a.png");
    ASSERT_TRUE(view->restingCardRect(a));
    expectNear(line->hitRects.value(a), view->restingCardRect(a)->translated(0, -46));
    const QUuid b = hang("b.png", true);
    clock.advance(2);
    for (const QUuid& id : {a, b})
        expectNear(line->hitRects.value(id), *view->restingCardRect(id));

    const QRectF before = *view->restingCardRect(b);
    line->drop(a, true);
    clock.advance(0.601);
    ASSERT_EQ(line->items().size(), 1u);
    EXPECT_FALSE(view->restingCardRect(a));
    const QRectF target = *view->restingCardRect(b);
    EXPECT_LT(target.center().x(), before.center().x() - 5);
    EXPECT_GT(line->hitRects.value(b).center().x(), target.center().x() + 1) << "still gliding";
    clock.advance(2);
    expectNear(line->hitRects.value(b), target);
    EXPECT_FALSE(view->restingCardRect(QUuid::createUuid()));
}

TEST_F(LineViewTest, TheHintShowsOnlyWhileTheListIsEmpty) {
    const QPointF hint = Layout::hintCenter(viewWidth);
    const int shown = at(render(), hint).alpha();
    EXPECT_GT(shown, 100);

    const QUuid id = hang("a.png", true); // flying: nothing covers the hint's place
    clock.advance(0.15);
    const int fading = at(render(), hint).alpha();
    EXPECT_LT(fading, shown);
    EXPECT_GT(fading, 0);
    clock.advance(0.2);
    EXPECT_EQ(at(render(), hint).alpha(), 0);

    // A falling item still counts.
    line->drop(id, true);
    clock.advance(0.5);
    EXPECT_EQ(at(render(), hint).alpha(), 0);
    clock.advance(0.15 + 0.35);
    EXPECT_EQ(at(render(), hint).alpha(), shown);
}

TEST_F(LineViewTest, TheRopeSagsInTheMiddleAndFadesTowardsItsEnds) {
    const QImage image = render(2);
    const double lowest = 10 + Layout::ropeSag(viewWidth);
    const int middle = at(image, {viewWidth / 2.0, lowest}).alpha();
    EXPECT_GT(middle, 200);
    EXPECT_EQ(at(image, {viewWidth / 2.0, lowest - 4}).alpha(), 0);
    EXPECT_EQ(at(image, {viewWidth / 2.0, lowest + 6}).alpha(), 0);
    // Near the ends it is mostly faded out. The curve runs from x = −20 to W + 20, evenly in its parameter.
    const double t = (12.0 + 20) / (viewWidth + 40);
    const int nearEnd = at(image, {12, 10 + 2 * t * (1 - t) * 2 * Layout::ropeSag(viewWidth)}).alpha();
    EXPECT_GT(nearEnd, 0);
    EXPECT_LT(nearEnd, middle / 4);
}

TEST_F(LineViewTest, CopiedTagHangsBelowTheCardWhileCopied) {
    const QUuid id = hang("a.png");
    clock.advance(2);
    const QRectF card = layoutRect(id);
    const QPointF below(card.center().x(), card.bottom() + 12);
    const int without = at(render(), below).alpha();

    line->showCopiedFeedback(id);
    EXPECT_TRUE(view->cardFor(id)->copied());
    clock.advance(0.25);
    EXPECT_GT(at(render(), below).alpha(), without + 40);
    EXPECT_GT(view->cardFor(id)->swing(), 1); // copying rocks the card

    clock.advance(1.0); // the feedback ends 1.2 s after the copy, then fades for 0.2 s
    EXPECT_FALSE(view->cardFor(id)->copied());
    clock.advance(0.3);
    EXPECT_NEAR(at(render(), below).alpha(), without, 8);
}

TEST_F(LineViewTest, ADraggedCardIsDrawnAtFortyFivePercent) {
    const QUuid id = hang("a.png");
    clock.advance(2);
    const QPointF centre = layoutRect(id).center();
    for (qreal dpr : {1.0, 2.0}) {
        const int full = at(render(dpr), centre).alpha();
        ASSERT_EQ(full, 255);
        line->setDraggingID(id);
        render(dpr); // once moving, once still: both ways of painting
        EXPECT_NEAR(at(render(dpr), centre).alpha(), 0.45 * 255, 2) << dpr;
        line->setDraggingID(std::nullopt);
        EXPECT_EQ(at(render(dpr), centre).alpha(), 255) << dpr;
    }
}

TEST_F(LineViewTest, HoveringShowsTheCornerBadgeUnlessTheCardIsDragged) {
    const QUuid id = hang("a.png");
    clock.advance(2);
    const QRectF card = layoutRect(id);
    const QPointF badge = card.topLeft() + QPointF(13, 13);
    const QColor plain = at(render(), badge);
    EXPECT_NEAR(plain.red(), picture.red(), 3);

    moveMouse(card.center());
    EXPECT_TRUE(view->cardFor(id)->hovering());
    clock.advance(0.3);
    const QColor hovered = at(render(), badge);
    EXPECT_GT(std::abs(hovered.red() - plain.red()) + std::abs(hovered.green() - plain.green()), 60);

    line->setDraggingID(id); // hidden at once, pointer or not
    const QColor dragged = at(render(), badge);
    EXPECT_NEAR(dragged.alpha(), 0.45 * 255, 3);
    EXPECT_NEAR(dragged.red(), picture.red(), 4);
    line->setDraggingID(std::nullopt);

    moveMouse(card.topLeft() - QPointF(30, 30));
    EXPECT_FALSE(view->cardFor(id)->hovering());
    clock.advance(0.3);
    EXPECT_NEAR(at(render(), badge).red(), plain.red(), 3);
}

TEST_F(LineViewTest, PressingSqueezesTheCardAndReleasingSpringsBack) {
    const QUuid id = hang("a.png");
    clock.advance(2);
    const QRectF card = layoutRect(id);
    // Just above the card's bottom edge, where the tilt barely moves it: outside the card once it shrinks
    // to 95 % about its top centre.
    const QPointF corner(card.center().x(), card.bottom() - 5.5);
    ASSERT_EQ(at(render(), corner).alpha(), 255);
    line->setPressedID(id);
    clock.advance(0.05);
    EXPECT_EQ(at(render(), corner).alpha(), 255); // a slow squeeze
    clock.advance(0.4);
    EXPECT_LT(at(render(), corner).alpha(), 255);
    line->setPressedID(std::nullopt);
    clock.advance(1);
    EXPECT_EQ(at(render(), corner).alpha(), 255);
}

TEST_F(LineViewTest, TheCornerBadgeTellsInboxFilesFromOthers) {
    const QString inbox = env.inbox();
    ASSERT_TRUE(QDir().mkpath(inbox));
    const QString sibling = inbox + "-old";
    ASSERT_TRUE(QDir().mkpath(sibling));
    struct Case {
        QString path;
        bool inInbox;
    };
    const Case cases[] = {
        {capture("in.png", {64, 40}, inbox), true},
        {capture("beside.png", {64, 40}, sibling), false},
        {capture("elsewhere.png", {64, 40}), false},
    };
    for (const Case& c : cases) {
        const std::optional<QUuid> id = line->hang(c.path, true, false);
        ASSERT_TRUE(id) << c.path.toStdString();
        EXPECT_EQ(view->cardFor(*id)->isInInbox(), c.inInbox) << c.path.toStdString();
    }
    // A path that only reaches the inbox through "..".
    const QString roundabout = sibling + "/../Screenshots/in.png";
    Pegged viaDots{QUuid::createUuid(), roundabout, nullptr, 0, false, false};
    FrameDriver driver(nullptr);
    EXPECT_TRUE(PeggedView(viaDots, driver, 1).isInInbox());
}

TEST_F(LineViewTest, EveryCardSwaysWithAGustInItsOwnWay) {
    view->show(); // a line nobody can see does not sway
    const QUuid a = hang("a.png");
    const QUuid b = hang("b.png");
    clock.advance(6.5);
    ASSERT_DOUBLE_EQ(view->cardFor(a)->swing(), 0);
    ASSERT_DOUBLE_EQ(view->cardFor(b)->swing(), 0);
    // The line bumps its gust counter 7 to 16 s after it was made.
    for (int i = 0; i < 1000 && line->gust() == 0; ++i)
        clock.advance(0.01);
    ASSERT_EQ(line->gust(), 1);
    // Each card waits up to 0.35 s, then leans by 1.6° to 3.4° over 0.3 s before it swings back.
    double peakA = 0, peakB = 0;
    Seconds peakAtA = 0, peakAtB = 0;
    for (int i = 1; i <= 140; ++i) {
        clock.advance(0.005);
        if (view->cardFor(a)->swing() > peakA) {
            peakA = view->cardFor(a)->swing();
            peakAtA = i * 0.005;
        }
        if (view->cardFor(b)->swing() > peakB) {
            peakB = view->cardFor(b)->swing();
            peakAtB = i * 0.005;
        }
    }
    for (double peak : {peakA, peakB}) {
        EXPECT_GE(peak, 1.6 - 0.01);
        EXPECT_LE(peak, 3.4 + 0.01);
    }
    for (Seconds at : {peakAtA, peakAtB}) {
        EXPECT_GE(at, 0.3 - 0.01);
        EXPECT_LE(at, 0.65 + 0.01);
    }
    EXPECT_TRUE(peakA != peakB || peakAtA != peakAtB); // not in step
    EXPECT_TRUE(view->frameDriver().isRunning());
}

TEST_F(LineViewTest, AGustMovesNothingWhileTheLineIsUpOrOffScreen) {
    const QUuid a = hang("a.png");
    clock.advance(6.5);
    for (bool shown : {false, true}) {
        if (shown) {
            view->show();
            line->setRevealed(false);
        }
        const int gust = line->gust();
        for (int i = 0; i < 2000 && line->gust() == gust; ++i)
            clock.advance(0.01);
        ASSERT_EQ(line->gust(), gust + 1);
        clock.advance(0.4);
        EXPECT_DOUBLE_EQ(view->cardFor(a)->swing(), 0) << (shown ? "hidden line" : "view not shown");
    }
    clock.advance(5);
    EXPECT_FALSE(view->frameDriver().isRunning());
}

} // namespace
