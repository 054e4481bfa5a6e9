#include "editor/EditorCanvas.h"
#include "editor/EditorGeometry.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorTextLayout.h"

#include "support/ManualClock.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

namespace pegwillow {
namespace {

QImage whiteImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    return image;
}

EditorMark rectangle(QPointF a, QPointF b) {
    EditorMark mark;
    mark.tool = EditorTool::rectangle;
    mark.points = {a, b};
    return mark;
}

EditorMark text(QPointF at, const QString& string) {
    EditorMark mark;
    mark.tool = EditorTool::text;
    mark.points = {at};
    mark.text = string;
    mark.textWidth = 300;
    return mark;
}

void mouse(QWidget& target, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target.mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(&target, &event);
}

void type(QWidget& target, const QString& string) {
    for (const QChar c : string) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&target, &press);
    }
}

// A 400 × 300 image; at scale 1 the canvas is 448 × 348 and the image sits at (24, 24).
class EditorCanvasTest : public ::testing::Test {
protected:
    void SetUp() override { makeCanvas(1); }

    void makeCanvas(double scale) {
        canvas = std::make_unique<EditorCanvas>(document);
        canvas->resize(int(400 * scale + 48), int(300 * scale + 48));
        canvas->onPreview = [this] { ++previews; };
        canvas->onInput = [this] { ++inputs; };
        canvas->onParameters = [this] { ++parameterRebuilds; };
        canvas->onMessage = [this](const QString& message) { messages << message; };
        canvas->onRegion = [this](QRectF box) { regions.push_back(box); };
        document.onLimit = [this] { ++limits; };
        canvas->show();
    }

    // View point of an image point.
    QPointF view(QPointF image) const { return canvas->mapped(image); }

    void press(QPointF image, Qt::KeyboardModifiers modifiers = {}) {
        mouse(*canvas, QEvent::MouseButtonPress, view(image), modifiers);
    }
    void move(QPointF image, Qt::KeyboardModifiers modifiers = {}) {
        mouse(*canvas, QEvent::MouseMove, view(image), modifiers);
    }
    void release(QPointF image, Qt::KeyboardModifiers modifiers = {}) {
        mouse(*canvas, QEvent::MouseButtonRelease, view(image), modifiers);
    }
    void dragOut(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
        press(from, modifiers);
        move((from + to) / 2, modifiers);
        move(to, modifiers);
        release(to, modifiers);
    }
    void doubleClick(QPointF image) {
        press(image);
        release(image);
        mouse(*canvas, QEvent::MouseButtonDblClick, view(image));
        release(image);
    }
    QWidget& textViewport() { return *canvas->textView->viewport(); }

    testing::ManualClock clock;
    EditorDocument document{whiteImage(400, 300), QStringLiteral("/tmp/source.png")};
    std::unique_ptr<EditorCanvas> canvas;
    int previews = 0;
    int inputs = 0;
    int parameterRebuilds = 0;
    int limits = 0;
    QStringList messages;
    std::vector<QRectF> regions;
};

TEST_F(EditorCanvasTest, MapsBetweenViewAndImageWithTheMarginAndScale) {
    EXPECT_EQ(canvas->imageRect(), QRectF(24, 24, 400, 300));
    // A wide canvas: the height limits the scale and the image is centred horizontally.
    canvas->resize(1048, 198);
    EXPECT_DOUBLE_EQ(canvas->scale(), 0.5);
    EXPECT_EQ(canvas->imageRect(), QRectF(424, 24, 200, 150));
    EXPECT_EQ(canvas->mapped(QPointF(100, 50)), QPointF(474, 49));
    // Presses in the margin map to the nearest image edge.
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(10, 500), QPointF(10, 500), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(canvas->point(outside), QPointF(0, 150 / 0.5));
}

