#include "items/GrabLayer.h"

#include "items/GrabArea.h"
#include "line/Layout.h"
#include "line/Line.h"
#include "line/LineView.h"
#include "support/FakeSounds.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

void mouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapTo(widget.window(), at), widget.mapToGlobal(at), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}
void click(QWidget& w, QPointF at) {
    mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}
void deleteLaterNow() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A shown line of real captures in a 1000-point view, with the layer over its cards.
class GrabLayerTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    QString folder = env.makeFolder("shots");
    std::unique_ptr<Line> line = std::make_unique<Line>();
    std::unique_ptr<LineView> view;
    GrabLayer* layer = nullptr;

    void SetUp() override {
        line->setRevealed(true);
        view = std::make_unique<LineView>(*line);
        view->resize(1000, Layout::panelHeight(Layout::Size::medium));
        layer = new GrabLayer(*line, view.get());
    }
    void TearDown() override {
        view.reset();
        line.reset();
    }
    QUuid hang(const QString& name) {
        QImage image(640, 400, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(folder + "/" + name, "PNG"));
        const std::optional<QUuid> id = line->hang(folder + "/" + name, true, false);
        EXPECT_TRUE(id);
        clock.advance(2); // the card has dropped onto the rope
        return id.value_or(QUuid());
    }
    const Pegged* item(const QUuid& id) const {
        for (const Pegged& p : line->items())
            if (p.id == id)
                return &p;
        return nullptr;
    }
    void expectOverItsCard(const QUuid& id) {
        GrabView* grab = layer->viewFor(id);
        ASSERT_TRUE(grab);
        ASSERT_TRUE(line->hitRects.contains(id));
        EXPECT_EQ(grab->parentWidget(), view.get());
        EXPECT_EQ(grab->geometry(), line->hitRects.value(id).toRect());
        EXPECT_TRUE(grab->isVisibleTo(view.get()));
    }
};

TEST_F(GrabLayerTest, EveryLiveCardHasAGrabViewThatFollowsItsFrame) {
    const QUuid a = hang("a.png"), b = hang("b.png"), c = hang("c.png");
    for (const QUuid& id : {a, b, c})
        expectOverItsCard(id);

    QPointer<GrabView> gone = layer->viewFor(b);
    const QRect before = layer->viewFor(c)->geometry();
    line->drop(b, true);
    EXPECT_EQ(layer->viewFor(b), nullptr);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->isHidden()) << "a falling card takes no input";
    deleteLaterNow();
    EXPECT_FALSE(gone);

    clock.advance(2); // the neighbours close the gap
    EXPECT_NE(layer->viewFor(c)->geometry(), before);
    for (const QUuid& id : {a, c})
        expectOverItsCard(id);
}

TEST_F(GrabLayerTest, GesturesOnTheLayerReachTheLine) {
    const QUuid a = hang("a.png"), b = hang("b.png");
    GrabView* grab = layer->viewFor(a);
    click(*grab, QPointF(grab->width() / 2.0, grab->height() / 2.0));
    EXPECT_EQ(line->copiedID(), a);

    GrabView* other = layer->viewFor(b);
    click(*other, {4, 4}); // the corner cross of a file outside the inbox: taken down, file kept
    ASSERT_TRUE(item(b));
    EXPECT_TRUE(item(b)->falling);
    EXPECT_TRUE(QFile::exists(folder + "/b.png"));
}

TEST_F(GrabLayerTest, ThePointerOverAGrabViewIsTheCardsHover) {
    const QUuid a = hang("a.png");
    GrabView* grab = layer->viewFor(a);
    const QPointF inside(grab->width() / 2.0, grab->height() / 2.0);
    EXPECT_FALSE(view->cardFor(a)->hovering());

    QEnterEvent enter(inside, inside, grab->mapToGlobal(inside));
    QCoreApplication::sendEvent(grab, &enter);
    EXPECT_TRUE(view->cardFor(a)->hovering());

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(grab, &leave);
    EXPECT_FALSE(view->cardFor(a)->hovering());

    mouse(*grab, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(view->cardFor(a)->hovering());
}

TEST_F(GrabLayerTest, ACardThatLeavesWhilePressedNoLongerHoldsTheLineDown) {
    const QUuid a = hang("a.png");
    GrabView* grab = layer->viewFor(a);
    mouse(*grab, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(line->pressedID(), a);
    line->drop(a, true);
    EXPECT_EQ(line->pressedID(), std::nullopt);
}

TEST_F(GrabLayerTest, AGrabViewOutlivesTheMenuOrDragThatTookItsCardDown) {
    const QUuid a = hang("a.png"), b = hang("b.png");
    QPointer<GrabView> grab = layer->viewFor(a);
    bool aliveInMenu = false;
    grab->showMenu = [&](QMenu& menu, QPoint) {
        for (QAction* action : menu.actions())
            if (action->text() == "Take down")
                action->trigger();
        deleteLaterNow(); // what the menu's own event loop would do
        aliveInMenu = grab && item(a) && item(a)->falling;
    };
    mouse(*grab, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(aliveInMenu);
    clock.advance(1);
    deleteLaterNow();
    EXPECT_FALSE(grab) << "removed once the menu is closed";

    QPointer<GrabView> dragged = layer->viewFor(b);
    bool aliveInDrag = false;
    dragged->runDrag = [&](QDrag&) {
        line->drop(b, true);
        clock.advance(1);
        deleteLaterNow();
        aliveInDrag = bool(dragged);
        return Qt::IgnoreAction;
    };
    mouse(*dragged, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    mouse(*dragged, QEvent::MouseMove, {80, 50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(aliveInDrag);
    EXPECT_FALSE(GrabView::isDragging);
    clock.advance(1);
    deleteLaterNow();
    EXPECT_FALSE(dragged);
}

} // namespace
