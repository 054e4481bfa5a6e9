#include "editor/ImageEditor.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorResultStore.h"
#include "editor/EditorTextRecognition.h"
#include "editor/EditorWindow.h"
#include "platform/Log.h"
#include "platform/Pasteboard.h"
#include "platform/Time.h"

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
    if (document) {
        document->undoManager().disconnect(this);
        document->onChange = [] {};
        document->onLimit = [] {};
    }
    if (window && QCoreApplication::instance()) {
        window->shouldClose = {};
        delete window.data();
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
    if (status)
        status->setText(text);
}

void ImageEditor::setControlsEnabled(bool enabled) {
    for (const auto& control : controls)
        if (control)
            control->setEnabled(enabled);
    // Nothing to copy is nothing to copy, whatever the other controls do.
    if (enabled && copyTextButton && resultText)
        copyTextButton->setEnabled(!resultText->toPlainText().isEmpty());
}

void ImageEditor::raise() {
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

void ImageEditor::present(const QString& source) {
    if (loading || finishing) {
        raise();
        return;
    }
    if (document) {
        if (ImageCopy::canonicalLocation(document->source()) == ImageCopy::canonicalLocation(source)) {
            raise();
            return;
        }
        if (!mayDiscard()) {
            raise();
            return;
        }
        tearDown();
    }
    loading = true;
    session = QUuid::createUuid();
    const QUuid started = session;
    std::weak_ptr<bool> alive = alive_;
    queue.async([this, alive, started, source] {
        auto result = std::make_shared<EditorDocument::LoadResult>(EditorDocument::load(source));
        MainQueue::shared().async([this, alive, started, source, result] {
            if (alive.expired() || session != started)
                return;
            loading = false;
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
    if (finishing || !canvas)
        return;
    const auto tool = editorTool(tag);
    if (!canvas->commitText() || !tool) {
        // A toggle button has already flipped itself; put the buttons back to the tool in use.
        parametersForTool();
        return;
    }
    canvas->cancelInteraction();
    canvas->tool = *tool;
    canvas->regionMode = false;
    parametersForTool();
}

void ImageEditor::changeSizeButton(int tag) {
    if (!canvas)
        return;
    canvas->size = tag;
    canvas->updateTextStyle();
    parametersForTool();
}

void ImageEditor::changeFill(bool on) {
    if (!canvas)
        return;
    canvas->filled = on;
    parametersForTool();
}

void ImageEditor::changeColor(int tag) {
    if (!canvas)
        return;
    canvas->textColor = textColor(tag);
    canvas->updateTextStyle();
    parametersForTool();
}

void ImageEditor::history(bool redo) {
    if (finishing || !canvas)
        return;
    canvas->cancelInteraction();
    if (auto* view = canvas->textView.data()) {
        view->inputHistory.endCoalescing();
        if (redo ? view->inputHistory.canRedo() : view->inputHistory.canUndo())
            redo ? view->inputHistory.redo() : view->inputHistory.undo();
    } else if (document) {
        if (redo ? document->canRedo() : document->canUndo())
            redo ? document->redo() : document->undo();
    }
    updateHistory();
}

void ImageEditor::updateHistory() {
    bool canUndo = false;
    bool canRedo = false;
    if (auto* view = canvas ? canvas->textView.data() : nullptr) {
        canUndo = view->inputHistory.canUndo();
        canRedo = view->inputHistory.canRedo();
    } else if (document) {
        canUndo = document->canUndo();
        canRedo = document->canRedo();
    }
    if (undoButton)
        undoButton->setEnabled(!finishing && canUndo);
    if (redoButton)
        redoButton->setEnabled(!finishing && canRedo);
}

void ImageEditor::changed() {
    inputChanged();
    requestPreview();
}

void ImageEditor::inputChanged() {
    // Recognised text never describes another state of the marks than the one shown.
    ocrToken = QUuid::createUuid();
    if (resultText)
        resultText->clear();
    if (copyTextButton)
        copyTextButton->setEnabled(false);
    updateHistory();
}

void ImageEditor::requestPreview() {
    ++previewSequence;
    previewWanted = true;
    if (previewRunning || ocrRunning || finishing || !canvas)
        return;
    EditorSnapshot snapshot = canvas->renderSnapshot();
    previewWanted = false;
    previewRunning = true;
    const QUuid started = session;
    const std::int64_t sequence = previewSequence;
    const int revision = snapshot.revision;
    std::weak_ptr<bool> alive = alive_;
    queue.async([this, alive, started, sequence, revision, snapshot = std::move(snapshot)] {
        auto result = std::make_shared<EditorRenderer::RenderResult>(EditorRenderer::render(snapshot));
        MainQueue::shared().async([this, alive, started, sequence, revision, result] {
            if (alive.expired() || session != started)
                return;
            previewRunning = false;
            // A drag keeps following the pointer: its frames are used even though newer ones are asked for.
            const bool dragging = canvas && canvas->drag && document && revision == document->revision();
            std::optional<QImage> previous;
            if (sequence == previewSequence || dragging) {
                if (auto* image = std::get_if<QImage>(result.get())) {
                    if (canvas) {
                        previous = std::exchange(canvas->preview, *image);
                        canvas->update();
                    }
                } else {
                    setStatus(std::get<ImageCopyFailure>(*result).errorDescription());
                }
            }
            if (previewWanted)
                requestPreview();
            // Freeing a full-size bitmap takes milliseconds: not on the main thread, and only once the next
            // render is on its way.
            if (previous)
                WorkQueue::global().async([previous = std::move(previous)]() mutable { previous.reset(); });
        });
    });
}

void ImageEditor::done() {
    if (finishing || !canvas || !canvas->commitText() || !document)
        return;
    if (committedResult && committedPNG) {
        deliver(*committedResult, *committedPNG);
        return;
    }
    finishing = true;
    ocrToken = QUuid::createUuid();
    canvas->show();
    setControlsEnabled(false);
    updateHistory();
    canvas->isUserInteractionEnabledForEditor = false;
    setStatus(tr("Saving edited image…"));
    completionClipboardVersion = Pasteboard::shared().changeCount();

    EditorSnapshot snapshot = document->snapshot();
    const QString destination = EditorResultStore::destination(document->source());
    captures->begin(destination);
    const QUuid started = session;
    std::weak_ptr<bool> alive = alive_;
    ExportCaptureFilter* filter = captures;
    queue.async([this, alive, started, destination, filter, snapshot = std::move(snapshot)] {
        auto outcome =
            std::make_shared<std::variant<std::pair<ImageCopyResult, QByteArray>, ImageCopyFailure>>(
                ImageCopyFailure(ImageCopyError::verification));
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
                if (auto* result = std::get_if<ImageCopyResult>(&saved))
                    *outcome = std::pair(*result, png);
                else
                    *outcome = std::get<ImageCopyFailure>(saved);
            }
        }
        MainQueue::shared().async([this, alive, started, destination, filter, outcome] {
            auto* success = std::get_if<std::pair<ImageCopyResult, QByteArray>>(outcome.get());
            if (alive.expired() || session != started) {
                // Nobody takes the file any more; the filter still learns how the write ended, or it would
                // hold back reports of that name for ever.
                filter->finish(destination, success ? std::optional(success->first) : std::nullopt);
                return;
            }
            if (success) {
                filter->finish(destination, success->first);
                committedResult = success->first;
                committedPNG = success->second;
                deliver(success->first, success->second);
                return;
            }
            const ImageCopyFailure& failure = std::get<ImageCopyFailure>(*outcome);
            Log::error(QStringLiteral("Could not save the edited image: %1").arg(failure.errorDescription()));
            for (const QString& held : filter->finish(destination, std::nullopt))
                onFinished(held);
            finishing = false;
            setControlsEnabled(true);
            if (canvas)
                canvas->isUserInteractionEnabledForEditor = true;
            parametersForTool();
            updateHistory();
            setStatus(failure.errorDescription());
            if (previewWanted)
                requestPreview();
        });
    });
}

void ImageEditor::deliver(const ImageCopyResult& result, const QByteArray& png) {
    if (!onFinished(result.destination)) {
        finishing = false;
        setControlsEnabled(true);
        updateHistory();
        setStatus(tr("Saved, but could not hang the image. Click Done to retry."));
        return;
    }
    Pasteboard& pasteboard = Pasteboard::shared();
    if (pasteboard.changeCount() == completionClipboardVersion) {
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
    if (window)
        window->close();
}

bool ImageEditor::windowShouldClose() {
    if (finishing)
        return false;
    if (mayDiscard())
        tearDown();
    return false;
}

bool ImageEditor::mayDiscard() {
    const EditorInputTextView* view = canvas ? canvas->textView.data() : nullptr;
    const bool typing = view && !view->toPlainText().isEmpty();
    if ((!document || document->marks().empty()) && !typing)
        return true;
    return runAlert(Alert{tr("Discard these edits?"), {tr("Keep Editing"), tr("Discard")}}) == 1;
}

void ImageEditor::tearDown() {
    session = QUuid::createUuid();
    ocrToken = QUuid::createUuid();
    if (document) {
        document->onChange = [] {};
        document->onLimit = [] {};
        document->undoManager().disconnect(this);
    }
    for (const auto& connection : screenObserver)
        QObject::disconnect(connection);
    screenObserver.clear();
    recognitionCancel = nullptr;
    if (canvas) {
        if (auto* view = canvas->textView.data()) {
            // The typed text is discarded, not committed.
            view->inputHistory.endCoalescing();
            view->inputHistory.removeAll();
            view->inputHistory.setEnabled(false);
            view->startMoving = nullptr;
        }
        canvas->onPreview = [] {};
        canvas->onParameters = [] {};
        canvas->onInput = [] {};
        canvas->onRegion = [](QRectF) {};
        canvas->onMessage = [](const QString&) {};
    }
    if (window) {
        // The recognition engine holds about 110 MB with its languages loaded; the next editor loads it
        // again.
        queue.async([] { EditorTextRecognition::releaseEngine(); });
        window->shouldClose = {};
        window->history = [](bool) {};
        // Hidden, not closed: tear-down may run inside the window's own close request or the Done button.
        window->hide();
        window->deleteLater();
    }
    window = nullptr;
    document.reset(); // the canvas keeps it until the canvas itself is gone
    canvas = nullptr;
    status = nullptr;
    resultText = nullptr;
    copyTextButton = nullptr;
    undoButton = nullptr;
    redoButton = nullptr;
    parameterStack = nullptr;
    sidebar = nullptr;
    controls.clear();
    toolButtons.clear();
    finishing = false;
    previewRunning = false;
    previewWanted = false;
    ocrRunning = false;
    committedResult.reset();
    committedPNG.reset();
}

} // namespace pegwillow
