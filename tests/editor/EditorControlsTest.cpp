#include "editor/EditorControls.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorWindow.h"

#include "support/ManualClock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace pegwillow {
namespace {

const QColor accentColour(0, 0, 255);
const QColor labelColour(0, 0, 0);
const QColor disabledColour(150, 150, 150);
const QColor separatorColour(0, 200, 0);

QPalette testPalette() {
    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight, accentColour);
        palette.setColor(group, QPalette::WindowText,
                         group == QPalette::Disabled ? disabledColour : labelColour);
        palette.setColor(group, QPalette::Mid, separatorColour);
    }
    return palette;
}

// The button drawn on a transparent image.
QImage draw(QAbstractButton& button, QSize size, QColor background = Qt::transparent) {
    button.setPalette(testPalette());
    button.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(background);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor at(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.pixel(x, y)).toRgb();
}

bool sameRgb(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// The dot's width: the widest row, counting partly covered pixels by their coverage.
double dotWidth(const QImage& image) {
    double widest = 0;
    for (int y = 0; y < 16; ++y) {
        double row = 0;
        for (int x = 0; x < image.width(); ++x)
            row += qAlpha(image.pixel(x, y)) / 255.0;
        widest = std::max(widest, row);
    }
    return widest;
}

QIcon solidIcon() {
    QPixmap pixmap(34, 34);
    pixmap.fill(Qt::black);
    return QIcon(pixmap);
}

TEST(EditorControlsTest, SizeButtonDotGrowsWithTheTagAndIsClamped) {
    const struct {
        int tag;
        int width;
    } cases[] = {{0, 4}, {1, 6}, {2, 9}, {5, 9}, {-3, 4}};
    for (const auto& c : cases) {
        EditorSizeButton button;
        button.tag = c.tag;
        const QImage image = draw(button, {28, 30});
        EXPECT_NEAR(dotWidth(image), c.width, 0.3) << "tag " << c.tag;
        // Its top is 4 below the top edge.
        EXPECT_EQ(qAlpha(image.pixel(14, 3)), 0) << "tag " << c.tag;
        EXPECT_GT(qAlpha(image.pixel(14, 4)), 100) << "tag " << c.tag;
        EXPECT_TRUE(sameRgb(at(image, 14, 4 + c.width / 2), labelColour)) << "tag " << c.tag;
    }
    EditorSizeButton large;
    large.tag = 2;
    large.setText("Large");
    EditorSizeButton beyond;
    beyond.tag = 5;
    beyond.setText("Large");
    EXPECT_EQ(draw(large, {28, 30}), draw(beyond, {28, 30}));
}

TEST(EditorControlsTest, DisabledSizeButtonDrawsInTheDisabledColour) {
    EditorSizeButton button;
    button.tag = 2;
    button.setText("Large");
    button.setEnabled(false);
    const QImage image = draw(button, {28, 30});
    EXPECT_TRUE(sameRgb(at(image, 14, 8), disabledColour));
    // The title too: on white, its darkest pixel is the disabled grey, not the black label colour.
    const auto darkest = [](const QImage& image) {
        int value = 255;
        for (int y = 16; y < 30; ++y)
            for (int x = 0; x < 28; ++x)
                value = std::min(value, at(image, x, y).red());
        return value;
    };
    EXPECT_NEAR(darkest(draw(button, {28, 30}, Qt::white)), disabledColour.red(), 12);
    button.setEnabled(true);
    EXPECT_LT(darkest(draw(button, {28, 30}, Qt::white)), 40);
}

TEST(EditorControlsTest, SizeButtonWithoutDotIsOnlyItsTitleAndOnHasATint) {
    EditorSizeButton button;
    button.dot = false;
    button.setCheckable(true);
    button.setChecked(true);
    const QImage image = draw(button, {28, 30});
    for (int x = 0; x < 28; ++x)
        EXPECT_LT(qAlpha(image.pixel(x, 8)), 40) << "no dot, only the tint";
    const QColor tint = at(image, 3, 3);
    EXPECT_NEAR(tint.alphaF(), 0.1, 0.02);
    EXPECT_TRUE(sameRgb(tint, accentColour));
}

TEST(EditorControlsTest, ColorButtonSwatchIsFadedWhenDisabledAndRingedWhenOn) {
    EditorColorButton button;
    button.swatch = QColor(255, 255, 255);
    QImage image = draw(button, {30, 30});
    EXPECT_EQ(at(image, 15, 15), QColor(255, 255, 255));
    EXPECT_EQ(qAlpha(image.pixel(1, 15)), 0) << "no ring when off";
    // The outline is the separator colour, half a point wide.
    EXPECT_GT(at(image, 5, 15).green(), at(image, 5, 15).red());

    button.setEnabled(false);
    image = draw(button, {30, 30});
    EXPECT_NEAR(at(image, 15, 15).alphaF(), 0.4, 0.01);

    button.setEnabled(true);
    button.setCheckable(true);
    button.setChecked(true);
    image = draw(button, {30, 30});
    EXPECT_TRUE(sameRgb(at(image, 1, 15), accentColour)) << "ring inset 1.5, 1.5 wide";
    EXPECT_GT(at(image, 1, 15).alpha(), 200);
}

TEST(EditorControlsTest, ToolbarButtonTintsItsSymbolWithTheContentColour) {
    const struct {
        bool on;
        bool enabled;
        QColor content;
    } cases[] = {{false, true, labelColour}, {true, true, accentColour}, {true, false, disabledColour}};
    for (const auto& c : cases) {
        EditorToolbarButton button;
        button.setIcon(solidIcon());
        button.setText("Arrow");
        button.setCheckable(true);
        button.setChecked(c.on);
        button.setEnabled(c.enabled);
        const QImage image = draw(button, {58, 48});
        // The symbol fills its box 6 below the top edge, centred.
        EXPECT_TRUE(sameRgb(at(image, 29, 17), c.content)) << c.on << c.enabled;
        EXPECT_EQ(at(image, 29, 17).alpha(), 255);
        EXPECT_EQ(qAlpha(image.pixel(29, 4)), c.on ? 26 : 0) << "plate only when on";
    }
    EditorToolbarButton pressed;
    pressed.setDown(true);
    const QImage image = draw(pressed, {58, 48});
    EXPECT_NEAR(at(image, 29, 4).alphaF(), 0.06, 0.01);
    EXPECT_TRUE(sameRgb(at(image, 29, 4), accentColour));
}

TEST(EditorControlsTest, DoneButtonFillFollowsItsState) {
    const struct {
        bool enabled;
        bool down;
        double alpha;
    } cases[] = {{true, false, 1.0}, {true, true, 0.8}, {false, false, 0.4}};
    for (const auto& c : cases) {
        EditorDoneButton button;
        button.setText("Done");
        button.setEnabled(c.enabled);
        button.setDown(c.down);
        const QImage image = draw(button, {70, 30});
        EXPECT_NEAR(at(image, 5, 15).alphaF(), c.alpha, 0.01);
        EXPECT_TRUE(sameRgb(at(image, 5, 15), accentColour));
        EXPECT_EQ(qAlpha(image.pixel(0, 15)), 0) << "inset by 1";
        // The title is white.
        bool white = false;
        for (int x = 20; x < 50; ++x)
            white = white || sameRgb(at(image, x, 15), Qt::white);
        EXPECT_TRUE(white);
    }
}

// MARK: window

QImage whiteImage() {
    QImage image(400, 300, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    return image;
}

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        toolbar = new QTextEdit(&window);
        toolbar->setFixedHeight(60);
        toolbar->setPlainText("abc");
        canvas = new EditorCanvas(document, &window);
        canvas->setFixedSize(448, 348);
        layout->addWidget(toolbar);
        layout->addWidget(canvas);
        window.movementCanvas = canvas;
        window.history = [this](bool redo) { calls.push_back(redo); };
        window.show();
        layout->activate();
    }

    void key(QWidget& target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(&target, &press);
    }

    void mouse(QWidget& target, QEvent::Type type, QPointF at) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, target.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &event);
    }

    testing::ManualClock clock;
    EditorDocument document{whiteImage(), QStringLiteral("/tmp/source.png")};
    EditorWindow window;
    QTextEdit* toolbar = nullptr;
    EditorCanvas* canvas = nullptr;
    std::vector<bool> calls;
};

