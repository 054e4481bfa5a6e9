#include "items/GrabArea.h"

#include "line/Line.h"
#include "support/FakeSounds.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTabletEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Real mouse events, as the window system would deliver them to the widget.
void mouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
           Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF scene = widget.mapTo(widget.window(), at);
    QMouseEvent event(type, at, scene, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}
void press(QWidget& w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
    mouse(w, QEvent::MouseButtonPress, at, b, b);
}
void doublePress(QWidget& w, QPointF at) {
    mouse(w, QEvent::MouseButtonDblClick, at);
}
void drag(QWidget& w, QPointF to) {
    mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
}
void release(QWidget& w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
    mouse(w, QEvent::MouseButtonRelease, at, b, Qt::NoButton);
}

// A 200 × 150 grab view whose callbacks write what happened into `events`; drags and menus run through
// recording stand-ins.
class GrabViewTest : public ::testing::Test {
protected:
    ManualClock clock;
    LogCapture log;
    GrabView view;
    std::vector<std::string> events;
    Qt::DropAction dropResult = Qt::CopyAction;
    bool draggingDuringDrag = false;
    QList<QUrl> draggedUrls;
    QByteArray draggedUriList;
    QSize dragPixmapSize;
    QPoint dragHotSpot;
    const QPointF centre{100, 75};

    void SetUp() override {
        view.resize(200, 150);
        view.url = QStringLiteral("/captures/Screenshot 1.png");
        auto note = [this](const char* what) { return [this, what] { events.push_back(what); }; };
        view.onClick = note("click");
        view.onDoubleClick = note("double");
        view.onDragStart = note("dragStart");
        view.onDragEnd = note("dragEnd");
        view.onTrash = note("trash");
        view.onDiscard = note("discard");
        view.onLongPress = note("long");
        view.onForceClick = note("force");
        view.onPressChange = [this](bool pressed) { events.push_back(pressed ? "pressed" : "released"); };
        view.runDrag = [this](QDrag& drag) {
            events.push_back("drag");
            draggingDuringDrag = GrabView::isDragging;
            draggedUrls = drag.mimeData()->urls();
            draggedUriList = drag.mimeData()->data("text/uri-list");
            dragPixmapSize = drag.pixmap().size();
            dragHotSpot = drag.hotSpot();
            return dropResult;
        };
        view.showMenu = [this](QMenu&, QPoint) { events.push_back("menu"); };
    }
    void TearDown() override {
        EXPECT_FALSE(GrabView::isDragging);
        EXPECT_FALSE(GrabView::isShowingMenu);
    }
    using Events = std::vector<std::string>;
};

TEST_F(GrabViewTest, TheTopLeftCornerSquareDiscardsWithoutAPress) {
    struct Case {
        QPointF at;
        bool discards;
    };
    for (const Case& c : {Case{{0, 0}, true}, Case{{25.9, 25.9}, true}, Case{{12, 3}, true},
                          Case{{26, 10}, false}, Case{{10, 26}, false}, Case{{190, 5}, false}}) {
        SCOPED_TRACE(::testing::Message() << c.at.x() << "," << c.at.y());
        events.clear();
        press(view, c.at);
        release(view, c.at);
        clock.advance(1);
        if (c.discards)
            EXPECT_EQ(events, (Events{"discard", "released"}));
        else
            EXPECT_EQ(events, (Events{"pressed", "released", "click"}));
    }
}

TEST_F(GrabViewTest, HoldingDecidesBetweenClickAndLongPressAtExactlyTheDelay) {
    press(view, centre);
    clock.advance(0.44);
    release(view, centre);
    EXPECT_EQ(events, (Events{"pressed", "released", "click"}));

    events.clear();
    press(view, centre);
    clock.advance(0.45);
    EXPECT_EQ(events, (Events{"pressed", "released", "long"})); // at 0.45 s, before the release
    clock.advance(0.01);
    release(view, centre);
    EXPECT_EQ(events, (Events{"pressed", "released", "long", "released"})) << "the release does not click";

    // The long press belonged to that press only.
    events.clear();
    press(view, centre);
    release(view, centre);
    EXPECT_EQ(events, (Events{"pressed", "released", "click"}));
}

