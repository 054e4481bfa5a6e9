#include "editor/EditorControls.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorWindow.h"
#include "editor/ImageEditorFixture.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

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
        QLayout* bar = editor->parameterStack->layout();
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
        for (const auto& button : editor->toolButtons)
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
    EXPECT_FALSE(editor->loading);
    EXPECT_EQ(editor->window->windowTitle(), "Edit Image");
    // 1440 × 876 visible: 1400 × 796, held to 1160 × 780.
    EXPECT_EQ(editor->window->size(), QSize(1160, 780));
    EXPECT_EQ(editor->window->minimumSize(), QSize(820, 520));
    EXPECT_TRUE(editor->window->isVisible());
    EXPECT_EQ(editor->status->text(), "Done creates a new image and copies it.");
    EXPECT_EQ(editor->document->source(), source);
    EXPECT_EQ(editor->window->movementCanvas, editor->canvas);
    ASSERT_EQ(editor->toolButtons.size(), 4u);
    EXPECT_EQ(checkedTool(), 0);
    EXPECT_EQ(editor->toolButtons[3]->text(), "Text");
    EXPECT_FALSE(editor->toolButtons[3]->icon().isNull()) << "the drawn T";
    EXPECT_FALSE(editor->sidebar->isVisible());
    EXPECT_FALSE(editor->undoButton->isEnabled());
    EXPECT_FALSE(editor->redoButton->isEnabled());
    EXPECT_FALSE(editor->copyTextButton->isEnabled());
    EXPECT_FALSE(editor->recognitionCancel->isVisible());
    const std::vector<Parameter> expected = {{"Thickness"},       {"Small", false}, {"Medium", true},
                                             {"Large", false},    {"Solid", false}, {"Solid"},
                                             {"Red", false, true}};
    EXPECT_EQ(parameters(), expected);
}

TEST_F(ImageEditorTest, TheParameterBarFollowsTheTool) {
    openEditor(writeImage("Shot.png"));
    const auto controlsBefore = editor->controls.size();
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
        EXPECT_EQ(int(editor->canvas->tool), c.tag);
        EXPECT_EQ(checkedTool(), c.tag);
        EXPECT_EQ(parameters(), c.expected);
    }
    // The rebuilt bar's buttons replace the old ones in the list of controls.
    EXPECT_EQ(editor->controls.size(), controlsBefore);

    editor->selectTool(7); // no such tool
    EXPECT_EQ(editor->canvas->tool, EditorTool::rectangle);
    EXPECT_EQ(checkedTool(), 0);
}

TEST_F(ImageEditorTest, SizeColourAndSolidChoices) {
    openEditor(writeImage("Shot.png"));
    editor->changeFill(true);
    EXPECT_TRUE(editor->canvas->filled);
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
    EXPECT_EQ(editor->canvas->size, 2);
    EXPECT_EQ(editor->canvas->textColor, QColor(255, 255, 255));
    const std::vector<Parameter> expected = {{"Font Size"}, {"Small"},       {"Medium"}, {"Large", true},
                                             {"Black"},     {"White", true}, {"Red"}};
    EXPECT_EQ(parameters(), expected);
}

TEST_F(ImageEditorTest, UndoAndRedoFollowTheDocument) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
    EXPECT_TRUE(editor->undoButton->isEnabled());
    EXPECT_FALSE(editor->redoButton->isEnabled());
    editor->window->history(false); // what Ctrl+Z calls
    EXPECT_TRUE(editor->document->marks().empty());
    EXPECT_FALSE(editor->undoButton->isEnabled());
    EXPECT_TRUE(editor->redoButton->isEnabled());
    editor->redo();
    EXPECT_EQ(editor->document->marks().size(), 1u);
    settle();
}

TEST_F(ImageEditorTest, WhileTypingTheHistoryIsTheTyping) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
    editor->selectTool(3);
    editor->canvas->beginText(QPointF(50, 200), std::nullopt);
    EditorInputTextView* view = editor->canvas->textView;
    ASSERT_TRUE(view);
    view->insertPlainText("hello");
    editor->updateHistory();
    EXPECT_TRUE(editor->undoButton->isEnabled());
    editor->history(false);
    EXPECT_EQ(view->toPlainText(), "");
    EXPECT_EQ(editor->document->marks().size(), 1u) << "the document's own history was left alone";
    EXPECT_TRUE(editor->redoButton->isEnabled());
    editor->history(true);
    EXPECT_EQ(view->toPlainText(), "hello");

    // Closing with only typed text still asks; the text is dropped, not committed.
    editor->document->undo();
    answers = {1};
    editor->cancel();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(editor->window);
    settle();
}

