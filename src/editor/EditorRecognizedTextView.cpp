#include "editor/EditorRecognizedTextView.h"

#include "platform/Pasteboard.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace pegwillow {

EditorRecognizedTextView::EditorRecognizedTextView(QWidget* parent)
    : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    QFont font = this->font();
    font.setPixelSize(15);
    setFont(font);
}

void EditorRecognizedTextView::copy() {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    // The fragment gives line feeds where the cursor's own text would give paragraph separators.
    const QString selected = cursor.selection().toPlainText();
    if (selected.isEmpty())
        return;
    PasteboardItem item;
    if (item.setString(Pasteboard::string, selected))
        Pasteboard::shared().write(item);
}

QMenu* EditorRecognizedTextView::menu() {
    auto* menu = new QMenu(this);
    QAction* action = menu->addAction(tr("Copy"));
    action->setEnabled(textCursor().hasSelection());
    connect(action, &QAction::triggered, this, &EditorRecognizedTextView::copy);
    return menu;
}

void EditorRecognizedTextView::keyPressEvent(QKeyEvent* event) {
    // The key, not its text: Caps Lock or Shift do not change what Ctrl+C means.
    if ((event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_C) {
        copy();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void EditorRecognizedTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* shown = menu();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(event->globalPos());
    event->accept();
}

} // namespace pegwillow