TEST_F(GrabViewTest, ADoubleClickClicksOnceThenOpensAndAThirdPressDoesNotClick) {
    auto doubleClick = [&] {
        press(view, centre);
        release(view, centre);
        clock.advance(0.1);
        doublePress(view, centre);
        release(view, centre);
    };
    doubleClick();
    EXPECT_EQ(events, (Events{"pressed", "released", "click", "double", "released"}));
    clock.advance(0.45);
    EXPECT_EQ(events.size(), 5u) << "the double click started no long press";

    // A third press within the double-click interval counts three clicks: no copy on its release.
    doubleClick();
    events.clear();
    clock.advance(0.1);
    press(view, centre);
    release(view, centre);
    EXPECT_EQ(events, (Events{"pressed", "released"}));

    clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0 + 0.1);
    events.clear();
    press(view, centre);
    release(view, centre);
    EXPECT_EQ(events, (Events{"pressed", "released", "click"}));
}

TEST_F(GrabViewTest, ADragStartsOnlyPastFourPointsAndCancelsTheLongPress) {
    struct Case {
        QPointF by;
        bool drags;
    };
    for (const Case& c : {Case{{4, 0}, false}, Case{{0, -4}, false}, Case{{2.8, 2.8}, false},
                          Case{{4.1, 0}, true}, Case{{0, 4.1}, true}, Case{{3, 3}, true}}) {
        SCOPED_TRACE(::testing::Message() << c.by.x() << "," << c.by.y());
        events.clear();
        press(view, centre);
        drag(view, centre + c.by);
        clock.advance(1);
        if (c.drags) {
            EXPECT_EQ(events, (Events{"pressed", "released", "dragStart", "drag", "dragEnd"}));
            EXPECT_TRUE(draggingDuringDrag);
        } else {
            EXPECT_EQ(events, (Events{"pressed", "released", "long"}));
        }
        release(view, centre + c.by);
    }
}

TEST_F(GrabViewTest, TheDragOffersTheFileWithItsPictureUnderThePointer) {
    view.dragImage = QImage(400, 200, QImage::Format_ARGB32_Premultiplied);
    view.dragImage.fill(Qt::red);
    press(view, {50, 60});
    drag(view, {60, 60});
    ASSERT_EQ(draggedUrls, QList<QUrl>{QUrl::fromLocalFile("/captures/Screenshot 1.png")});
    EXPECT_EQ(draggedUriList.trimmed(), QByteArray("file:///captures/Screenshot%201.png"));
    // 400 × 200 fitted into 200 × 150 is 200 × 100, centred: it starts at y 25.
    EXPECT_EQ(view.imageFrame(), QRectF(0, 25, 200, 100));
    EXPECT_EQ(dragPixmapSize, QSize(200, 100));
    EXPECT_EQ(dragHotSpot, QPoint(60, 35));
}

TEST_F(GrabViewTest, ImageFrameFitsTheImageOrTakesTheBounds) {
    struct Case {
        QSize image;
        QRectF frame;
    };
    for (const Case& c : {Case{{400, 200}, {0, 25, 200, 100}}, Case{{100, 150}, {50, 0, 100, 150}},
                          Case{{20, 15}, {0, 0, 200, 150}}, Case{{}, {0, 0, 200, 150}}}) {
        view.dragImage = c.image.isEmpty() ? QImage() : QImage(c.image, QImage::Format_RGB32);
        EXPECT_EQ(view.imageFrame(), c.frame) << c.image.width() << "x" << c.image.height();
    }
}

