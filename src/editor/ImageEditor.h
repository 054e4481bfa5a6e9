#pragma once

#include "editor/EditorDocument.h"
#include "editor/EditorTool.h"
#include "platform/ImageCopyOutcome.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"

#include <QByteArray>
#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace pegwillow {

class EditorCanvas;
class EditorRecognizedTextView;
class EditorWindow;

// The one image editor of the program: loads a card's file, builds the editor window around the canvas, keeps
// the buttons in step, renders previews in the background and on Done stores a new image, hands it to the
// line and copies it. The source file is never written. Main thread only; background work runs on `queue`
// and its results are dropped when the session or token it started from is gone.
class ImageEditor : public QObject {
    Q_OBJECT

public:
    // A question or message for the user; the answer is the index of the button chosen.
    struct Alert {
        QString message;
        QStringList buttons; // the first is the default
    };

    static inline const QString clipboardMarker = QStringLiteral("app.pegwillow.editor-result");
    // The recognition engines hold about 110 MB each; kept this long after a recognition (a region usually
    // follows the whole image within seconds), then freed until the next one loads them again.
    static constexpr Seconds engineIdleRelease = 30;

    ImageEditor();
    ~ImageEditor() override;

    static ImageEditor& shared();
    static void setShared(ImageEditor* editor); // nullptr: the process's own

    // Shows alerts; tests answer them. The program's own shows a QMessageBox.
    std::function<int(const Alert&)> runAlert;

    // Everything that belongs to one editing session: its window and widgets, its document and the state
    // of its background work. Tear-down starts a new one by assignment, so nothing of the old one lingers.
    struct Session {
        QUuid id = QUuid::createUuid(); // background results from another session are dropped
        QPointer<EditorWindow> window;
        std::shared_ptr<EditorDocument> document;
        QPointer<EditorCanvas> canvas;
        QPointer<QLabel> status;
        QPointer<EditorRecognizedTextView> resultText;
        QPointer<QPushButton> copyTextButton;
        QPointer<QAbstractButton> undoButton;
        QPointer<QAbstractButton> redoButton;
        std::vector<QPointer<QAbstractButton>> toolButtons;
        QPointer<QWidget> parameterStack;
        QPointer<QWidget> sidebar;
        QPointer<QPushButton> recognitionCancel;
        std::vector<QPointer<QAbstractButton>> controls;
        std::vector<QMetaObject::Connection> screenObserver;
        bool finishing = false;
        bool loading = false;
        std::int64_t previewSequence = 0;
        bool previewRunning = false;
        bool previewWanted = false;
        bool ocrRunning = false;
        Cancellable engineRelease; // pending while the engines wait idle after a recognition
        QUuid ocrToken = QUuid::createUuid();
        std::optional<QString> statusBeforeRegion; // while "Drag to select text region." is shown
        std::optional<ImageCopyResult> committedResult;
        std::optional<QByteArray> committedPNG;
        std::shared_ptr<const QImage> committedCard; // made from the render, so the line decodes nothing
        std::int64_t completionClipboardVersion = 0;
    };

    WorkQueue queue{"app.pegwillow.editor"};
    const Session& current() const { return s_; }
    // Hangs the new file on the line, with its card's picture when the editor made one; true when it is
    // there.
    std::function<bool(const QString& url, std::shared_ptr<const QImage> card)> onFinished =
        [](const QString&, std::shared_ptr<const QImage>) { return false; };

    // Keeps the watchers from hanging the stored file as a new capture: begin before it is written, finish
    // when the write ended, with its result or without one on failure; finish returns the reports held back
    // meanwhile that must hang after all. The controller wires the program's capture filter; until then
    // nothing is held back.
    struct Captures {
        std::function<void(const QString& url)> begin = [](const QString&) {};
        std::function<QStringList(const QString& url, const std::optional<ImageCopyResult>& result)> finish =
            [](const QString&, const std::optional<ImageCopyResult>&) { return QStringList(); };
    };
    Captures captures;

    void present(const QString& source);

    // The window's actions; a tag is the sender's (tool raw value, size step, colour index).
    void selectTool(int tag);
    void extract();
    void undo() { history(false); }
    void redo() { history(true); }
    void cancel();
    void done();
    void changeSizeButton(int tag);
    void changeFill(bool on);
    void changeColor(int tag);
    void whole();
    void region();
    void cancelRecognition();
    // Region mode ended without a region: the status no longer asks for one.
    void regionAbandoned();
    void copyAll();
    void recognize(std::optional<QRectF> region);
    bool windowShouldClose();

    void history(bool redo);
    void updateHistory();
    void changed();
    void inputChanged(); // marks or text changed: recognised text is dropped, history buttons follow
    void requestPreview();
    void parametersForTool();
    // Re-centres the window when its title strip is on no screen (the screen arrangement changed).
    void screensChanged();
    void tearDown();

    static QColor textColor(int tag);

private:
    void open(std::shared_ptr<EditorDocument> document);
    QWidget* buildToolbar();
    QWidget* buildSidebar();
    QPushButton* button(const QString& title, void (ImageEditor::*action)());
    QAbstractButton* toolbarButton(const QString& title, const QString& symbol, std::function<void()> action);
    QAbstractButton* colorButton(const QColor& color, const QString& name, int tag, bool selected);
    void deliver(const ImageCopyResult& result, const QByteArray& png);
    bool mayDiscard();
    void raise();
    void centre();
    void observeScreens();
    void setStatus(const QString& text);
    void setControlsEnabled(bool enabled);
    void alert(const QString& message);
    // After engineIdleRelease without another recognition, the engines are freed on the queue.
    void releaseEngineWhenIdle();

    Session s_;
    // Background completions hold this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pegwillow
