#include "editor/ImageEditor.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorResultStore.h"
#include "editor/EditorWindow.h"
#include "line/Layout.h"
#include "media/ImageScaling.h"
#include "platform/Log.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/Time.h"
#include "recognition/EditorTextRecognition.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <utility>

namespace pegwillow {

namespace {

int showMessageBox(const ImageEditor::Alert& alert) {
    QMessageBox box;
    box.setText(alert.message);
    std::vector<QPushButton*> buttons;
    for (const QString& title : alert.buttons)
        buttons.push_back(box.addButton(title, QMessageBox::ActionRole));
    if (buttons.empty())
        buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return int(i);
    return 0;
}

} // namespace

ImageEditor::ImageEditor()
    : runAlert(&showMessageBox) {}

ImageEditor::~ImageEditor() {
    *alive_ = false;
    // Late background results find the flag down; the queue finishes before the members go.
    queue.drain();
    if (s_.document) {
        s_.document->undoManager().disconnect(this);
        s_.document->onChange = [] {};
        s_.document->onLimit = [] {};
    }
    if (s_.window && QCoreApplication::instance()) {
        s_.window->shouldClose = {};
        delete s_.window.data();
    }
}

namespace {
ImageEditor* installedEditor = nullptr;
} // namespace

ImageEditor& ImageEditor::shared() {
    if (installedEditor)
        return *installedEditor;
    // Never destroyed: its window must not outlive the application object.
    static auto* instance = new ImageEditor;
    return *instance;
}
void ImageEditor::setShared(ImageEditor* editor) {
    installedEditor = editor;
}

QColor ImageEditor::textColor(int tag) {
    static const QColor colours[] = {QColor(0, 0, 0), QColor(255, 255, 255), QColor(255, 0, 0)};
    return colours[std::clamp(tag, 0, 2)];
}

void ImageEditor::alert(const QString& message) {
    runAlert(Alert{message, {tr("OK")}});
}

void ImageEditor::setStatus(const QString& text) {
    if (s_.status)
        s_.status->setText(text);
}

void ImageEditor::setControlsEnabled(bool enabled) {
    for (const auto& control : s_.controls)
        if (control)
            control->setEnabled(enabled);
    // Nothing to copy is nothing to copy, whatever the other controls do.
    if (enabled && s_.copyTextButton && s_.resultText)
        s_.copyTextButton->setEnabled(!s_.resultText->toPlainText().isEmpty());
}

void ImageEditor::raise() {
    if (!s_.window)
        return;
    s_.window->show();
    s_.window->raise();
    s_.window->activateWindow();
}

void ImageEditor::present(const QString& source) {
    if (s_.loading || s_.finishing) {
        raise();
        return;
    }
    if (s_.document) {
        if (Paths::canonicalLocation(s_.document->source()) == Paths::canonicalLocation(source)) {
            raise();
            return;
        }
        if (!mayDiscard()) {
            raise();
            return;
        }
        tearDown();
    }
    s_.loading = true;
    s_.id = QUuid::createUuid();
    const QUuid started = s_.id;
    std::weak_ptr<bool> alive = alive_;
    queue.async([this, alive, started, source] {
        auto result = std::make_shared<EditorDocument::LoadResult>(EditorDocument::load(source));
        MainQueue::shared().async([this, alive, started, source, result] {
            if (alive.expired() || s_.id != started)
                return;
            s_.loading = false;
            if (auto* failure = std::get_if<ImageCopyFailure>(result.get())) {
                Log::error(QStringLiteral("Could not open %1 in the editor: %2")
                               .arg(source, failure->errorDescription()));
                alert(failure->errorDescription());
                return;
            }
            open(std::make_shared<EditorDocument>(std::get<QImage>(*result), source));
        });
    });
}

void ImageEditor::selectTool(int tag) {
    if (s_.finishing || !s_.canvas)
        return;
    const auto tool = editorTool(tag);
    if (!s_.canvas->commitText() || !tool) {
        // A toggle button has already flipped itself; put the buttons back to the tool in use.
        parametersForTool();
        return;
    }
    s_.canvas->cancelInteraction();
    s_.canvas->tool = *tool;
    if (std::exchange(s_.canvas->regionMode, false))
        regionAbandoned();
    parametersForTool();
}

void ImageEditor::changeSizeButton(int tag) {
    if (!s_.canvas)
        return;
    s_.canvas->size = tag;
    s_.canvas->updateTextStyle();
    parametersForTool();
}

void ImageEditor::changeFill(bool on) {
    if (!s_.canvas)
        return;
    s_.canvas->filled = on;
    parametersForTool();
}

void ImageEditor::changeColor(int tag) {
    if (!s_.canvas)
        return;
    s_.canvas->textColor = textColor(tag);
    s_.canvas->updateTextStyle();
    parametersForTool();
}

void ImageEditor::history(bool redo) {
    if (s_.finishing || !s_.canvas)
        return;
    s_.canvas->cancelInteraction();
    if (auto* view = s_.canvas->textView.data()) {
        view->inputHistory.endCoalescing();
        if (redo ? view->inputHistory.canRedo() : view->inputHistory.canUndo())
            redo ? view->inputHistory.redo() : view->inputHistory.undo();
    } else if (s_.document) {
        if (redo ? s_.document->canRedo() : s_.document->canUndo())
            redo ? s_.document->redo() : s_.document->undo();
    }
    updateHistory();
}

void ImageEditor::updateHistory() {
    bool canUndo = false;
    bool canRedo = false;
    if (auto* view = s_.canvas ? s_.canvas->textView.data() : nullptr) {
        canUndo = view->inputHistory.canUndo();
        canRedo = view->inputHistory.canRedo();
    } else if (s_.document) {
        canUndo = s_.document->canUndo();
        canRedo = s_.document->canRedo();
    }
    if (s_.undoButton)
        s_.undoButton->setEnabled(!s_.finishing && canUndo);
    if (s_.redoButton)
        s_.redoButton->setEnabled(!s_.finishing && canRedo);
}

void ImageEditor::changed() {
    inputChanged();
    requestPreview();
}

void ImageEditor::inputChanged() {
    // Recognised text never describes another state of the marks than the one shown.
    s_.ocrToken = QUuid::createUuid();
    if (s_.resultText)
        s_.resultText->clear();
    if (s_.copyTextButton)
        s_.copyTextButton->setEnabled(false);
    updateHistory();
}

void ImageEditor::requestPreview() {
    ++s_.previewSequence;
    s_.previewWanted = true;
    if (s_.previewRunning || s_.ocrRunning || s_.finishing || !s_.canvas)
        return;
    EditorSnapshot snapshot = s_.canvas->renderSnapshot();
    s_.previewWanted = false;
    s_.previewRunning = true;
    const QUuid started = s_.id;
    const std::int64_t sequence = s_.previewSequence;
    const int revision = snapshot.revision;
    std::weak_ptr<bool> alive = alive_;
    queue.async([this, alive, started, sequence, revision, snapshot = std::move(snapshot)] {
        auto result = std::make_shared<EditorRenderer::RenderResult>(EditorRenderer::render(snapshot));
        MainQueue::shared().async([this, alive, started, sequence, revision, result] {
            if (alive.expired() || s_.id != started)
                return;
            s_.previewRunning = false;
            // A drag keeps following the pointer: its frames are used even though newer ones are asked for.
            const bool dragging =
                s_.canvas && s_.canvas->drag && s_.document && revision == s_.document->revision();
            std::optional<QImage> previous;
            if (sequence == s_.previewSequence || dragging) {
                if (auto* image = std::get_if<QImage>(result.get())) {
                    if (s_.canvas) {
                        previous = std::exchange(s_.canvas->preview, *image);
                        s_.canvas->update();
                    }
                } else {
                    setStatus(std::get<ImageCopyFailure>(*result).errorDescription());
                }
            }
            if (s_.previewWanted)
                requestPreview();
            // Freeing a full-size bitmap takes milliseconds: not on the main thread, and only once the next
            // render is on its way.
            if (previous)
                WorkQueue::global().async([previous = std::move(previous)]() mutable { previous.reset(); });
        });
    });
}

void ImageEditor::done() {
    if (s_.finishing || !s_.canvas || !s_.canvas->commitText() || !s_.document)
        return;
    if (s_.committedResult && s_.committedPNG) {
        deliver(*s_.committedResult, *s_.committedPNG);
        return;
    }
    s_.finishing = true;
    s_.ocrToken = QUuid::createUuid();
    s_.canvas->show();
    setControlsEnabled(false);
    updateHistory();
    s_.canvas->isUserInteractionEnabledForEditor = false;
    setStatus(tr("Saving edited image…"));
    s_.completionClipboardVersion = Pasteboard::shared().changeCount();

    EditorSnapshot snapshot = s_.document->snapshot();
    const QString destination = EditorResultStore::destination(s_.document->source());
    captures.begin(destination);
    const QUuid started = s_.id;
    std::weak_ptr<bool> alive = alive_;
    const Captures filter = captures;
    const int cardPixels = Layout::thumbnailPixels(Layout::size());
    queue.async([this, alive, started, destination, filter, cardPixels, snapshot = std::move(snapshot)] {
        auto outcome =
            std::make_shared<std::variant<std::pair<ImageCopyResult, QByteArray>, ImageCopyFailure>>(
                ImageCopyFailure(ImageCopyError::verification));
        std::shared_ptr<const QImage> card;
        const auto rendered = EditorRenderer::render(snapshot);
        if (const auto* failure = std::get_if<ImageCopyFailure>(&rendered)) {
            *outcome = *failure;
        } else {
            const auto encoded = EditorRenderer::png(std::get<QImage>(rendered));
            if (const auto* failure = std::get_if<ImageCopyFailure>(&encoded)) {
                *outcome = *failure;
            } else {
                const QByteArray& png = std::get<QByteArray>(encoded);
                auto saved = EditorResultStore::save(png, destination);
                if (auto* result = std::get_if<ImageCopyResult>(&saved)) {
                    *outcome = std::pair(*result, png);
                    // The card's picture from the render at hand: the saved file need not be decoded again.
                    const QImage& image = std::get<QImage>(rendered);
                    QImage small = downscaled(image, fittedSize(image.size(), cardPixels));
                    small.setDevicePixelRatio(1);
                    if (!small.isNull())
                        card = std::make_shared<const QImage>(std::move(small));
                } else {
                    *outcome = std::get<ImageCopyFailure>(saved);
                }
            }
        }
        MainQueue::shared().async([this, alive, started, destination, filter, outcome, card] {
            auto* success = std::get_if<std::pair<ImageCopyResult, QByteArray>>(outcome.get());
            if (alive.expired() || s_.id != started) {
                // Nobody takes the file any more; the filter still learns how the write ended, or it would
                // hold back reports of that name for ever.
                filter.finish(destination, success ? std::optional(success->first) : std::nullopt);
                return;
            }
            if (success) {
                filter.finish(destination, success->first);
                s_.committedResult = success->first;
                s_.committedPNG = success->second;
                s_.committedCard = card;
                deliver(success->first, success->second);
                return;
            }
            const ImageCopyFailure& failure = std::get<ImageCopyFailure>(*outcome);
            Log::error(QStringLiteral("Could not save the edited image: %1").arg(failure.errorDescription()));
            for (const QString& held : filter.finish(destination, std::nullopt))
                onFinished(held, nullptr);
            s_.finishing = false;
            setControlsEnabled(true);
            if (s_.canvas)
                s_.canvas->isUserInteractionEnabledForEditor = true;
            parametersForTool();
            updateHistory();
            setStatus(failure.errorDescription());
            if (s_.previewWanted)
                requestPreview();
        });
    });
}

void ImageEditor::deliver(const ImageCopyResult& result, const QByteArray& png) {
    if (!onFinished(result.destination, s_.committedCard)) {
        s_.finishing = false;
        setControlsEnabled(true);
        updateHistory();
        setStatus(tr("Saved, but could not hang the image. Click Done to retry."));
        return;
    }
    Pasteboard& pasteboard = Pasteboard::shared();
    if (pasteboard.changeCount() == s_.completionClipboardVersion) {
        PasteboardItem item;
        if (item.setData(Pasteboard::png, png) && item.setString(clipboardMarker, QStringLiteral("1")) &&
            pasteboard.write(item)) {
            tearDown();
            return;
        }
        tearDown();
        alert(tr("Image saved, but copying failed."));
        return;
    }
    tearDown();
    alert(tr("Image saved. Clipboard changed; automatic copy skipped."));
}

void ImageEditor::cancel() {
    if (s_.window)
        s_.window->close();
}

bool ImageEditor::windowShouldClose() {
    if (s_.finishing)
        return false;
    if (mayDiscard())
        tearDown();
    return false;
}

bool ImageEditor::mayDiscard() {
    const EditorInputTextView* view = s_.canvas ? s_.canvas->textView.data() : nullptr;
    const bool typing = view && !view->toPlainText().isEmpty();
    if ((!s_.document || s_.document->marks().empty()) && !typing)
        return true;
    return runAlert(Alert{tr("Discard these edits?"), {tr("Keep Editing"), tr("Discard")}}) == 1;
}

void ImageEditor::tearDown() {
    if (s_.document) {
        s_.document->onChange = [] {};
        s_.document->onLimit = [] {};
        s_.document->undoManager().disconnect(this);
    }
    for (const auto& connection : s_.screenObserver)
        QObject::disconnect(connection);
    if (s_.canvas) {
        if (auto* view = s_.canvas->textView.data()) {
            // The typed text is discarded, not committed.
            view->inputHistory.endCoalescing();
            view->inputHistory.removeAll();
            view->inputHistory.setEnabled(false);
            view->startMoving = nullptr;
            view->onFocusLost = nullptr;
        }
        s_.canvas->onPreview = [] {};
        s_.canvas->onParameters = [] {};
        s_.canvas->onInput = [] {};
        s_.canvas->onRegion = [](QRectF) {};
        s_.canvas->onRegionAbandoned = [] {};
        s_.canvas->onMessage = [](const QString&) {};
    }
    if (s_.window) {
        // The recognition engine holds about 110 MB with its languages loaded; the next editor loads it
        // again.
        queue.async([] { EditorTextRecognition::releaseEngine(); });
        s_.window->shouldClose = {};
        s_.window->history = [](bool) {};
        // Hidden, not closed: tear-down may run inside the window's own close request or the Done button.
        s_.window->hide();
        s_.window->deleteLater();
    }
    // The canvas keeps the document until the canvas itself is gone.
    s_ = Session{};
}

} // namespace pegwillow
