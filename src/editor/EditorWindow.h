#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace pegwillow {

class EditorCanvas;

// The editor's top-level window. Routes a mark drag to the canvas wherever the pointer goes, and turns
// Ctrl+Z / Shift+Ctrl+Z into undo / redo before any child (the text input included) sees them.
class EditorWindow : public QWidget {
    Q_OBJECT

public:
    explicit EditorWindow(QWidget* parent = nullptr);
    ~EditorWindow() override;

    // true asks for redo.
    std::function<void(bool)> history = [](bool) {};
    QPointer<EditorCanvas> movementCanvas;
    // Asked on every close request (close button, close()); false keeps the window open. Empty: allowed.
    std::function<bool()> shouldClose;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool performKeyEquivalent(QKeyEvent& event);
};

} // namespace pegwillow