TEST_F(EditorCanvasTest, ClickOutsideTheImageChangesNothing) {
    document.append(rectangle({100, 100}, {200, 200}));
    press({100, 150});
    release({100, 150});
    ASSERT_EQ(canvas->selectedIndex, 0);
    for (const QPointF at : {QPointF(5, 5), QPointF(440, 200), QPointF(200, 340)}) {
        mouse(*canvas, QEvent::MouseButtonPress, at);
        mouse(*canvas, QEvent::MouseButtonRelease, at);
    }
    EXPECT_EQ(canvas->selectedIndex, 0);
    EXPECT_FALSE(canvas->pending);
    EXPECT_EQ(document.marks().size(), 1u);
}

TEST_F(EditorCanvasTest, ClickWithoutMovementAddsOnlyAMosaicDab) {
    const struct {
        EditorTool tool;
        size_t marks;
    } cases[] = {{EditorTool::rectangle, 0}, {EditorTool::arrow, 0}, {EditorTool::mosaic, 1}};
    for (const auto& c : cases) {
        document.replace({});
        canvas->tool = c.tool;
        press({50, 60});
        release({50, 60});
        EXPECT_EQ(document.marks().size(), c.marks) << int(c.tool);
        EXPECT_FALSE(canvas->pending);
        EXPECT_FALSE(canvas->selectedIndex) << "new mosaic strokes and discarded shapes are never selected";
    }
    EXPECT_EQ(document.marks().front().points, (std::vector<QPointF>{{50, 60}, {50, 60}}));
}

TEST_F(EditorCanvasTest, DraggedShapesAreAddedAndSelectedExceptMosaic) {
    canvas->size = 2;
    canvas->tool = EditorTool::arrow;
    dragOut({10, 10}, {60, 80});
    ASSERT_EQ(document.marks().size(), 1u);
    EXPECT_EQ(document.marks()[0].tool, EditorTool::arrow);
    EXPECT_EQ(document.marks()[0].size, 2);
    EXPECT_EQ(document.marks()[0].points, (std::vector<QPointF>{{10, 10}, {60, 80}}));
    EXPECT_EQ(canvas->selectedIndex, 0);

    // A mosaic stroke is straight from the press point, whatever path the pointer took.
    canvas->tool = EditorTool::mosaic;
    press({200, 200});
    move({300, 100});
    move({250, 250});
    release({260, 260});
    ASSERT_EQ(document.marks().size(), 2u);
    EXPECT_EQ(document.marks()[1].points, (std::vector<QPointF>{{200, 200}, {260, 260}}));
    EXPECT_FALSE(canvas->selectedIndex);

    canvas->tool = EditorTool::rectangle;
    canvas->filled = true;
    dragOut({300, 20}, {350, 70});
    ASSERT_EQ(document.marks().size(), 3u);
    EXPECT_TRUE(document.marks()[2].filled);
    EXPECT_EQ(canvas->selectedIndex, 2);
    // A one-pixel-thin rectangle is discarded.
    dragOut({300, 200}, {360, 201});
    EXPECT_EQ(document.marks().size(), 3u);
}

TEST_F(EditorCanvasTest, ShiftConstrainsARectangleToASquare) {
    const struct {
        QPointF to;
        Qt::KeyboardModifiers modifiers;
        QPointF corner;
    } cases[] = {
        {{160, 130}, Qt::ShiftModifier, {130, 130}}, {{40, 130}, Qt::ShiftModifier, {70, 130}},
        {{130, 50}, Qt::ShiftModifier, {130, 70}},   {{40, 40}, Qt::ShiftModifier, {40, 40}},
        {{160, 130}, Qt::NoModifier, {160, 130}},
    };
    for (const auto& c : cases) {
        document.replace({});
        canvas->selectedIndex.reset();
        dragOut({100, 100}, c.to, c.modifiers);
        ASSERT_EQ(document.marks().size(), 1u);
        EXPECT_EQ(document.marks()[0].points.back(), c.corner) << c.to.x() << "," << c.to.y();
        EXPECT_EQ(document.marks()[0].points.front(), QPointF(100, 100));
    }
}

