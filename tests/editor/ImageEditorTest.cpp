#include "editor/EditorCanvas.h"
#include "editor/EditorControls.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorWindow.h"
#include "editor/ImageEditorFixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>

#include <cstdlib>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class ImageEditorTest : public ImageEditorFixture {
protected:
    // The parameter bar left to right: labels by their text, buttons by their accessible name or title, with
    // their state.
    struct Parameter {
        QString name;
        bool checked = false;
        bool enabled = true;
        bool operator==(const Parameter&) const = default;
    };
    std::vector<Parameter> parameters() const {
        std::vector<Parameter> out;
        QLayout* bar = editor->current().parameterStack->layout();
        for (int i = 0; i < bar->count(); ++i) {
            QWidget* widget = bar->itemAt(i)->widget();
            if (auto* label = qobject_cast<QLabel*>(widget))
                out.push_back({label->text(), false, true});
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                out.push_back({button->accessibleName().isEmpty() ? button->text() : button->accessibleName(),
                               button->isChecked(), button->isEnabled()});
        }
        return out;
    }
    int checkedTool() const {
        int found = -1;
        for (const auto& button : editor->current().toolButtons)
            if (button->isChecked()) {
                EXPECT_EQ(found, -1) << "more than one tool is on";
                found = static_cast<EditorToolbarButton*>(button.data())->tag;
            }
        return found;
    }
};

TEST_F(ImageEditorTest, OpensTheWindowLaidOutForTheRectangleTool) {
    const QString source = writeImage("Shot.png");
    openEditor(source);
    EXPECT_FALSE(editor->current().loading);
    EXPECT_EQ(editor->current().window->windowTitle(), "Edit Image");
    // 1440 × 876 visible: 1400 × 796, held to 1160 × 780.
    EXPECT_EQ(editor->current().window->size(), QSize(1160, 780));
    EXPECT_EQ(editor->current().window->minimumSize(), QSize(820, 520));
    EXPECT_TRUE(editor->current().window->isVisible());
    EXPECT_EQ(editor->current().status->text(), "Done creates a new image and copies it.");
    EXPECT_EQ(editor->current().document->source(), source);
    EXPECT_EQ(editor->current().window->movementCanvas, editor->current().canvas);
    ASSERT_EQ(editor->current().toolButtons.size(), 4u);
    EXPECT_EQ(checkedTool(), 0);
    EXPECT_EQ(editor->current().toolButtons[3]->text(), "Text");
    EXPECT_FALSE(editor->current().toolButtons[3]->icon().isNull()) << "the drawn T";
    EXPECT_FALSE(editor->current().sidebar->isVisible());
    EXPECT_FALSE(editor->current().undoButton->isEnabled());
    EXPECT_FALSE(editor->current().redoButton->isEnabled());
    EXPECT_FALSE(editor->current().copyTextButton->isEnabled());
    EXPECT_FALSE(editor->current().recognitionCancel->isVisible());
    const std::vector<Parameter> expected = {{"Thickness"},       {"Small", false}, {"Medium", true},
                                             {"Large", false},    {"Solid", false}, {"Solid"},
                                             {"Red", false, true}};
    EXPECT_EQ(parameters(), expected);
}

