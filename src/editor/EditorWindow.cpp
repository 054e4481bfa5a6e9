#include "editor/EditorWindow.h"

#include "editor/EditorCanvas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace pegwillow {

EditorWindow::EditorWindow(QWidget* parent)
    : QWidget(parent, Qt::Window) {
    // Application-wide, because key presses and pointer events go to the child under the focus or the
    // pointer, never to the window itself.
    qApp->installEventFilter(this);
}

EditorWindow::~EditorWindow() {
    qApp->removeEventFilter(this);
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Claimed so that no shortcut (and not the text input's own undo) takes the key first.
        auto& key = static_cast<QKeyEvent&>(*event);
        if (key.key() == Qt::Key_Z && (key.modifiers() & Qt::ControlModifier)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        if (performKeyEquivalent(static_cast<QKeyEvent&>(*event)))
            return true;
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        EditorCanvas* canvas = movementCanvas;
        // The canvas and its text input handle their own events.
        if (!canvas || !canvas->drag || widget == canvas || canvas->isAncestorOf(widget))
            break;
        auto& mouse = static_cast<QMouseEvent&>(*event);
        auto mapped = canvas->retargeted(mouse, *widget);
        if (event->type() == QEvent::MouseMove)
            canvas->mouseDragged(*mapped);
        else if (mouse.button() == Qt::LeftButton)
            canvas->mouseUp(*mapped);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool EditorWindow::performKeyEquivalent(QKeyEvent& event) {
    // The key, not the text: Caps Lock or Shift turn the text into "Z".
    if (event.key() != Qt::Key_Z || !(event.modifiers() & Qt::ControlModifier))
        return false;
    history(bool(event.modifiers() & Qt::ShiftModifier));
    event.accept();
    return true;
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    // A copy: answering may tear the editor down and clear shouldClose, with the closure still running.
    const std::function<bool()> ask = shouldClose;
    if (ask && !ask()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace pegwillow