TEST_F(EditorCanvasTest, HandleWithinEightViewPointsWinsOverTheBody) {
    canvas.reset();
    makeCanvas(0.5);
    ASSERT_DOUBLE_EQ(canvas->scale(), 0.5);
    document.append(rectangle({100, 100}, {200, 200}));
    // At scale 0.5 the 8 view points are 16 image pixels; both presses lie on the top edge (a body hit).
    const struct {
        QPointF at;
        std::optional<int> handle;
    } cases[] = {{{116, 100}, 0}, {{108, 108}, 0}, {{117, 100}, std::nullopt}};
    for (const auto& c : cases) {
        canvas->selectedIndex = 0;
        press(c.at);
        ASSERT_TRUE(canvas->drag) << c.at.x();
        EXPECT_EQ(canvas->drag->handle, c.handle) << c.at.x();
        canvas->cancelInteraction();
    }
    // Dragging the handle reshapes the mark in one undo step.
    canvas->selectedIndex = 0;
    press({110, 100});
    move({60, 80});
    EXPECT_EQ(canvas->renderSnapshot().marks[0].points.front(), QPointF(60, 80)) << "the preview follows";
    EXPECT_EQ(document.marks()[0].points.front(), QPointF(100, 100)) << "committed only on release";
    release({60, 80});
    EXPECT_FALSE(canvas->drag);
    EXPECT_EQ(EditorGeometry::spannedBox(document.marks()[0]), QRectF(QPointF(60, 80), QPointF(200, 200)));
    document.undo();
    EXPECT_EQ(document.marks()[0], rectangle({100, 100}, {200, 200}));
}

TEST_F(EditorCanvasTest, PressOnAMarkSelectsAndMovesTheTopmost) {
    document.append(rectangle({100, 100}, {200, 200}));
    document.append(rectangle({100, 100}, {150, 150}));
    press({100, 120});
    ASSERT_TRUE(canvas->drag);
    EXPECT_EQ(canvas->selectedIndex, 1);
    move({130, 140});
    EXPECT_GT(inputs, 0);
    EXPECT_GT(previews, 0);
    release({130, 140});
    EXPECT_EQ(document.marks()[1].points, (std::vector<QPointF>{{130, 120}, {180, 170}}));
    EXPECT_EQ(document.marks()[0], rectangle({100, 100}, {200, 200}));
    // A press and release without movement records no step.
    const int steps = document.undoManager().count();
    press({130, 140});
    release({130, 140});
    EXPECT_EQ(document.undoManager().count(), steps);
}

TEST_F(EditorCanvasTest, RegionModeReportsTheDraggedBoxAndEnds) {
    document.append(rectangle({100, 100}, {200, 200}));
    canvas->regionMode = true;
    dragOut({120, 100}, {20, 40});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0], QRectF(QPointF(20, 40), QPointF(120, 100)));
    EXPECT_EQ(canvas->region, regions[0]);
    EXPECT_FALSE(canvas->regionMode);
    EXPECT_EQ(document.marks().size(), 1u) << "a region drag neither moves nor draws marks";
    EXPECT_EQ(document.marks()[0], rectangle({100, 100}, {200, 200}));

    canvas->regionMode = true;
    dragOut({50, 50}, {51, 90});
    EXPECT_EQ(regions.size(), 1u) << "too thin";
    EXPECT_FALSE(canvas->regionMode);
}

TEST_F(EditorCanvasTest, DisabledInteractionIgnoresPresses) {
    canvas->isUserInteractionEnabledForEditor = false;
    dragOut({10, 10}, {100, 100});
    EXPECT_TRUE(document.marks().empty());
    canvas->tool = EditorTool::text;
    press({10, 10});
    EXPECT_FALSE(canvas->textView);
}

TEST_F(EditorCanvasTest, CancelDropsTheShapeBeingCreatedAndTheSelection) {
    document.append(rectangle({100, 100}, {200, 200}));
    canvas->selectedIndex = 0;
    press({10, 10});
    move({60, 60});
    ASSERT_TRUE(canvas->pending);
    canvas->cancelInteraction();
    EXPECT_FALSE(canvas->pending);
    release({60, 60});
    EXPECT_EQ(document.marks().size(), 1u);
    EXPECT_FALSE(canvas->selectedIndex);
}

