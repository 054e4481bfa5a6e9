#pragma once

#include "editor/EditorDocument.h"
#include "editor/EditorMark.h"
#include "editor/EditorTool.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;

namespace pegwillow {

class EditorInputTextView;

// The image in the middle of the editor window: shows the latest preview (or the plain image) scaled to
// fit and turns pointer input into document changes. Coordinates: view points top-left y-down; image
// pixels top-left y-down. The owner sets tool, size, filled, textColor, regionMode, preview and
// isUserInteractionEnabledForEditor directly and calls update() after changing preview.
class EditorCanvas : public QWidget {
    Q_OBJECT

public:
    // A move (no handle) or handle drag of an existing mark.
    struct Drag {
        int index = 0;
        EditorMark original;
        std::optional<int> handle;
        QPointF start;
    };

    static constexpr double margin = 24;
    static constexpr double handlePickRadius = 8;
    static constexpr double hitTolerance = 5;
    static constexpr double handleSide = 8;
    static constexpr double maxInitialTextHeight = 140;
    static constexpr double minimumTextBox = 40;
    static constexpr int textLimitMarks = 999; // more existing marks refuse a new text

    explicit EditorCanvas(EditorDocument& document, QWidget* parent = nullptr);
    ~EditorCanvas() override;

    EditorDocument& document;
    std::optional<int> selectedIndex;
    std::function<void()> onPreview = [] {};
    std::function<void()> onParameters = [] {};
    std::optional<int> editingTextIndex;
    std::optional<Drag> drag;
    std::optional<EditorMark> transformed;
    EditorTool tool = EditorTool::rectangle;
    int size = 1;
    bool filled = false;
    QColor textColor = QColor(255, 0, 0);
    std::optional<QImage> preview;
    std::optional<EditorMark> pending;
    QPointer<EditorInputTextView> textView;
    bool isUserInteractionEnabledForEditor = true;
    bool regionMode = false;
    std::optional<QRectF> region;
    std::function<void(QRectF)> onRegion = [](QRectF) {};
    // Region mode ended with a drag too small to be a region.
    std::function<void()> onRegionAbandoned = [] {};
    std::function<void()> onInput = [] {};
    std::function<void(const QString&)> onMessage = [](const QString&) {};

    // Where the image is drawn (view points).
    QRectF imageRect() const;
    // View points per image pixel.
    double scale() const;
    // The image point of an event whose position is in this canvas's coordinates, clamped to the image.
    QPointF point(const QMouseEvent& event) const;
    // Image point → view point.
    QPointF mapped(QPointF imagePoint) const;
    // A copy of `event` (positioned in `from`'s coordinates) positioned in this canvas's coordinates, for
    // events routed here from other widgets.
    std::unique_ptr<QMouseEvent> retargeted(const QMouseEvent& event, const QWidget& from) const;

    // Events in this canvas's coordinates (see retargeted).
    void mouseDown(QMouseEvent& event);
    void mouseDragged(QMouseEvent& event);
    void mouseUp(QMouseEvent& event);

    void beginText(QPointF at, std::optional<int> editing);
    // True when no text input remains open.
    bool commitText();
    void textDidChange();
    void updateTextStyle();
    void cancelInteraction();
    EditorSnapshot renderSnapshot() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawSelection(QPainter& painter) const;
    void drawPending(QPainter& painter) const;
    void closeTextView();
    void placeTextView(QPointF at, double wrapWidth);
    QColor accent() const;
    const QPixmap& scaledImage(QSizeF size);

    QPixmap scaledImage_;
    qint64 scaledKey_ = 0;
};

} // namespace pegwillow