TEST_F(ImageEditorTest, TheParameterBarFollowsTheTool) {
    openEditor(writeImage("Shot.png"));
    const auto controlsBefore = editor->current().controls.size();
    const struct {
        int tag;
        std::vector<Parameter> expected;
    } cases[] = {
        {1, {{"Thickness"}, {"Small"}, {"Medium", true}, {"Large"}, {"Red"}}},
        {2, {{"Brush Size"}, {"Small"}, {"Medium", true}, {"Large"}}},
        {3, {{"Font Size"}, {"Small"}, {"Medium", true}, {"Large"}, {"Black"}, {"White"}, {"Red", true}}},
        {0, {{"Thickness"}, {"Small"}, {"Medium", true}, {"Large"}, {"Solid"}, {"Solid"}, {"Red"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        editor->selectTool(c.tag);
        EXPECT_EQ(int(editor->current().canvas->tool), c.tag);
        EXPECT_EQ(checkedTool(), c.tag);
        EXPECT_EQ(parameters(), c.expected);
    }
    // The rebuilt bar's buttons replace the old ones in the list of controls.
    EXPECT_EQ(editor->current().controls.size(), controlsBefore);

    editor->selectTool(7); // no such tool
    EXPECT_EQ(editor->current().canvas->tool, EditorTool::rectangle);
    EXPECT_EQ(checkedTool(), 0);
}

TEST_F(ImageEditorTest, SizeColourAndSolidChoices) {
    openEditor(writeImage("Shot.png"));
    editor->changeFill(true);
    EXPECT_TRUE(editor->current().canvas->filled);
    for (const Parameter& p : parameters()) {
        if (p.name == "Small" || p.name == "Medium" || p.name == "Large") {
            EXPECT_FALSE(p.enabled) << p.name.toStdString() << " with Solid on";
        }
    }
    // The arrow ignores Solid: its sizes are offered.
    editor->selectTool(1);
    for (const Parameter& p : parameters())
        EXPECT_TRUE(p.enabled) << p.name.toStdString();

    editor->selectTool(3);
    editor->changeSizeButton(2);
    editor->changeColor(1);
    EXPECT_EQ(editor->current().canvas->size, 2);
    EXPECT_EQ(editor->current().canvas->textColor, QColor(255, 255, 255));
    const std::vector<Parameter> expected = {{"Font Size"}, {"Small"},       {"Medium"}, {"Large", true},
                                             {"Black"},     {"White", true}, {"Red"}};
    EXPECT_EQ(parameters(), expected);
}

TEST_F(ImageEditorTest, UndoAndRedoFollowTheDocument) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    EXPECT_TRUE(editor->current().undoButton->isEnabled());
    EXPECT_FALSE(editor->current().redoButton->isEnabled());
    editor->current().window->history(false); // what Ctrl+Z calls
    EXPECT_TRUE(editor->current().document->marks().empty());
    EXPECT_FALSE(editor->current().undoButton->isEnabled());
    EXPECT_TRUE(editor->current().redoButton->isEnabled());
    editor->redo();
    EXPECT_EQ(editor->current().document->marks().size(), 1u);
    settle();
}

TEST_F(ImageEditorTest, WhileTypingTheHistoryIsTheTyping) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    editor->selectTool(3);
    editor->current().canvas->beginText(QPointF(50, 200), std::nullopt);
    EditorInputTextView* view = editor->current().canvas->textView;
    ASSERT_TRUE(view);
    view->insertPlainText("hello");
    editor->updateHistory();
    EXPECT_TRUE(editor->current().undoButton->isEnabled());
    editor->history(false);
    EXPECT_EQ(view->toPlainText(), "");
    EXPECT_EQ(editor->current().document->marks().size(), 1u) << "the document's own history was left alone";
    EXPECT_TRUE(editor->current().redoButton->isEnabled());
    editor->history(true);
    EXPECT_EQ(view->toPlainText(), "hello");

    // Closing with only typed text still asks; the text is dropped, not committed.
    editor->current().document->undo();
    answers = {1};
    editor->cancel();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(editor->current().window);
    settle();
}

TEST_F(ImageEditorTest, PresentingTheOpenFileOnlyRaisesTheWindow) {
    const QString source = writeImage("Shot.png");
    openEditor(source);
    editor->current().document->append(rectangle());
    EditorWindow* window = editor->current().window;
    EditorDocument* document = editor->current().document.get();
    // The same file named through "." and ".." components.
    QDir(world.root()).mkdir("sub");
    editor->present(world.root() + "/sub/../././Shot.png");
    settle();
    EXPECT_EQ(editor->current().window, window);
    EXPECT_EQ(editor->current().document.get(), document);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ImageEditorTest, PresentingAnotherFileSwitchesOrAsksFirst) {
    const QString first = writeImage("First.png");
    const QString second = writeImage("Second.png", QSize(200, 100));
    openEditor(first);
    // No marks: switches without a word.
    editor->present(second);
    settle();
    EXPECT_TRUE(alerts.empty());
    ASSERT_TRUE(editor->current().document);
    EXPECT_EQ(editor->current().document->source(), second);
    EXPECT_EQ(editor->current().document->image().size(), QSize(200, 100));

    editor->current().document->append(rectangle());
    QPointer<EditorWindow> window = editor->current().window;
    answers = {0}; // Keep Editing
    editor->present(first);
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Discard these edits?");
    EXPECT_EQ(alerts[0].buttons, QStringList({"Keep Editing", "Discard"}));
    EXPECT_EQ(editor->current().window, window);
    EXPECT_EQ(editor->current().document->source(), second);
    EXPECT_EQ(editor->current().document->marks().size(), 1u);

    answers = {1}; // Discard
    editor->present(first);
    settle();
    EXPECT_EQ(alerts.size(), 2u);
    ASSERT_TRUE(editor->current().document);
    EXPECT_EQ(editor->current().document->source(), first);
    EXPECT_TRUE(editor->current().document->marks().empty());
    EXPECT_TRUE(window == nullptr) << "the old window is gone";
}

TEST_F(ImageEditorTest, PresentingWhileLoadingOnlyRaises) {
    const QString first = writeImage("First.png");
    const QString second = writeImage("Second.png");
    {
        QueueLatch latch(editor->queue);
        editor->present(first);
        EXPECT_TRUE(editor->current().loading);
        editor->present(second);
    }
    settle();
    ASSERT_TRUE(editor->current().document);
    EXPECT_EQ(editor->current().document->source(), first);
    EXPECT_FALSE(editor->current().loading);
}

TEST_F(ImageEditorTest, AFileThatDoesNotLoadIsReportedAndOpensNothing) {
    const QString broken = QDir(world.root()).filePath("Broken.png");
    ASSERT_TRUE(ImageFixtures::writeBytes(broken, "not an image at all"));
    editor->present(broken);
    settle();
    EXPECT_FALSE(editor->current().window);
    EXPECT_FALSE(editor->current().loading);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "The saved copy could not be verified.");
    // The editor is idle again: the next present opens.
    openEditor(writeImage("Good.png"));
}