QImage grab(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

TEST_F(EditorCanvasTest, DrawsPreviewSelectionAndPendingOutlines) {
    QPalette palette = canvas->palette();
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    canvas->setPalette(palette);
    QImage shot = grab(*canvas);
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(240, 240, 240)) << "white 0.94";
    EXPECT_EQ(shot.pixelColor(224, 174), QColor(Qt::white)) << "the document image";

    QImage preview(400, 300, QImage::Format_RGBA8888_Premultiplied);
    preview.fill(QColor(0, 128, 0));
    canvas->preview = preview;
    shot = grab(*canvas);
    EXPECT_EQ(shot.pixelColor(224, 174), QColor(0, 128, 0)) << "the preview wins";
    EXPECT_EQ(shot.pixelColor(24, 24), QColor(0, 128, 0));
    EXPECT_EQ(shot.pixelColor(23, 23), QColor(240, 240, 240));

    // A selected rectangle shows square handles: white inside, accent outline.
    document.append(rectangle({100, 100}, {200, 200}));
    canvas->selectedIndex = 0;
    shot = grab(*canvas);
    const QPointF corner = view({100, 100});
    EXPECT_EQ(shot.pixelColor(corner.toPoint()), QColor(Qt::white));
    const QColor outline = shot.pixelColor(corner.toPoint() + QPoint(0, 4));
    EXPECT_GT(outline.blue(), 150);
    EXPECT_LT(outline.red(), 120);
    // Square, not round: the handle's corner is outlined too.
    EXPECT_GT(shot.pixelColor(corner.toPoint() + QPoint(-4, -4)).blue(), 150);
    EXPECT_LT(shot.pixelColor(corner.toPoint() + QPoint(-4, -4)).green(), 128);
    canvas->regionMode = true;
    shot = grab(*canvas);
    EXPECT_EQ(shot.pixelColor(corner.toPoint()), QColor(0, 128, 0)) << "no selection in region mode";

    // The region being dragged is outlined in the accent colour.
    press({250, 50});
    move({350, 150});
    shot = grab(*canvas);
    EXPECT_EQ(shot.pixelColor(view({300, 50}).toPoint()), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(view({300, 100}).toPoint()), QColor(0, 128, 0)) << "not filled";
    release({350, 150});

    // A rectangle being dragged is outlined in red, filled when Solid is on.
    canvas->filled = true;
    press({250, 200});
    move({350, 280});
    shot = grab(*canvas);
    EXPECT_EQ(shot.pixelColor(view({300, 240}).toPoint()), QColor(255, 0, 0));
}

TEST_F(EditorCanvasTest, TextBoxGrowsWithItsTextInsteadOfScrolling) {
    canvas->tool = EditorTool::text;
    press({50, 50});
    EditorInputTextView& input = *canvas->textView;
    ASSERT_EQ(input.height(), 140);
    input.insertPlainText("1\n2\n3\n4\n5\n6\n7");
    EXPECT_GT(input.height(), 140);
    EXPECT_GE(input.height(), int(input.document()->size().height()));
    EXPECT_EQ(input.verticalScrollBar()->value(), 0);
    input.clear();
    EXPECT_EQ(input.height(), 140) << "never below the first height";
}

// MARK: text

TEST_F(EditorCanvasTest, TextViewFrameFollowsThePointWithinLimits) {
    canvas->tool = EditorTool::text;
    canvas->size = 0; // one line fits in the minimum box, so it does not grow
    const struct {
        QPointF at;
        QSizeF size;
    } cases[] = {
        {{50, 50}, {350, 140}},
        {{50, 290}, {350, 40}}, // 10 pixels above the bottom
        {{390, 200}, {40, 100}},
    };
    for (const auto& c : cases) {
        press(c.at);
        release(c.at);
        ASSERT_TRUE(canvas->textView);
        EXPECT_EQ(canvas->textView->geometry(), QRect(view(c.at).toPoint(), c.size.toSize())) << c.at.y();
        EXPECT_TRUE(canvas->commitText()) << "an empty new text always closes";
        EXPECT_FALSE(canvas->textView);
    }
    EXPECT_TRUE(document.marks().empty());
}