TEST_F(ImageEditorTest, PresentingTheOpenFileOnlyRaisesTheWindow) {
    const QString source = writeImage("Shot.png");
    openEditor(source);
    editor->document->append(rectangle());
    EditorWindow* window = editor->window;
    EditorDocument* document = editor->document.get();
    // The same file named through "." and ".." components.
    QDir(world.root()).mkdir("sub");
    editor->present(world.root() + "/sub/../././Shot.png");
    settle();
    EXPECT_EQ(editor->window, window);
    EXPECT_EQ(editor->document.get(), document);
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
    ASSERT_TRUE(editor->document);
    EXPECT_EQ(editor->document->source(), second);
    EXPECT_EQ(editor->document->image().size(), QSize(200, 100));

    editor->document->append(rectangle());
    QPointer<EditorWindow> window = editor->window;
    answers = {0}; // Keep Editing
    editor->present(first);
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Discard these edits?");
    EXPECT_EQ(alerts[0].buttons, QStringList({"Keep Editing", "Discard"}));
    EXPECT_EQ(editor->window, window);
    EXPECT_EQ(editor->document->source(), second);
    EXPECT_EQ(editor->document->marks().size(), 1u);

    answers = {1}; // Discard
    editor->present(first);
    settle();
    EXPECT_EQ(alerts.size(), 2u);
    ASSERT_TRUE(editor->document);
    EXPECT_EQ(editor->document->source(), first);
    EXPECT_TRUE(editor->document->marks().empty());
    EXPECT_TRUE(window == nullptr) << "the old window is gone";
}

TEST_F(ImageEditorTest, PresentingWhileLoadingOnlyRaises) {
    const QString first = writeImage("First.png");
    const QString second = writeImage("Second.png");
    {
        QueueLatch latch(editor->queue);
        editor->present(first);
        EXPECT_TRUE(editor->loading);
        editor->present(second);
    }
    settle();
    ASSERT_TRUE(editor->document);
    EXPECT_EQ(editor->document->source(), first);
    EXPECT_FALSE(editor->loading);
}

TEST_F(ImageEditorTest, AFileThatDoesNotLoadIsReportedAndOpensNothing) {
    const QString broken = QDir(world.root()).filePath("Broken.png");
    ASSERT_TRUE(ImageFixtures::writeBytes(broken, "not an image at all"));
    editor->present(broken);
    settle();
    EXPECT_FALSE(editor->window);
    EXPECT_FALSE(editor->loading);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "The saved copy could not be verified.");
    // The editor is idle again: the next present opens.
    openEditor(writeImage("Good.png"));
}

TEST_F(ImageEditorTest, DoneHangsTheNewFileAndCopiesItWithTheMarker) {
    const QString source = writeImage("Shot.png");
    const QByteArray original = ImageFixtures::readBytes(source);
    openEditor(source);
    editor->document->append(rectangle());
    settle();
    QPointer<EditorWindow> window = editor->window;
    editor->done();
    EXPECT_TRUE(editor->finishing);
    EXPECT_EQ(editor->status->text(), "Saving edited image…");
    EXPECT_FALSE(editor->canvas->isUserInteractionEnabledForEditor);
    for (const auto& control : editor->controls)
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
    // Silent end; the source is untouched; the watchers will take the file for the program's own.
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(editor->window);
    EXPECT_TRUE(window == nullptr);
    EXPECT_FALSE(editor->finishing);
    EXPECT_EQ(ImageFixtures::readBytes(source), original);
    EXPECT_TRUE(filter.pending.isEmpty());
    EXPECT_TRUE(filter.shouldIgnore(saved));
}

TEST_F(ImageEditorTest, DoneLeavesAClipboardAloneThatChangedMeanwhile) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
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
    EXPECT_FALSE(editor->window);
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
    EXPECT_FALSE(editor->window);
}

TEST_F(ImageEditorTest, ARefusedHangIsRetriedWithTheSameFile) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
    settle();
    hangs = false;
    editor->done();
    settle();
    ASSERT_EQ(finished.size(), 1);
    ASSERT_TRUE(editor->window);
    EXPECT_EQ(editor->status->text(), "Saved, but could not hang the image. Click Done to retry.");
    EXPECT_FALSE(editor->finishing);
    EXPECT_FALSE(editor->canvas->isUserInteractionEnabledForEditor);
    for (const auto& control : editor->controls) {
        if (control != editor->undoButton && control != editor->redoButton &&
            control != editor->copyTextButton) {
            EXPECT_TRUE(control->isEnabled()) << control->text().toStdString();
        }
    }
    EXPECT_EQ(pasteboard.writes, 0);

    // A later edit is not saved: the retry offers the file already written.
    editor->document->append(rectangle(QRectF(200, 150, 50, 50)));
    hangs = true;
    editor->done();
    settle();
    EXPECT_EQ(finished, QStringList({finished[0], finished[0]}));
    EXPECT_EQ(inboxFiles().size(), 1);
    EXPECT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].data("image/png"), ImageFixtures::readBytes(finished[0]));
    EXPECT_FALSE(editor->window);
}

