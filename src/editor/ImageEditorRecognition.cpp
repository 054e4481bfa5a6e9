// Reading the text in the edited image: the sidebar's actions and when a result may still be shown.
#include "editor/ImageEditor.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorTextRecognition.h"
#include "platform/Pasteboard.h"
#include "platform/Time.h"

#include <QLabel>
#include <QPushButton>

namespace pegwillow {

void ImageEditor::extract() {
    if (sidebar)
        sidebar->show();
    recognize(std::nullopt);
}

void ImageEditor::whole() {
    recognize(std::nullopt);
}

void ImageEditor::region() {
    if (finishing || !canvas || !canvas->commitText())
        return;
    ocrToken = QUuid::createUuid();
    canvas->cancelInteraction();
    canvas->regionMode = true;
    setStatus(tr("Drag to select text region."));
}

void ImageEditor::cancelRecognition() {
    // The job itself runs on; its result finds the token renewed.
    ocrToken = QUuid::createUuid();
    if (resultText)
        resultText->clear();
    if (copyTextButton)
        copyTextButton->setEnabled(false);
    if (recognitionCancel)
        recognitionCancel->hide();
    setStatus(tr("Recognition cancelled."));
}

void ImageEditor::copyAll() {
    if (!resultText)
        return;
    const QString text = resultText->toPlainText();
    if (text.isEmpty())
        return;
    PasteboardItem item;
    if (item.setString(Pasteboard::string, text))
        Pasteboard::shared().write(item);
}

void ImageEditor::recognize(std::optional<QRectF> region) {
    if (finishing || ocrRunning || !canvas || !canvas->commitText() || !document)
        return;
    EditorSnapshot snapshot = document->snapshot();
    if (sidebar)
        sidebar->show();
    if (resultText)
        resultText->clear();
    if (copyTextButton)
        copyTextButton->setEnabled(false);
    ocrRunning = true;
    if (recognitionCancel)
        recognitionCancel->show();
    const QUuid token = QUuid::createUuid();
    ocrToken = token;
    const QUuid started = session;
    setStatus(tr("Recognizing text…"));

    struct Outcome {
        std::optional<QString> text;
        QString failure;
    };
    const int revision = snapshot.revision;
    std::weak_ptr<bool> alive = alive_;
    queue.async([this, alive, started, token, revision, region, snapshot = std::move(snapshot)] {
        auto outcome = std::make_shared<Outcome>();
        const auto rendered = EditorRenderer::render(snapshot);
        if (const auto* image = std::get_if<QImage>(&rendered)) {
            const auto result = EditorTextRecognition::recognize(*image, region);
            if (const auto* text = std::get_if<QString>(&result))
                outcome->text = *text;
            else
                outcome->failure = std::get<EditorTextRecognition::Failure>(result).message;
        } else {
            outcome->failure = std::get<ImageCopyFailure>(rendered).errorDescription();
        }
        MainQueue::shared().async([this, alive, started, token, revision, outcome] {
            if (alive.expired() || session != started)
                return;
            ocrRunning = false;
            if (recognitionCancel)
                recognitionCancel->hide();
            if (ocrToken == token && document && document->revision() == revision) {
                if (!outcome->text) {
                    setStatus(outcome->failure);
                } else {
                    if (resultText)
                        resultText->setPlainText(*outcome->text);
                    if (copyTextButton)
                        copyTextButton->setEnabled(!outcome->text->isEmpty());
                    setStatus(outcome->text->isEmpty() ? tr("No text recognized.")
                                                       : tr("Select text to copy, or copy all."));
                }
            }
            if (previewWanted)
                requestPreview();
        });
    });
}

} // namespace pegwillow