TEST_F(EditorCanvasTest, TypedTextIsCommittedWithItsWrapWidthFixed) {
    canvas->tool = EditorTool::text;
    canvas->size = 2;
    canvas->textColor = Qt::black;
    press({100, 50});
    release({100, 50});
    ASSERT_TRUE(canvas->textView);
    EXPECT_EQ(parameterRebuilds, 1);
    type(*canvas->textView, "Hello");
    EXPECT_TRUE(document.marks().empty());
    EXPECT_TRUE(canvas->commitText());
    ASSERT_EQ(document.marks().size(), 1u);
    const EditorMark& mark = document.marks()[0];
    EXPECT_EQ(mark.text, "Hello");
    EXPECT_EQ(mark.points, std::vector<QPointF>{QPointF(100, 50)});
    EXPECT_EQ(mark.size, 2);
    EXPECT_EQ(mark.color, QColor(Qt::black));
    EXPECT_EQ(mark.textWidth, 300.0);
    EXPECT_EQ(canvas->selectedIndex, 0);
    EXPECT_FALSE(canvas->pending);
}

TEST_F(EditorCanvasTest, PressOnAFreshTextCommitsAndMovesIt) {
    canvas->tool = EditorTool::text;
    press({50, 50});
    release({50, 50});
    ASSERT_TRUE(canvas->textView);
    type(*canvas->textView, "Hi");
    QPointer<EditorInputTextView> input = canvas->textView;
    QWidget& viewport = textViewport();
    // The press lands on the text input, not on the canvas.
    mouse(viewport, QEvent::MouseButtonPress, QPointF(5, 10));
    EXPECT_FALSE(canvas->textView);
    // The closed input holds the pointer grab until the release, so it must outlive the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->isVisible());
    ASSERT_EQ(document.marks().size(), 1u);
    EXPECT_EQ(document.marks()[0].text, "Hi");
    ASSERT_TRUE(canvas->drag);
    EXPECT_EQ(canvas->selectedIndex, 0);
    // The input still receives the pointer until it is gone; it passes the drag on.
    mouse(viewport, QEvent::MouseMove, QPointF(35, 30));
    mouse(viewport, QEvent::MouseButtonRelease, QPointF(35, 30));
    EXPECT_FALSE(canvas->drag);
    EXPECT_EQ(document.marks()[0].points.front(), QPointF(80, 70));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(input) << "gone after the release";
    document.undo();
    EXPECT_EQ(document.marks()[0].points.front(), QPointF(50, 50));
    document.undo();
    EXPECT_TRUE(document.marks().empty());
}

TEST_F(EditorCanvasTest, DoubleClickEditsATextAndClearingItDeletesTheMarkInOneStep) {
    document.append(text({50, 50}, "hello world"));
    const int steps = document.undoManager().count();
    doubleClick({52, 60});
    ASSERT_TRUE(canvas->textView);
    EXPECT_EQ(canvas->editingTextIndex, 0);
    EXPECT_TRUE(canvas->textView->allowsCaretPlacement);
    EXPECT_EQ(canvas->tool, EditorTool::text);
    EXPECT_EQ(canvas->textView->toPlainText(), "hello world");
    EXPECT_EQ(canvas->textView->textCursor().position(), 0) << "caret at the click, not at the end";
    EXPECT_TRUE(canvas->renderSnapshot().marks.empty()) << "the preview leaves the edited text to the input";

    canvas->textView->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas->textView, &erase);
    // The press elsewhere commits the edit, then starts a new text there (the tool is now text).
    press({300, 250});
    release({300, 250});
    EXPECT_FALSE(canvas->editingTextIndex);
    EXPECT_TRUE(document.marks().empty());
    EXPECT_EQ(document.undoManager().count(), steps + 1);
    document.undo();
    ASSERT_EQ(document.marks().size(), 1u);
    EXPECT_EQ(document.marks()[0].text, "hello world");
}