TEST_F(ImageEditorTest, DoneHangsTheNewFileAndCopiesItWithTheMarker) {
    const QString source = writeImage("Shot.png");
    const QByteArray original = ImageFixtures::readBytes(source);
    openEditor(source);
    editor->current().document->append(rectangle());
    settle();
    QPointer<EditorWindow> window = editor->current().window;
    editor->done();
    EXPECT_TRUE(editor->current().finishing);
    EXPECT_EQ(editor->current().status->text(), "Saving edited image…");
    EXPECT_FALSE(editor->current().canvas->isUserInteractionEnabledForEditor);
    for (const auto& control : editor->current().controls)
        EXPECT_FALSE(control->isEnabled()) << control->text().toStdString();
    settle();

    const QStringList files = inboxFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith("Shot-编辑-")) << files[0].toStdString();
    const QString saved = QDir(world.inbox()).filePath(files[0]);
    EXPECT_EQ(finished, QStringList{saved});
    // The pasteboard holds exactly the saved PNG and the marker.
    ASSERT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].types(), QStringList({"image/png", "app.pegwillow.editor-result"}));
    EXPECT_EQ(pasteboard.items[0].data("image/png"), ImageFixtures::readBytes(saved));
    EXPECT_EQ(pasteboard.items[0].data("app.pegwillow.editor-result"), QByteArray("1"));
    // The mark is in the saved image.
    const QImage result(saved);
    EXPECT_EQ(result.size(), QSize(400, 300));
    EXPECT_EQ(QColor(result.pixel(20, 50)), EditorRenderer::shapeColor);
    // The card's picture comes with it, made from the render at the card's size (medium: long side 320).
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_TRUE(cards[0]);
    EXPECT_EQ(cards[0]->size(), QSize(320, 240));
    const QColor middle = cards[0]->pixelColor(160, 120), expected = result.pixelColor(200, 150);
    EXPECT_LE(std::abs(middle.red() - expected.red()) + std::abs(middle.green() - expected.green()) +
                  std::abs(middle.blue() - expected.blue()),
              12);
    // Silent end; the source is untouched; the watchers will take the file for the program's own.
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(editor->current().window);
    EXPECT_TRUE(window == nullptr);
    EXPECT_FALSE(editor->current().finishing);
    EXPECT_EQ(ImageFixtures::readBytes(source), original);
    EXPECT_TRUE(filter.pending.isEmpty());
    EXPECT_TRUE(filter.shouldIgnore(saved));
}