TEST_F(GrabViewTest, NoDragWithoutAFileOrAfterALongPress) {
    view.url.reset();
    press(view, centre);
    drag(view, centre + QPointF(30, 0));
    release(view, centre + QPointF(30, 0));
    EXPECT_EQ(events, (Events{"pressed", "released", "click"})) << "a card without a file still clicks";

    view.url = QStringLiteral("/captures/a.png");
    events.clear();
    press(view, centre);
    clock.advance(0.5);
    drag(view, centre + QPointF(30, 0));
    release(view, centre + QPointF(30, 0));
    EXPECT_EQ(events, (Events{"pressed", "released", "long", "released"}));
}

TEST_F(GrabViewTest, TheEndOfADragDependsOnWhatTheReceiverDid) {
    struct Case {
        Qt::DropAction result;
        const char* logged;
        bool looksAgain;
    };
    const Case cases[] = {
        {Qt::CopyAction, "Drag ended with operation 1", false},
        {Qt::IgnoreAction, "Drag ended with operation 0", false},
        {Qt::LinkAction, "Drag ended with operation 2", false},
        {Qt::MoveAction, "Drag ended with operation 16", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        dropResult = c.result;
        log.lines.clear();
        events.clear();
        press(view, centre);
        drag(view, centre + QPointF(10, 0));
        EXPECT_EQ(events, (Events{"pressed", "released", "dragStart", "drag", "dragEnd"}));
        EXPECT_FALSE(GrabView::isDragging);
        EXPECT_EQ(log.lines, QStringList{c.logged});
        events.clear();
        clock.advance(0.59);
        EXPECT_EQ(events, Events{});
        clock.advance(0.02);
        EXPECT_EQ(events, c.looksAgain ? Events{"dragEnd"} : Events{});
        events.clear();
        release(view, centre);
        EXPECT_EQ(events, Events{"released"}) << "no click after a drag";
    }
}

TEST_F(GrabViewTest, ADragThatDeletedTheFileTrashesAfterItsEnd) {
    view.draggingSessionEnded(DragOperation::move | DragOperation::deleted);
    clock.advance(1);
    EXPECT_EQ(events, (Events{"dragEnd", "trash"}));
    EXPECT_TRUE(log.contains("Drag ended with operation 48"));
}

TEST_F(GrabViewTest, DragsOfferCopyMoveAndDeleteOutsideTheProgramOnly) {
    EXPECT_EQ(GrabView::sourceOperationMask(true), 49u);
    EXPECT_EQ(GrabView::sourceOperationMask(false), 0u);
}

// A window of the program that would take any drop.
class DropTarget : public QWidget {
public:
    DropTarget() { setAcceptDrops(true); }
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
};

TEST_F(GrabViewTest, TheProgramsOwnWindowsRefuseTheCard) {
    DropTarget target;
    bool acceptedDuring = true;
    QMimeData* data = nullptr;
    view.runDrag = [&](QDrag& drag) {
        data = drag.mimeData();
        QDragEnterEvent enter({5, 5}, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        acceptedDuring = enter.isAccepted();
        return Qt::IgnoreAction;
    };
    press(view, centre);
    drag(view, centre + QPointF(0, 10));
    EXPECT_FALSE(acceptedDuring);

    // Only while the card is dragged: other drags still reach the window.
    QMimeData other;
    other.setText("x");
    QDragEnterEvent enter({5, 5}, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
}

class PressureTest : public GrabViewTest {
protected:
    QPointingDevice pen{"pen",
                        4711,
                        QInputDevice::DeviceType::Stylus,
                        QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                        1,
                        3};
    void pressure(double value) {
        QTabletEvent event(QEvent::TabletMove, &pen, centre, view.mapToGlobal(centre), value, 0, 0, 0, 0, 0,
                           Qt::NoModifier, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::sendEvent(&view, &event);
        EXPECT_FALSE(event.isAccepted()) << "the pen's input must also arrive as mouse events";
    }
};

TEST_F(PressureTest, PressingHarderDuringAPressIsTheForceClick) {
    struct Case {
        std::vector<double> readings;
        bool force;
    };
    const Case cases[] = {
        {{0.3, 0.85}, true}, {{0.5, 0.8}, true},       {{0.3, 0.79}, false},
        {{0.9}, false},      {{0.9, 0.4, 0.95}, true},
    };
    for (const Case& c : cases) {
        events.clear();
        pressure(0.2); // before the press: ignored
        press(view, centre);
        for (double r : c.readings)
            pressure(r);
        release(view, centre);
        if (c.force)
            EXPECT_EQ(events, (Events{"pressed", "released", "force", "released"})) << c.readings.back();
        else
            EXPECT_EQ(events, (Events{"pressed", "released", "click"})) << c.readings.back();
        clock.advance(1);
    }
}

TEST_F(PressureTest, AMiddleClickIsTheForceClick) {
    press(view, centre, Qt::MiddleButton);
    release(view, centre, Qt::MiddleButton);
    EXPECT_EQ(events, (Events{"force"}));

    // During a left press it ends the press like the deeper click: no copy, no long press.
    events.clear();
    press(view, centre);
    press(view, centre, Qt::MiddleButton);
    clock.advance(1);
    release(view, centre);
    EXPECT_EQ(events, (Events{"pressed", "released", "force", "released"}));
}

TEST_F(GrabViewTest, ARightClickShowsTheBuiltMenuAndFlagsItWhileOpen) {
    bool flagged = false;
    QStringList titles;
    QPoint at;
    view.menuProvider = [] {
        auto menu = std::make_unique<QMenu>();
        menu->addAction("One");
        return menu;
    };
    view.showMenu = [&](QMenu& menu, QPoint position) {
        flagged = GrabView::isShowingMenu;
        for (QAction* a : menu.actions())
            titles << a->text();
        at = position;
    };
    press(view, {40, 50}, Qt::RightButton);
    release(view, {40, 50}, Qt::RightButton);
    EXPECT_TRUE(flagged);
    EXPECT_EQ(titles, QStringList{"One"});
    EXPECT_EQ(at, view.mapToGlobal(QPoint(40, 50)));
    EXPECT_TRUE(events.empty()) << "no press, click or discard from the right button";

    // Even in the corner square the right button means the menu.
    press(view, {3, 3}, Qt::RightButton);
    EXPECT_TRUE(events.empty());
}

// GrabArea binds the gestures to the line: real files, real line operations.
class GrabAreaTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    QString folder = env.makeFolder("shots");
    Line line;
    GrabView view;
    const QPointF centre{60, 40};

    void SetUp() override {
        QDir().mkpath(env.inbox());
        view.resize(120, 90);
    }
    QString capture(const QString& in, const QString& name) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = in + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QUuid hang(const QString& path) {
        const std::optional<QUuid> id = line.hang(path, true, false);
        EXPECT_TRUE(id);
        return id.value_or(QUuid());
    }
    const Pegged* item(const QUuid& id) const {
        for (const Pegged& p : line.items())
            if (p.id == id)
                return &p;
        return nullptr;
    }
    void bind(const QUuid& id) { GrabArea{*item(id), line}.configure(view); }
};

TEST_F(GrabAreaTest, IsRecordingGoesByTheLowerCasedExtension) {
    for (const char* yes : {"/a/clip.mov", "/a/clip.MP4", "/a/x.png.Mov", "/a/Screencast.webm", "/a/r.MKV"})
        EXPECT_TRUE(GrabArea::isRecording(yes)) << yes;
    for (const char* no : {"/a/clip.png", "/a/mov", "/a/clip.mov.png", "/a/clip.m4v", "/a/clip.webp"})
        EXPECT_FALSE(GrabArea::isRecording(no)) << no;
}

TEST_F(GrabAreaTest, ConfigureHandsTheViewTheFileAndThumbnail) {
    const QUuid id = hang(capture(folder, "a.png"));
    bind(id);
    EXPECT_EQ(view.url, item(id)->url);
    EXPECT_EQ(view.dragImage, *item(id)->thumb);
}

TEST_F(GrabAreaTest, APressMarksTheCardPressedUntilReleaseAndAClickCopies) {
    const QUuid id = hang(capture(folder, "a.png"));
    bind(id);
    press(view, centre);
    EXPECT_EQ(line.pressedID(), id);
    release(view, centre);
    EXPECT_EQ(line.pressedID(), std::nullopt);
    EXPECT_EQ(line.copiedID(), id);
}

TEST_F(GrabAreaTest, TheCornerCrossTrashesInboxCapturesAndOnlyTakesDownOthers) {
    const QString inInbox = capture(env.inbox(), "Screenshot 1.png");
    const QString elsewhere = capture(folder, "Screenshot 2.png");
    const QUuid a = hang(inInbox), b = hang(elsewhere);

    bind(a);
    press(view, {5, 5});
    release(view, {5, 5});
    EXPECT_FALSE(QFile::exists(inInbox));
    EXPECT_TRUE(QFile::exists(env.root() + "/data/Trash/files/Screenshot 1.png"));
    ASSERT_TRUE(item(a));
    EXPECT_TRUE(item(a)->falling);
    EXPECT_EQ(line.pressedID(), std::nullopt);

    bind(b);
    press(view, {5, 5});
    release(view, {5, 5});
    EXPECT_TRUE(QFile::exists(elsewhere));
    ASSERT_TRUE(item(b));
    EXPECT_TRUE(item(b)->falling);
    EXPECT_EQ(line.copiedID(), std::nullopt) << "the corner never copies";
}

TEST_F(GrabAreaTest, ADragMarksTheCardAndAMovedFileLeavesTheLine) {
    const QString path = capture(folder, "a.png");
    const QUuid id = hang(path);
    bind(id);
    std::optional<QUuid> draggingDuring;
    view.runDrag = [&](QDrag&) {
        draggingDuring = line.draggingID();
        // The receiver finishes moving the file only after the drop.
        clock.advance(0.01);
        return Qt::MoveAction;
    };
    press(view, centre);
    drag(view, centre + QPointF(20, 0));
    EXPECT_EQ(draggingDuring, id);
    EXPECT_EQ(line.draggingID(), std::nullopt);
    EXPECT_EQ(line.pressedID(), std::nullopt);
    ASSERT_TRUE(item(id));
    EXPECT_FALSE(item(id)->falling) << "the file is still there at the first look";

    ASSERT_TRUE(QFile::rename(path, folder + "/moved.png"));
    clock.advance(0.6);
    ASSERT_TRUE(item(id) == nullptr || item(id)->falling);
}

TEST_F(GrabAreaTest, ACopiedDragLeavesTheCardOnTheLine) {
    const QUuid id = hang(capture(folder, "a.png"));
    bind(id);
    view.runDrag = [](QDrag&) { return Qt::CopyAction; };
    press(view, centre);
    drag(view, centre + QPointF(0, 20));
    clock.advance(1);
    ASSERT_TRUE(item(id));
    EXPECT_FALSE(item(id)->falling);
    EXPECT_EQ(line.draggingID(), std::nullopt);
}

TEST_F(GrabAreaTest, CallbacksOutliveTheLineHarmlessly) {
    auto gone = std::make_unique<Line>();
    const std::optional<QUuid> id = gone->hang(capture(folder, "a.png"), true, false);
    ASSERT_TRUE(id);
    GrabArea{gone->items().front(), *gone}.configure(view);
    gone.reset();
    press(view, centre);
    release(view, centre);
    press(view, {2, 2});
    EXPECT_NE(view.menuProvider(), nullptr);
}

} // namespace
