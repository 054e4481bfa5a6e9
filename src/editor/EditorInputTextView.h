#pragma once

#include <QColor>
#include <QPointer>
#include <QTextEdit>

#include <functional>
#include <memory>

class QMouseEvent;

namespace pegwillow {

class EditorCanvas;
class Timer;

// The borderless text input floating over the canvas while a text mark is typed. Lays out exactly like
// the renderer (EditorTextLayout), so what is typed wraps and sits where it will be drawn.
class EditorInputTextView : public QTextEdit {
    Q_OBJECT

public:
    // The typing undo history: the view's own document history, never the editor document's.
    class History {
    public:
        explicit History(EditorInputTextView& view)
            : view_(view) {}
        bool canUndo() const;
        bool canRedo() const;
        void undo();
        void redo();
        // Ends merging of consecutive typing, so the next undo stops at what is there now.
        void endCoalescing();
        void removeAll();
        // Switches typing undo on or off (off drops the history).
        void setEnabled(bool enabled);

    private:
        EditorInputTextView& view_;
    };

    // `pixelSize` is the font size in view points (fonts[size] × scale).
    EditorInputTextView(double pixelSize, const QColor& colour, QWidget* parent = nullptr);
    ~EditorInputTextView() override;

    History inputHistory{*this};
    bool allowsCaretPlacement = false;
    QPointer<EditorCanvas> movementCanvas;
    QPointer<EditorCanvas> dragReceiver;
    // Given the press (already in movementCanvas's coordinates); true when the canvas took it.
    std::function<bool(QMouseEvent&)> startMoving;
    // The keyboard focus went to another widget of the window (not to a menu or another window).
    std::function<void()> onFocusLost;

    // Places the view at `frame` (canvas coordinates) and wraps its text `wrapWidth` wide, as the
    // renderer will.
    void setFrame(const QRectF& frame, double wrapWidth);
    void setTextStyle(double pixelSize, const QColor& colour);
    // An input method is composing text that is not committed yet.
    bool isComposing() const;
    // Puts the caret at the character nearest to `viewportPoint`.
    void placeCaret(QPointF viewportPoint);
    // Hides the view and deletes it once it is safe: not before the release of a press it is handling,
    // because the view holds the pointer grab and the drag it started arrives through it.
    void retire();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restartCaret();
    void fitContent();

    bool composing_ = false;
    bool pressing_ = false;
    bool retired_ = false;
    int initialHeight_ = 0;
    bool caretShown_ = true;
    std::unique_ptr<Timer> caretBlink_;
};

} // namespace pegwillow
