#include "editor/EditorRecognizedTextView.h"
#include "editor/ImageEditorFixture.h"
#include "recognition/EditorTextRecognition.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTextCursor>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// Recognition with the real engine on a page of text the test draws: each line 40 px high, 80 px apart.
class ImageEditorRecognitionTest : public ImageEditorFixture {
protected:
    void SetUp() override {
        ImageEditorFixture::SetUp();
        if (!EditorTextRecognition::installedLanguages(EditorTextRecognition::dataPath()).contains("eng"))
            FAIL() << "text recognition needs: apt-get install tesseract-ocr-eng";
    }

    static inline const QStringList lines = {"Quarterly report ready", "Meeting moved to Friday"};

    QString writePage() {
        QImage page(900, 240, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        QFont font("DejaVu Sans");
        font.setPixelSize(32);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QRect(40, 40 + i * 80, 820, 40), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        painter.end();
        return writeImage("Page.png", page);
    }

    QString shown() const { return editor->current().resultText->toPlainText(); }
    QString statusText() const { return editor->current().status->text(); }
};

TEST_F(ImageEditorRecognitionTest, ExtractReadsTheWholeImageIntoTheSidebar) {
    openEditor(writePage());
    editor->extract();
    EXPECT_TRUE(editor->current().sidebar->isVisible());
    EXPECT_TRUE(editor->current().ocrRunning);
    EXPECT_TRUE(editor->current().recognitionCancel->isVisible());
    EXPECT_EQ(statusText(), "Recognizing text…");
    settle();
    EXPECT_FALSE(editor->current().ocrRunning);
    EXPECT_FALSE(editor->current().recognitionCancel->isVisible());
    EXPECT_EQ(shown(), lines.join('\n'));
    EXPECT_TRUE(editor->current().copyTextButton->isEnabled());
    EXPECT_EQ(statusText(), "Select text to copy, or copy all.");

    editor->copyAll();
    ASSERT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].types(), QStringList{"text/plain"});
    EXPECT_EQ(pasteboard.items[0].data("text/plain"), lines.join('\n').toUtf8());
}

TEST_F(ImageEditorRecognitionTest, ARegionReadsOnlyWhatItCovers) {
    openEditor(writePage());
    editor->region();
    EXPECT_TRUE(editor->current().canvas->regionMode);
    EXPECT_EQ(statusText(), "Drag to select text region.");
    // What the canvas reports on the release of the region drag.
    editor->current().canvas->onRegion(QRectF(20, 110, 860, 60));
    EXPECT_TRUE(editor->current().sidebar->isVisible());
    settle();
    EXPECT_EQ(shown(), lines[1]);
}

// The engines stay loaded while recognitions follow each other and are freed once none has run for a
// while; a recognition in between starts the wait again.
TEST_F(ImageEditorRecognitionTest, IdleEnginesAreFreed) {
    openEditor(writePage());
    editor->whole();
    settle();
    ASSERT_EQ(shown(), lines.join('\n'));
    EXPECT_TRUE(EditorTextRecognition::engineLoaded());

    clock.advance(ImageEditor::engineIdleRelease - 1);
    editor->current().canvas->onRegion(QRectF(20, 110, 860, 60));
    settle();
    EXPECT_EQ(shown(), lines[1]);
    clock.advance(2); // past the first recognition's wait, within the second's
    settle();
    EXPECT_TRUE(EditorTextRecognition::engineLoaded());

    clock.advance(ImageEditor::engineIdleRelease);
    settle();
    EXPECT_FALSE(EditorTextRecognition::engineLoaded());

    // Loaded again by the next one.
    editor->whole();
    settle();
    EXPECT_EQ(shown(), lines.join('\n'));
    EXPECT_TRUE(EditorTextRecognition::engineLoaded());
}

TEST_F(ImageEditorRecognitionTest, AnImageWithoutTextSaysSo) {
    openEditor(writeImage("Blank.png", ImageFixtures::quadrants(QSize(400, 300), Qt::white, Qt::white,
                                                                Qt::lightGray, Qt::lightGray)));
    editor->whole();
    settle();
    EXPECT_EQ(shown(), "");
    EXPECT_FALSE(editor->current().copyTextButton->isEnabled());
    EXPECT_EQ(statusText(), "No text recognized.");
    editor->copyAll();
    EXPECT_EQ(pasteboard.writes, 0);
}

TEST_F(ImageEditorRecognitionTest, ACancelledResultIsDroppedAndHoldsOffANewStart) {
    openEditor(writePage());
    {
        QueueLatch latch(editor->queue);
        editor->extract();
        editor->cancelRecognition();
        EXPECT_EQ(statusText(), "Recognition cancelled.");
        EXPECT_FALSE(editor->current().recognitionCancel->isVisible());
        EXPECT_TRUE(editor->current().ocrRunning) << "the job runs on";
        editor->whole(); // ignored until the cancelled job has finished
        EXPECT_EQ(statusText(), "Recognition cancelled.");
    }
    settle();
    EXPECT_FALSE(editor->current().ocrRunning);
    EXPECT_EQ(shown(), "");
    EXPECT_FALSE(editor->current().copyTextButton->isEnabled());
    EXPECT_EQ(statusText(), "Recognition cancelled.");
}

TEST_F(ImageEditorRecognitionTest, AnEditDuringRecognitionDropsTheResultAndItsPreviewFollows) {
    openEditor(writePage());
    {
        QueueLatch latch(editor->queue);
        editor->extract();
        editor->current().document->append(rectangle(QRectF(600, 200, 50, 30)));
        // Previews wait while recognition runs.
        EXPECT_FALSE(editor->current().previewRunning);
        EXPECT_TRUE(editor->current().previewWanted);
    }
    settle();
    EXPECT_FALSE(editor->current().recognitionCancel->isVisible());
    EXPECT_EQ(shown(), "");
    EXPECT_FALSE(editor->current().copyTextButton->isEnabled());
    EXPECT_TRUE(editor->current().canvas->preview) << "the held-back preview ran after the recognition";
}

TEST_F(ImageEditorRecognitionTest, TextUnderAMosaicIsNotRead) {
    openEditor(writePage());
    EditorMark mosaic;
    mosaic.tool = EditorTool::mosaic;
    mosaic.size = 2;
    for (double x = 30; x <= 870; x += 10)
        for (const double y : {38.0, 60.0, 82.0})
            mosaic.points.push_back(QPointF(x, y));
    editor->current().document->append(mosaic);
    settle();
    editor->whole();
    settle();
    EXPECT_EQ(shown(), lines[1]);
}

TEST_F(ImageEditorRecognitionTest, TheTextViewCopiesItsSelection) {
    EditorRecognizedTextView view;
    view.setPlainText("first line\nsecond line");
    EXPECT_TRUE(view.isReadOnly());
    std::unique_ptr<QMenu> menu(view.menu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy");
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "nothing selected";
    view.copy();
    EXPECT_EQ(pasteboard.writes, 0);

    QTextCursor cursor = view.textCursor();
    cursor.setPosition(6);
    cursor.setPosition(17, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    menu.reset(view.menu());
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    ASSERT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].data("text/plain"), QByteArray("line\nsecond"));

    // Ctrl+C, Caps Lock or not.
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "C");
    QCoreApplication::sendEvent(&view, &press);
    EXPECT_EQ(pasteboard.items[0].data("text/plain"), QByteArray("first"));
    EXPECT_EQ(pasteboard.writes, 2);
}

} // namespace