TEST_F(EditorWindowTest, ControlZUndoesAndShiftControlZRedoesWhateverHasFocus) {
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<bool> redo;
    } cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, "\x1a", false},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a", true},
        {Qt::Key_Z, Qt::ControlModifier, "Z", false}, // Caps Lock on
        {Qt::Key_Z, Qt::ControlModifier | Qt::KeypadModifier, "z", false},
        {Qt::Key_Z, Qt::NoModifier, "z", std::nullopt},
        {Qt::Key_Z, Qt::ShiftModifier, "Z", std::nullopt},
        {Qt::Key_Y, Qt::ControlModifier, "\x19", std::nullopt},
    };
    for (const auto& c : cases) {
        for (QWidget* target : {static_cast<QWidget*>(canvas), toolbar->viewport(),
                                static_cast<QWidget*>(toolbar), static_cast<QWidget*>(&window)}) {
            calls.clear();
            toolbar->setPlainText("abc");
            toolbar->moveCursor(QTextCursor::End);
            toolbar->insertPlainText("d"); // something the child could undo itself
            key(*target, c.key, c.modifiers, c.text);
            if (c.redo) {
                ASSERT_EQ(calls.size(), 1u) << c.text.toStdString();
                EXPECT_EQ(calls[0], *c.redo);
                EXPECT_EQ(toolbar->toPlainText(), "abcd") << "a child's own undo never runs";
            } else {
                EXPECT_TRUE(calls.empty()) << c.text.toStdString();
            }
        }
    }
}