TEST_F(ImageEditorTest, DoneLeavesAClipboardAloneThatChangedMeanwhile) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    settle();
    PasteboardItem other;
    other.setString(Pasteboard::string, "copied elsewhere");
    {
        QueueLatch latch(editor->queue);
        editor->done();
        pasteboard.writeByOther({other});
    }
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Image saved. Clipboard changed; automatic copy skipped.");
    ASSERT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].data(Pasteboard::string), QByteArray("copied elsewhere"));
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(editor->current().window);
}

TEST_F(ImageEditorTest, DoneReportsARefusedCopy) {
    openEditor(writeImage("Shot.png"));
    pasteboard.refuseWrites = true;
    editor->done();
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Image saved, but copying failed.");
    EXPECT_EQ(pasteboard.writes, 1);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(inboxFiles().size(), 1);
    EXPECT_FALSE(editor->current().window);
}

TEST_F(ImageEditorTest, ARefusedHangIsRetriedWithTheSameFile) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    settle();
    hangs = false;
    editor->done();
    settle();
    ASSERT_EQ(finished.size(), 1);
    ASSERT_TRUE(editor->current().window);
    EXPECT_EQ(editor->current().status->text(), "Saved, but could not hang the image. Click Done to retry.");
    EXPECT_FALSE(editor->current().finishing);
    EXPECT_FALSE(editor->current().canvas->isUserInteractionEnabledForEditor);
    for (const auto& control : editor->current().controls) {
        if (control != editor->current().undoButton && control != editor->current().redoButton &&
            control != editor->current().copyTextButton) {
            EXPECT_TRUE(control->isEnabled()) << control->text().toStdString();
        }
    }
    EXPECT_EQ(pasteboard.writes, 0);

    // A later edit is not saved: the retry offers the file already written.
    editor->current().document->append(rectangle(QRectF(200, 150, 50, 50)));
    hangs = true;
    editor->done();
    settle();
    EXPECT_EQ(finished, QStringList({finished[0], finished[0]}));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1], cards[0]);
    EXPECT_EQ(inboxFiles().size(), 1);
    EXPECT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].data("image/png"), ImageFixtures::readBytes(finished[0]));
    EXPECT_FALSE(editor->current().window);
}

TEST_F(ImageEditorTest, AFailedSaveResumesEditing) {
    // A file where the inbox folder should be: the folder cannot be made.
    QDir().mkpath(QFileInfo(world.inbox()).path());
    ASSERT_TRUE(ImageFixtures::writeBytes(world.inbox(), "in the way"));
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    settle();
    editor->done();
    settle();
    ASSERT_TRUE(editor->current().window);
    EXPECT_FALSE(editor->current().finishing);
    EXPECT_TRUE(editor->current().canvas->isUserInteractionEnabledForEditor);
    EXPECT_NE(editor->current().status->text(), "Saving edited image…");
    EXPECT_FALSE(editor->current().status->text().isEmpty());
    EXPECT_TRUE(editor->current().undoButton->isEnabled());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(filter.pending.isEmpty());
    EXPECT_TRUE(filter.saved.isEmpty());
    // Editing goes on: the next change is previewed again.
    editor->current().document->append(rectangle(QRectF(200, 150, 50, 50)));
    EXPECT_TRUE(editor->current().previewRunning);
    settle();
}

