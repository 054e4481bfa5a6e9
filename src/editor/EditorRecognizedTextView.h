#pragma once

#include <QPlainTextEdit>

class QMenu;

namespace pegwillow {

// The recognised text in the editor's sidebar: read-only, selectable, wrapping at its width. Its copies go
// to the program's clipboard as plain text.
class EditorRecognizedTextView : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit EditorRecognizedTextView(QWidget* parent = nullptr);

    // Puts the selected text on the clipboard; nothing without a selection.
    void copy();
    // The context menu: one item, "Copy", enabled with a selection. The caller owns it.
    QMenu* menu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

} // namespace pegwillow
