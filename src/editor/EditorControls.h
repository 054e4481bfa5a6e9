#pragma once

#include <QAbstractButton>
#include <QColor>

namespace pegwillow {

// The editor's custom-drawn buttons. "On" is isChecked() (make them checkable for toggles), "pressed" is
// isDown(). Colours come from the palette: Highlight (accent), WindowText (label), disabled WindowText,
// Mid (separator). `tag` identifies the choice (tool raw value, size step, colour index).

// A symbol (the icon, tinted) above a title; 58 × 48.
class EditorToolbarButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit EditorToolbarButton(QWidget* parent = nullptr);
    int tag = 0;
    QSize sizeHint() const override { return {58, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A colour swatch; 30 × 30.
class EditorColorButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit EditorColorButton(QWidget* parent = nullptr);
    int tag = 0;
    QColor swatch = QColor(255, 0, 0);
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A size choice: a dot of the size (tag 0…2, clamped) above the title, or the title alone; 28 × 30.
class EditorSizeButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit EditorSizeButton(QWidget* parent = nullptr);
    int tag = 0;
    bool dot = true;
    QSize sizeHint() const override { return {28, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The accent-filled Done button; 70 × 30.
class EditorDoneButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit EditorDoneButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {70, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pegwillow