TEST_F(ImageEditorTest, ASaveThatEndsAfterTearDownIsDroppedButTheFilterLearnsOfIt) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    settle();
    {
        QueueLatch latch(editor->queue);
        editor->done();
        EXPECT_EQ(filter.pending.size(), 1);
        editor->tearDown();
    }
    settle();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_TRUE(alerts.empty());
    // Reports of the written file are no longer held back for a hand-over that will never come.
    EXPECT_TRUE(filter.pending.isEmpty());
    ASSERT_EQ(inboxFiles().size(), 1);
    EXPECT_TRUE(filter.shouldIgnore(QDir(world.inbox()).filePath(inboxFiles()[0])));
}

TEST_F(ImageEditorTest, PreviewRequestsWhileOneRendersCauseExactlyOneMoreRender) {
    openEditor(writeImage("Shot.png"));
    {
        QueueLatch first(editor->queue);
        editor->current().document->append(rectangle());
        EXPECT_TRUE(editor->current().previewRunning);
        for (int i = 0; i < 5; ++i)
            editor->requestPreview();
        editor->current().document->append(rectangle(QRectF(200, 150, 50, 50)));
        EXPECT_TRUE(editor->current().previewWanted);
    }
    editor->queue.drain();
    {
        // The second render waits behind this one, so the first completion can be looked at alone.
        QueueLatch second(editor->queue);
        clock.runPending();
        EXPECT_FALSE(editor->current().canvas->preview)
            << "a render older than the last request is not shown";
        EXPECT_TRUE(editor->current().previewRunning);
        EXPECT_FALSE(editor->current().previewWanted);
    }
    settle();
    EXPECT_FALSE(editor->current().previewRunning);
    EXPECT_FALSE(editor->current().previewWanted);
    ASSERT_TRUE(editor->current().canvas->preview);
    const auto latest = EditorRenderer::render(editor->current().document->snapshot());
    EXPECT_EQ(*editor->current().canvas->preview, std::get<QImage>(latest));
}

TEST_F(ImageEditorTest, ADragKeepsUsingItsPreviews) {
    openEditor(writeImage("Shot.png"));
    {
        QueueLatch latch(editor->queue);
        editor->current().document->append(rectangle());
        editor->requestPreview(); // newer, but of the same revision
        editor->current().canvas->drag =
            EditorCanvas::Drag{0, editor->current().document->marks()[0], std::nullopt, QPointF(30, 30)};
    }
    editor->queue.drain();
    {
        QueueLatch second(editor->queue);
        clock.runPending();
        EXPECT_TRUE(editor->current().canvas->preview) << "the drag's frame is shown at once";
    }
    editor->current().canvas->drag.reset();
    settle();
}

TEST_F(ImageEditorTest, LateResultsOfAClosedWindowAreDropped) {
    openEditor(writeImage("First.png"));
    const QString second = writeImage("Second.png");
    {
        QueueLatch latch(editor->queue);
        editor->current().document->append(rectangle());
        EXPECT_TRUE(editor->current().previewRunning);
        answers = {1};
        editor->cancel();
        EXPECT_FALSE(editor->current().window);
        EXPECT_FALSE(editor->current().previewRunning);
        editor->present(second);
    }
    settle();
    ASSERT_TRUE(editor->current().canvas);
    EXPECT_EQ(editor->current().document->source(), second);
    EXPECT_FALSE(editor->current().canvas->preview) << "the old window's render reached the new one";
    EXPECT_FALSE(editor->current().previewRunning);
}