TEST_F(EditorWindowTest, KeysOfOtherWindowsAreLeftAlone) {
    QTextEdit other;
    other.show();
    key(other, Qt::Key_Z, Qt::ControlModifier, "\x1a");
    EXPECT_TRUE(calls.empty());
}

TEST_F(EditorWindowTest, AMarkDragThatLeavesTheCanvasKeepsMovingTheMark) {
    EditorMark mark;
    mark.tool = EditorTool::rectangle;
    mark.points = {{100, 10}, {200, 200}};
    document.append(mark);
    const QPointF grip = canvas->mapped({100, 20});
    mouse(*canvas, QEvent::MouseButtonPress, grip);
    ASSERT_TRUE(canvas->drag);
    // Up over the toolbar and 30 to the right (scale 1): the mark moves right and as far up as the image
    // allows.
    const QPointF overToolbar =
        toolbar->viewport()->mapFromGlobal(canvas->mapToGlobal(grip + QPointF(30, -64)));
    ASSERT_TRUE(toolbar->viewport()->rect().contains(overToolbar.toPoint()));
    mouse(*toolbar->viewport(), QEvent::MouseMove, overToolbar);
    ASSERT_TRUE(canvas->transformed);
    EXPECT_EQ(canvas->transformed->points.front(), QPointF(130, 0));
    EXPECT_FALSE(toolbar->textCursor().hasSelection()) << "the toolbar never saw the drag";
    mouse(*toolbar->viewport(), QEvent::MouseButtonRelease, overToolbar);
    EXPECT_FALSE(canvas->drag);
    EXPECT_EQ(document.marks()[0].points, (std::vector<QPointF>{{130, 0}, {230, 190}}));

    // Without a drag in progress the other widgets get their events as usual.
    mouse(*toolbar->viewport(), QEvent::MouseMove, overToolbar + QPointF(10, 0));
    EXPECT_EQ(document.marks()[0].points.front(), QPointF(130, 0));
}

TEST_F(EditorWindowTest, CloseRequestsAskShouldClose) {
    int asked = 0;
    bool answer = false;
    window.shouldClose = [&] {
        ++asked;
        return answer;
    };
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    answer = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(asked, 2);
}

// What the answer below sees; globals, because the answer's own captures are what is at stake.
struct {
    std::weak_ptr<int> capture;
    EditorWindow* window = nullptr;
    bool captureAliveAfterClearing = false;
} answering;

TEST_F(EditorWindowTest, AnAnswerThatClearsShouldCloseKeepsItsCapturesWhileItRuns) {
    auto capture = std::make_shared<int>(1);
    answering = {capture, &window, false};
    // As the editor's tear-down does inside the close request.
    window.shouldClose = [capture = std::move(capture)] {
        answering.window->shouldClose = {};
        answering.captureAliveAfterClearing = !answering.capture.expired();
        return false;
    };
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(answering.captureAliveAfterClearing);
    EXPECT_TRUE(answering.capture.expired()) << "the copy goes once the answer is given";
    EXPECT_TRUE(window.close());
}

TEST_F(EditorWindowTest, TypedTextIsCommittedWhenTheFocusGoesToAnotherWidget) {
    QApplication::setActiveWindow(&window);
    canvas->tool = EditorTool::text;
    canvas->beginText(QPointF(40, 40), std::nullopt);
    ASSERT_TRUE(canvas->textView);
    canvas->textView->insertPlainText("typed");
    ASSERT_TRUE(canvas->textView->hasFocus());

    // A menu or another window taking the focus leaves the input open.
    for (const Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QCoreApplication::sendEvent(canvas->textView.data(), &out);
        EXPECT_TRUE(canvas->textView) << "reason " << reason;
    }
    toolbar->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(canvas->textView);
    ASSERT_EQ(document.marks().size(), 1u);
    EXPECT_EQ(document.marks()[0].text, "typed");
    EXPECT_TRUE(toolbar->hasFocus()) << "the commit leaves the focus where it went";
}

} // namespace
} // namespace pegwillow
