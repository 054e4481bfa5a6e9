#include "editor/EditorInputTextView.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorTextLayout.h"
#include "platform/Time.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pegwillow {

// MARK: typing history

bool EditorInputTextView::History::canUndo() const {
    return view_.document()->isUndoAvailable();
}

bool EditorInputTextView::History::canRedo() const {
    return view_.document()->isRedoAvailable();
}

void EditorInputTextView::History::undo() {
    view_.undo();
}

void EditorInputTextView::History::redo() {
    view_.redo();
}

void EditorInputTextView::History::endCoalescing() {
    // The document merges consecutive insertions into one step only while it is marked modified.
    view_.document()->setModified(false);
}

void EditorInputTextView::History::removeAll() {
    view_.document()->clearUndoRedoStacks();
}

void EditorInputTextView::History::setEnabled(bool enabled) {
    view_.document()->setUndoRedoEnabled(enabled);
}

// MARK: view

EditorInputTextView::EditorInputTextView(double pixelSize, const QColor& colour, QWidget* parent)
    : QTextEdit(parent) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_InputMethodEnabled);
    setUndoRedoEnabled(true);
    // The system caret is drawn in the text colour; ours is drawn in the accent colour instead.
    setCursorWidth(0);
    setTextStyle(pixelSize, colour);
    connect(this, &QTextEdit::cursorPositionChanged, this, &EditorInputTextView::restartCaret);
    connect(this, &QTextEdit::textChanged, this, &EditorInputTextView::restartCaret);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &EditorInputTextView::fitContent);
}

EditorInputTextView::~EditorInputTextView() = default;

void EditorInputTextView::setFrame(const QRectF& frame, double wrapWidth) {
    // Widgets sit on whole pixels, and a QTextEdit ignores fractional frame margins: the text starts at
    // most half a view point from the mark's exact position.
    setGeometry(frame.toRect());
    initialHeight_ = height();
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(std::max(1, int(std::lround(wrapWidth))));
    // The widget takes whole pixels only; half a pixel more or less moves line breaks. Resizes do not lay
    // a fixed-width text out again, so the exact width stays.
    document()->setTextWidth(std::max(1.0, wrapWidth));
    fitContent();
}

void EditorInputTextView::fitContent() {
    // The box grows with its text instead of scrolling it, so the lines stay where they will be drawn.
    const int needed = int(std::ceil(document()->size().height()));
    const int wanted = std::max(initialHeight_, needed);
    if (wanted != height())
        resize(width(), wanted);
    verticalScrollBar()->setValue(0);
}

void EditorInputTextView::setTextStyle(double pixelSize, const QColor& colour) {
    setFont(EditorTextLayout::font(pixelSize));
    EditorTextLayout::configure(*document(), pixelSize);
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, colour);
        colours.setColor(group, QPalette::Base, Qt::transparent);
        colours.setColor(group, QPalette::Window, Qt::transparent);
    }
    setPalette(colours);
    viewport()->update();
}

bool EditorInputTextView::isComposing() const {
    if (composing_)
        return true;
    const QTextLayout* layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

void EditorInputTextView::placeCaret(QPointF viewportPoint) {
    setTextCursor(cursorForPosition(viewportPoint.toPoint()));
}

void EditorInputTextView::inputMethodEvent(QInputMethodEvent* event) {
    QTextEdit::inputMethodEvent(event);
    composing_ = !event->preeditString().isEmpty();
}

void EditorInputTextView::mousePressEvent(QMouseEvent* event) {
    if (!allowsCaretPlacement && !isComposing() && startMoving && movementCanvas) {
        const QPointer<EditorCanvas> canvas = movementCanvas;
        auto mapped = canvas->retargeted(*event, *viewport());
        // A copy: answering may close this view and clear startMoving.
        const auto callback = startMoving;
        pressing_ = true;
        const bool moving = callback(*mapped);
        pressing_ = false;
        if (moving) {
            dragReceiver = canvas;
            event->accept();
            return;
        }
        if (retired_) {
            deleteLater();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void EditorInputTextView::mouseMoveEvent(QMouseEvent* event) {
    if (dragReceiver) {
        auto mapped = dragReceiver->retargeted(*event, *viewport());
        dragReceiver->mouseDragged(*mapped);
        event->accept();
        return;
    }
    QTextEdit::mouseMoveEvent(event);
}

void EditorInputTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (const QPointer<EditorCanvas> receiver = dragReceiver) {
        dragReceiver = nullptr;
        auto mapped = receiver->retargeted(*event, *viewport());
        receiver->mouseUp(*mapped);
        event->accept();
        if (retired_)
            deleteLater();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}

void EditorInputTextView::retire() {
    retired_ = true;
    hide();
    caretBlink_.reset();
    if (!pressing_)
        deleteLater();
}

// MARK: caret

void EditorInputTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    restartCaret();
}

void EditorInputTextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    caretBlink_.reset();
    viewport()->update();
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason &&
        onFocusLost) {
        // A copy: committing closes this view and clears the callback.
        const std::function<void()> lost = onFocusLost;
        lost();
    }
}

void EditorInputTextView::restartCaret() {
    caretShown_ = true;
    caretBlink_.reset();
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0) {
        QPointer<EditorInputTextView> self(this);
        caretBlink_ = MainQueue::shared().repeating(flash / 2000.0, [self] {
            if (!self)
                return;
            self->caretShown_ = !self->caretShown_;
            self->viewport()->update();
        });
    }
    viewport()->update();
}

void EditorInputTextView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    if (!hasFocus() || !caretShown_ || isReadOnly())
        return;
    const QRect caret = cursorRect();
    const double width = std::max(1.0, std::round(caret.height() / 24.0));
    QPainter painter(viewport());
    painter.fillRect(QRectF(caret.left(), caret.top(), width, caret.height()),
                     palette().color(QPalette::Active, QPalette::Highlight));
}

} // namespace pegwillow