TEST_F(EditorCanvasTest, EditedTextIsUpdatedInPlaceAndRenderedAgain) {
    document.append(text({50, 50}, "ab"));
    document.append(rectangle({200, 200}, {250, 250}));
    canvas->beginText({50, 50}, 0);
    ASSERT_TRUE(canvas->textView);
    EXPECT_EQ(canvas->textView->textCursor().position(), 2);
    EXPECT_EQ(canvas->renderSnapshot().marks.size(), 1u);
    type(*canvas->textView, "c");
    EXPECT_TRUE(canvas->commitText());
    ASSERT_EQ(document.marks().size(), 2u);
    EXPECT_EQ(document.marks()[0].text, "abc");
    EXPECT_EQ(canvas->selectedIndex, 0);
    EXPECT_EQ(canvas->renderSnapshot().marks, document.marks());
}

TEST_F(EditorCanvasTest, TypingUndoStaysInTheTextInput) {
    canvas->tool = EditorTool::text;
    press({50, 50});
    EditorInputTextView& input = *canvas->textView;
    type(input, "one");
    input.inputHistory.endCoalescing();
    type(input, " two");
    ASSERT_TRUE(input.inputHistory.canUndo());
    input.inputHistory.undo();
    EXPECT_EQ(input.toPlainText(), "one");
    EXPECT_TRUE(input.inputHistory.canRedo());
    input.inputHistory.redo();
    EXPECT_EQ(input.toPlainText(), "one two");
    EXPECT_FALSE(document.canUndo());
}

TEST_F(EditorCanvasTest, ResizingCommitsTheText) {
    canvas->tool = EditorTool::text;
    press({50, 50});
    type(*canvas->textView, "kept");
    canvas->resize(600, 400);
    EXPECT_FALSE(canvas->textView);
    ASSERT_EQ(document.marks().size(), 1u);
    EXPECT_EQ(document.marks()[0].text, "kept");

    // A text that cannot be committed yet stays open, over the point at its new place and scale.
    press({300, 200});
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(canvas->textView, &composing);
    canvas->resize(248, 198);
    ASSERT_TRUE(canvas->textView);
    EXPECT_EQ(canvas->textView->pos(), view({300, 200}).toPoint());
    EXPECT_EQ(canvas->textView->width(), 50) << "(400 - 300) × 0.5";
    EXPECT_EQ(QFontInfo(canvas->textView->font()).pixelSize(), EditorRenderer::fonts[1] / 2);
    EXPECT_EQ(messages, QStringList{"Finish typing first."});
}

TEST_F(EditorCanvasTest, TextIsRefusedAtTheMarkLimitButAnEmptyOneCloses) {
    std::vector<EditorMark> marks(999, rectangle({0, 0}, {2, 2}));
    document.replace(marks);
    canvas->tool = EditorTool::text;
    press({200, 200});
    type(*canvas->textView, "x");
    EXPECT_TRUE(canvas->commitText()) << "999 marks allow one more";
    ASSERT_EQ(document.marks().size(), 1000u);

    press({200, 100});
    ASSERT_TRUE(canvas->textView) << "the new text does not hit the last one";
    type(*canvas->textView, "y");
    EXPECT_FALSE(canvas->commitText());
    EXPECT_EQ(limits, 1);
    EXPECT_TRUE(canvas->textView);
    EXPECT_EQ(document.marks().size(), 1000u);
    // Pressing elsewhere is refused the same way and keeps the text.
    press({300, 250});
    EXPECT_EQ(limits, 2);
    EXPECT_EQ(canvas->textView->toPlainText(), "y");

    canvas->textView->clear();
    EXPECT_TRUE(canvas->commitText());
    EXPECT_EQ(document.marks().size(), 1000u);
}