TEST_F(ImageEditorTest, ClosingAsksOnlyWhenThereIsSomethingToLose) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    settle();
    answers = {0}; // Keep Editing
    EXPECT_FALSE(editor->current().window->close());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(editor->current().window);
    EXPECT_EQ(editor->current().document->marks().size(), 1u);
    EXPECT_TRUE(editor->current().canvas->isUserInteractionEnabledForEditor);

    answers = {1}; // Discard
    editor->cancel();
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_FALSE(editor->current().window);
    EXPECT_FALSE(editor->current().document);
    settle();

    openEditor(writeImage("Other.png"));
    editor->cancel(); // nothing drawn: no question
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_FALSE(editor->current().window);
}

TEST_F(ImageEditorTest, TheWindowCannotBeClosedWhileSaving) {
    openEditor(writeImage("Shot.png"));
    editor->current().document->append(rectangle());
    settle();
    {
        QueueLatch latch(editor->queue);
        editor->done();
        EXPECT_FALSE(editor->current().window->close());
        editor->present(writeImage("Other.png")); // only raises
        editor->history(false);                   // held off
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(editor->current().window);
        EXPECT_EQ(editor->current().document->marks().size(), 1u);
    }
    settle();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(editor->current().window);
}

TEST_F(ImageEditorTest, TheRegionPromptGoesWhenRegionModeEndsWithoutARegion) {
    openEditor(writeImage("Shot.png"));
    const QString hint = editor->current().status->text();
    ASSERT_EQ(hint, "Done creates a new image and copies it.");
    const std::function<void()> endings[] = {
        // A click, or a drag too small to be a region.
        [&] {
            EditorCanvas& canvas = *editor->current().canvas;
            const QPointF at = canvas.mapped(QPointF(100, 100));
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, at, canvas.mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
                QCoreApplication::sendEvent(&canvas, &event);
            }
        },
        // Another tool.
        [&] { editor->selectTool(1); },
    };
    for (const auto& end : endings) {
        editor->region();
        ASSERT_EQ(editor->current().status->text(), "Drag to select text region.");
        end();
        EXPECT_FALSE(editor->current().canvas->regionMode);
        EXPECT_EQ(editor->current().status->text(), hint);
    }
}

TEST_F(ImageEditorTest, ClickingIntoTheRecognisedTextCommitsTheTypedText) {
    openEditor(writeImage("Shot.png"));
    QApplication::setActiveWindow(editor->current().window);
    editor->selectTool(3);
    editor->current().canvas->beginText(QPointF(50, 200), std::nullopt);
    ASSERT_TRUE(editor->current().canvas->textView);
    editor->current().canvas->textView->insertPlainText("hello");
    ASSERT_TRUE(editor->current().canvas->textView->hasFocus());
    editor->current().sidebar->show();
    editor->current().resultText->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(editor->current().canvas->textView);
    ASSERT_EQ(editor->current().document->marks().size(), 1u);
    EXPECT_EQ(editor->current().document->marks()[0].text, "hello");
    EXPECT_TRUE(editor->current().resultText->hasFocus());
}

TEST_F(ImageEditorTest, AWindowWhoseTitleIsOnNoScreenIsCentredAgain) {
    openEditor(writeImage("Shot.png"));
    const QPointF centre = Screens::toQt(screens.screens[0].visibleFrame).center();
    const QPoint moved = editor->current().window->pos() + QPoint(100, 20);
    editor->current().window->move(moved);
    editor->screensChanged();
    EXPECT_EQ(editor->current().window->pos(), moved) << "a visible title strip stays put";
    editor->current().window->move(5000, 4000);
    editor->screensChanged();
    const QPointF now = QRectF(editor->current().window->frameGeometry()).center();
    EXPECT_NEAR(now.x(), centre.x(), 1);
    EXPECT_NEAR(now.y(), centre.y(), 1);
}

} // namespace