TEST_F(ImageEditorTest, AFailedSaveResumesEditing) {
    // A file where the inbox folder should be: the folder cannot be made.
    QDir().mkpath(QFileInfo(world.inbox()).path());
    ASSERT_TRUE(ImageFixtures::writeBytes(world.inbox(), "in the way"));
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
    settle();
    editor->done();
    settle();
    ASSERT_TRUE(editor->window);
    EXPECT_FALSE(editor->finishing);
    EXPECT_TRUE(editor->canvas->isUserInteractionEnabledForEditor);
    EXPECT_NE(editor->status->text(), "Saving edited image…");
    EXPECT_FALSE(editor->status->text().isEmpty());
    EXPECT_TRUE(editor->undoButton->isEnabled());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(filter.pending.isEmpty());
    EXPECT_TRUE(filter.saved.isEmpty());
    // Editing goes on: the next change is previewed again.
    editor->document->append(rectangle(QRectF(200, 150, 50, 50)));
    EXPECT_TRUE(editor->previewRunning);
    settle();
}

TEST_F(ImageEditorTest, ASaveThatEndsAfterTearDownIsDroppedButTheFilterLearnsOfIt) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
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
        editor->document->append(rectangle());
        EXPECT_TRUE(editor->previewRunning);
        for (int i = 0; i < 5; ++i)
            editor->requestPreview();
        editor->document->append(rectangle(QRectF(200, 150, 50, 50)));
        EXPECT_TRUE(editor->previewWanted);
    }
    editor->queue.drain();
    {
        // The second render waits behind this one, so the first completion can be looked at alone.
        QueueLatch second(editor->queue);
        clock.runPending();
        EXPECT_FALSE(editor->canvas->preview) << "a render older than the last request is not shown";
        EXPECT_TRUE(editor->previewRunning);
        EXPECT_FALSE(editor->previewWanted);
    }
    settle();
    EXPECT_FALSE(editor->previewRunning);
    EXPECT_FALSE(editor->previewWanted);
    ASSERT_TRUE(editor->canvas->preview);
    const auto latest = EditorRenderer::render(editor->document->snapshot());
    EXPECT_EQ(*editor->canvas->preview, std::get<QImage>(latest));
}

TEST_F(ImageEditorTest, ADragKeepsUsingItsPreviews) {
    openEditor(writeImage("Shot.png"));
    {
        QueueLatch latch(editor->queue);
        editor->document->append(rectangle());
        editor->requestPreview(); // newer, but of the same revision
        editor->canvas->drag =
            EditorCanvas::Drag{0, editor->document->marks()[0], std::nullopt, QPointF(30, 30)};
    }
    editor->queue.drain();
    {
        QueueLatch second(editor->queue);
        clock.runPending();
        EXPECT_TRUE(editor->canvas->preview) << "the drag's frame is shown at once";
    }
    editor->canvas->drag.reset();
    settle();
}

TEST_F(ImageEditorTest, LateResultsOfAClosedWindowAreDropped) {
    openEditor(writeImage("First.png"));
    const QString second = writeImage("Second.png");
    {
        QueueLatch latch(editor->queue);
        editor->document->append(rectangle());
        EXPECT_TRUE(editor->previewRunning);
        answers = {1};
        editor->cancel();
        EXPECT_FALSE(editor->window);
        EXPECT_FALSE(editor->previewRunning);
        editor->present(second);
    }
    settle();
    ASSERT_TRUE(editor->canvas);
    EXPECT_EQ(editor->document->source(), second);
    EXPECT_FALSE(editor->canvas->preview) << "the old window's render reached the new one";
    EXPECT_FALSE(editor->previewRunning);
}

TEST_F(ImageEditorTest, ClosingAsksOnlyWhenThereIsSomethingToLose) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
    settle();
    answers = {0}; // Keep Editing
    EXPECT_FALSE(editor->window->close());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(editor->window);
    EXPECT_EQ(editor->document->marks().size(), 1u);
    EXPECT_TRUE(editor->canvas->isUserInteractionEnabledForEditor);

    answers = {1}; // Discard
    editor->cancel();
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_FALSE(editor->window);
    EXPECT_FALSE(editor->document);
    settle();

    openEditor(writeImage("Other.png"));
    editor->cancel(); // nothing drawn: no question
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_FALSE(editor->window);
}

TEST_F(ImageEditorTest, TheWindowCannotBeClosedWhileSaving) {
    openEditor(writeImage("Shot.png"));
    editor->document->append(rectangle());
    settle();
    {
        QueueLatch latch(editor->queue);
        editor->done();
        EXPECT_FALSE(editor->window->close());
        editor->present(writeImage("Other.png")); // only raises
        editor->history(false);                   // held off
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(editor->window);
        EXPECT_EQ(editor->document->marks().size(), 1u);
    }
    settle();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(editor->window);
}

TEST_F(ImageEditorTest, AWindowWhoseTitleIsOnNoScreenIsCentredAgain) {
    openEditor(writeImage("Shot.png"));
    const QPointF centre = Screens::toQt(screens.screens[0].visibleFrame).center();
    const QPoint moved = editor->window->pos() + QPoint(100, 20);
    editor->window->move(moved);
    editor->screensChanged();
    EXPECT_EQ(editor->window->pos(), moved) << "a visible title strip stays put";
    editor->window->move(5000, 4000);
    editor->screensChanged();
    const QPointF now = QRectF(editor->window->frameGeometry()).center();
    EXPECT_NEAR(now.x(), centre.x(), 1);
    EXPECT_NEAR(now.y(), centre.y(), 1);
}

} // namespace