TEST_F(EditorCanvasTest, CommitWaitsForCompositionAndRefusesOverlongText) {
    canvas->tool = EditorTool::text;
    press({50, 50});
    EditorInputTextView& input = *canvas->textView;
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(&input, &composing);
    EXPECT_FALSE(canvas->commitText());
    EXPECT_EQ(messages, QStringList{"Finish typing first."});
    // A press on the box while composing does not move it either.
    mouse(*input.viewport(), QEvent::MouseButtonPress, QPointF(2, 2));
    EXPECT_TRUE(canvas->textView);
    EXPECT_TRUE(document.marks().empty());

    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("你"));
    QCoreApplication::sendEvent(&input, &committed);
    EXPECT_EQ(input.toPlainText(), "你");

    input.setPlainText(QString(EditorDocument::maxTextLength + 1, QChar(u'a')));
    EXPECT_FALSE(canvas->commitText());
    EXPECT_EQ(messages.last(), "Text is too long.");
    input.setPlainText(QString(EditorDocument::maxTextLength, QChar(u'a')));
    EXPECT_TRUE(canvas->commitText());
    EXPECT_EQ(document.marks().size(), 1u);
}

TEST_F(EditorCanvasTest, StyleChangesWhileTypingApplyToTheOpenText) {
    canvas->tool = EditorTool::text;
    press({50, 50});
    const int before = inputs;
    canvas->size = 0;
    canvas->textColor = Qt::white;
    canvas->updateTextStyle();
    EXPECT_GT(inputs, before);
    EXPECT_EQ(canvas->pending->size, 0);
    EXPECT_EQ(canvas->pending->color, QColor(Qt::white));
    EXPECT_EQ(canvas->textView->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(QFontInfo(canvas->textView->font()).pixelSize(), EditorRenderer::fonts[0]);
    type(*canvas->textView, "w");
    ASSERT_TRUE(canvas->commitText());
    EXPECT_EQ(document.marks()[0].size, 0);
    EXPECT_EQ(document.marks()[0].color, QColor(Qt::white));
}

TEST_F(EditorCanvasTest, CaretIsDrawnInTheAccentColourAndBlinks) {
    QPalette palette = canvas->palette();
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    canvas->setPalette(palette);
    canvas->activateWindow();
    QApplication::setActiveWindow(canvas.get());
    canvas->tool = EditorTool::text;
    press({50, 50});
    EditorInputTextView& input = *canvas->textView;
    type(input, "ab");
    ASSERT_TRUE(input.hasFocus());
    const auto accentPixels = [&] {
        QImage image(input.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        input.viewport()->render(&image);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(0, 0, 255);
        return count;
    };
    EXPECT_GT(accentPixels(), 20);
    clock.advance(QApplication::cursorFlashTime() / 2000.0);
    EXPECT_EQ(accentPixels(), 0) << "blinked off";
    clock.advance(QApplication::cursorFlashTime() / 2000.0);
    EXPECT_GT(accentPixels(), 20);
}

// What is typed is drawn where the renderer will burn it in: same font, wrapping and line height.
TEST_F(EditorCanvasTest, TextInputLaysOutLikeTheRenderer) {
    const QString string = QStringLiteral("Pegwillow wraps words\nthe same way");
    for (const double scale : {1.0, 0.5}) {
        canvas.reset();
        document.replace({});
        makeCanvas(scale);
        canvas->size = 0;
        canvas->textColor = Qt::black;
        canvas->tool = EditorTool::text;
        // On whole view pixels at both scales: widgets cannot sit between pixels.
        const QPointF at(232, 40);
        press(at);
        ASSERT_TRUE(canvas->textView);
        canvas->textView->insertPlainText(string);
        canvas->setFocus(); // no caret in the picture
        EditorInputTextView& input = *canvas->textView;

        QImage typed(input.size(), QImage::Format_ARGB32_Premultiplied);
        typed.fill(Qt::transparent);
        input.viewport()->render(&typed, QPoint(), QRegion(), QWidget::DrawChildren);

        QImage rendered(input.size(), QImage::Format_ARGB32_Premultiplied);
        rendered.fill(Qt::transparent);
        {
            QPainter painter(&rendered);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            const QPointF origin = canvas->mapped(at) - QPointF(input.pos());
            const double wrap = (400 - at.x()) * scale;
            EditorTextLayout::draw(painter, string, EditorRenderer::fonts[0] * scale,
                                   QRectF(origin, QSizeF(wrap, 1000)), Qt::black);
        }
        if (qEnvironmentVariableIsSet("PEGWILLOW_DUMP")) {
            typed.save(QStringLiteral("/tmp/cv/typed%1.png").arg(scale));
            rendered.save(QStringLiteral("/tmp/cv/rendered%1.png").arg(scale));
        }
        int inked = 0;
        int differing = 0;
        for (int y = 0; y < typed.height(); ++y)
            for (int x = 0; x < typed.width(); ++x) {
                const int a = qAlpha(typed.pixel(x, y));
                const int b = qAlpha(rendered.pixel(x, y));
                inked += b > 128;
                differing += std::abs(a - b) > 96;
            }
        EXPECT_GT(inked, 100) << scale;
        EXPECT_LT(differing, inked / 50 + 2) << "scale " << scale << ": " << differing << " of " << inked;
        canvas->commitText();
    }
}

const QString wrappedWords = QStringLiteral(
    "Pegwillow wraps these words the same way when typing and when the text is burnt into the picture, "
    "at every size");

// The first character of every line, in document positions.
std::vector<int> lineStarts(QTextDocument& text) {
    text.documentLayout()->documentSize(); // lays the whole text out
    std::vector<int> starts;
    for (QTextBlock block = text.begin(); block.isValid(); block = block.next())
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            starts.push_back(block.position() + block.layout()->lineAt(i).textStart());
    return starts;
}

// At the scales a window really shows a capture at (0.556 is 1920 × 1080 in the default window), the text
// input breaks its lines where the committed text will break them in the image.
TEST_F(EditorCanvasTest, TypedTextBreaksWhereTheCommittedTextWillAtFractionalScales) {
    const QPointF at(20, 10);
    for (const double wanted : {0.37, 0.556, 0.61, 0.75, 0.88, 1.3}) {
        for (int size = 0; size < 3; ++size) {
            canvas.reset();
            document.replace({});
            makeCanvas(wanted);
            const double scale = canvas->scale();
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", size " << size);
            canvas->size = size;
            canvas->tool = EditorTool::text;
            press(at);
            ASSERT_TRUE(canvas->textView);
            canvas->textView->insertPlainText(wrappedWords);

            QTextDocument committed;
            EditorTextLayout::configure(committed, EditorRenderer::fonts[size]);
            committed.setPlainText(wrappedWords);
            committed.setTextWidth(400 - at.x());
            const std::vector<int> expected = lineStarts(committed);
            ASSERT_GT(expected.size(), 2u);
            EXPECT_EQ(lineStarts(*canvas->textView->document()), expected);
            canvas->commitText();
        }
    }
}

TEST_F(EditorCanvasTest, ChangingTheSizeWhileTypingKeepsTheLineBreaks) {
    const QString string = wrappedWords;
    const QPointF at(20, 10);
    makeCanvas(0.556);
    canvas->size = 0;
    canvas->tool = EditorTool::text;
    press(at);
    ASSERT_TRUE(canvas->textView);
    canvas->textView->insertPlainText(string);
    for (const int size : {2, 1}) {
        SCOPED_TRACE(::testing::Message() << "size " << size);
        canvas->size = size;
        canvas->updateTextStyle();
        QTextDocument committed;
        EditorTextLayout::configure(committed, EditorRenderer::fonts[size]);
        committed.setPlainText(string);
        committed.setTextWidth(400 - at.x());
        EXPECT_EQ(lineStarts(*canvas->textView->document()), lineStarts(committed));
    }
}

} // namespace
} // namespace pegwillow
