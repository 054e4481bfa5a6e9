// Reading the text in the edited image: the sidebar's actions and when a result may still be shown.
#include "editor/ImageEditor.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorRenderer.h"
#include "platform/Pasteboard.h"
#include "platform/Time.h"
#include "recognition/EditorTextRecognition.h"

#include <QLabel>
#include <QPushButton>

#include <utility>

namespace pegwillow {

void ImageEditor::extract() {
    if (s_.sidebar)
        s_.sidebar->show();
    recognize(std::nullopt);
}

void ImageEditor::whole() {
    recognize(std::nullopt);
}

void ImageEditor::region() {
    if (s_.finishing || !s_.canvas || !s_.canvas->commitText())
        return;
    s_.ocrToken = QUuid::createUuid();
    s_.canvas->cancelInteraction();
    s_.canvas->regionMode = true;
    if (!s_.statusBeforeRegion && s_.status)
        s_.statusBeforeRegion = s_.status->text();
    setStatus(tr("Drag to select text region."));
}

void ImageEditor::regionAbandoned() {
    const std::optional<QString> before = std::exchange(s_.statusBeforeRegion, std::nullopt);
    // Only the prompt goes; whatever has been said since stays.
    if (before && s_.status && s_.status->text() == tr("Drag to select text region."))
        setStatus(*before);
}

void ImageEditor::cancelRecognition() {
    // The job itself runs on; its result finds the token renewed.
    s_.ocrToken = QUuid::createUuid();
    if (s_.resultText)
        s_.resultText->clear();
    if (s_.copyTextButton)
        s_.copyTextButton->setEnabled(false);
    if (s_.recognitionCancel)
        s_.recognitionCancel->hide();
    setStatus(tr("Recognition cancelled."));
}

void ImageEditor::copyAll() {
    if (!s_.resultText)
        return;
    const QString text = s_.resultText->toPlainText();
    if (text.isEmpty())
        return;
    PasteboardItem item;
    if (item.setString(Pasteboard::string, text))
        Pasteboard::shared().write(item);
}

void ImageEditor::recognize(std::optional<QRectF> region) {
    if (s_.finishing || s_.ocrRunning || !s_.canvas || !s_.canvas->commitText() || !s_.document)
        return;
    EditorSnapshot snapshot = s_.document->snapshot();
    if (s_.sidebar)
        s_.sidebar->show();
    if (s_.resultText)
        s_.resultText->clear();
    if (s_.copyTextButton)
        s_.copyTextButton->setEnabled(false);
    s_.statusBeforeRegion.reset();
    s_.engineRelease.cancel();
    s_.ocrRunning = true;
    if (s_.recognitionCancel)
        s_.recognitionCancel->show();
    const QUuid token = QUuid::createUuid();
    s_.ocrToken = token;
    const QUuid started = s_.id;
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
            if (alive.expired() || s_.id != started)
                return;
            s_.ocrRunning = false;
            releaseEngineWhenIdle();
            if (s_.recognitionCancel)
                s_.recognitionCancel->hide();
            if (s_.ocrToken == token && s_.document && s_.document->revision() == revision) {
                if (!outcome->text) {
                    setStatus(outcome->failure);
                } else {
                    if (s_.resultText)
                        s_.resultText->setPlainText(*outcome->text);
                    if (s_.copyTextButton)
                        s_.copyTextButton->setEnabled(!outcome->text->isEmpty());
                    setStatus(outcome->text->isEmpty() ? tr("No text recognized.")
                                                       : tr("Select text to copy, or copy all."));
                }
            }
            if (s_.previewWanted)
                requestPreview();
        });
    });
}

void ImageEditor::releaseEngineWhenIdle() {
    std::weak_ptr<bool> alive = alive_;
    const QUuid session = s_.id;
    s_.engineRelease = MainQueue::shared().after(engineIdleRelease, [this, alive, session] {
        if (alive.expired() || s_.id != session || s_.ocrRunning)
            return;
        queue.async([] { EditorTextRecognition::releaseEngine(); });
    });
}

} // namespace pegwillow
