#include "editor/EditorCanvas.h"

#include "editor/EditorGeometry.h"
#include "editor/EditorInputTextView.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorTextLayout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace pegwillow {

namespace {

const QColor shapeRed = EditorRenderer::shapeColor;

bool validIndex(const std::vector<EditorMark>& marks, std::optional<int> index) {
    return index && *index >= 0 && *index < int(marks.size());
}

std::optional<int> lastIndex(const std::vector<EditorMark>& marks) {
    if (marks.empty())
        return std::nullopt;
    return int(marks.size()) - 1;
}

} // namespace

EditorCanvas::EditorCanvas(EditorDocument& document, QWidget* parent)
    : QWidget(parent)
    , document(document) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

EditorCanvas::~EditorCanvas() = default;

QRectF EditorCanvas::imageRect() const {
    const QRectF bounds = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    const QSize image = document.image().size();
    const QPointF centre = QRectF(rect()).center();
    if (image.isEmpty() || bounds.width() <= 0 || bounds.height() <= 0)
        return QRectF(centre, QSizeF(0, 0));
    const double s = std::min(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF drawn(image.width() * s, image.height() * s);
    return QRectF(centre.x() - drawn.width() / 2, centre.y() - drawn.height() / 2, drawn.width(),
                  drawn.height());
}

double EditorCanvas::scale() const {
    const int width = document.image().width();
    return width > 0 ? imageRect().width() / width : 0;
}

QPointF EditorCanvas::point(const QMouseEvent& event) const {
    const QRectF drawn = imageRect();
    const double s = scale();
    const QSize image = document.image().size();
    if (s <= 0)
        return {0, 0};
    const QPointF p = (event.position() - drawn.topLeft()) / s;
    return {std::clamp(p.x(), 0.0, double(image.width())), std::clamp(p.y(), 0.0, double(image.height()))};
}

QPointF EditorCanvas::mapped(QPointF imagePoint) const {
    return imageRect().topLeft() + imagePoint * scale();
}

std::unique_ptr<QMouseEvent> EditorCanvas::retargeted(const QMouseEvent& event, const QWidget& from) const {
    const QPointF local = mapFromGlobal(from.mapToGlobal(event.position()));
    return std::make_unique<QMouseEvent>(event.type(), local, local, event.globalPosition(), event.button(),
                                         event.buttons(), event.modifiers(), event.pointingDevice());
}

QColor EditorCanvas::accent() const {
    return palette().color(QPalette::Active, QPalette::Highlight);
}

// MARK: drawing

void EditorCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.94f, 0.94f, 0.94f));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF drawn = imageRect();
    if (!drawn.isEmpty()) {
        const QPixmap& pixmap = scaledImage(drawn.size());
        painter.drawPixmap(drawn, pixmap, QRectF(pixmap.rect()));
    }
    drawSelection(painter);
    if (pending && !textView)
        drawPending(painter);
}

const QPixmap& EditorCanvas::scaledImage(QSizeF size) {
    // Scaling a full-resolution capture on every repaint of a drag would cost far more than the drag.
    const QImage& image = preview ? *preview : document.image();
    const double ratio = devicePixelRatioF();
    const QSize pixels = (size * ratio).toSize().expandedTo(QSize(1, 1));
    if (image.cacheKey() != scaledKey_ || pixels != scaledImage_.size()) {
        scaledImage_ =
            QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaledImage_.setDevicePixelRatio(ratio);
        scaledKey_ = image.cacheKey();
    }
    return scaledImage_;
}

void EditorCanvas::drawSelection(QPainter& painter) const {
    const auto& marks = document.marks();
    if (regionMode || !validIndex(marks, selectedIndex))
        return;
    const EditorMark& mark = drag && transformed ? *transformed : marks[*selectedIndex];
    const double s = scale();
    const QPointF origin = imageRect().topLeft();
    painter.save();
    if (mark.tool == EditorTool::text) {
        const QRectF box = EditorGeometry::bounds(mark, document.image().size());
        QPen dashed(accent(), 1);
        dashed.setDashPattern({4, 3});
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(origin + box.topLeft() * s, box.size() * s));
    }
    painter.setPen(QPen(accent(), 1.5));
    painter.setBrush(Qt::white);
    for (const QPointF handle : EditorGeometry::handles(mark)) {
        const QPointF centre = origin + handle * s;
        const QRectF square(centre.x() - handleSide / 2, centre.y() - handleSide / 2, handleSide, handleSide);
        if (mark.tool == EditorTool::arrow)
            painter.drawEllipse(square);
        else
            painter.drawRect(square);
    }
    painter.restore();
}

void EditorCanvas::drawPending(QPainter& painter) const {
    const EditorMark& mark = *pending;
    if (mark.points.empty())
        return;
    const double s = scale();
    const int step = EditorRenderer::clampedSize(mark.size);
    painter.save();
    if (regionMode || mark.tool == EditorTool::rectangle) {
        const QRectF box = EditorGeometry::spannedBox(mark);
        const QRectF view(mapped(box.topLeft()), box.size() * s);
        if (regionMode) {
            painter.setPen(QPen(accent(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(view);
        } else if (mark.filled) {
            painter.fillRect(view, shapeRed);
        } else {
            painter.setPen(QPen(shapeRed, EditorRenderer::widths[step] * s));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(view);
        }
    } else if (mark.tool == EditorTool::arrow || mark.tool == EditorTool::mosaic) {
        QPolygonF line;
        for (const QPointF p : mark.points)
            line << mapped(p);
        QColor colour = shapeRed;
        double width = EditorRenderer::widths[step] * s;
        if (mark.tool == EditorTool::mosaic) {
            colour = accent();
            colour.setAlphaF(0.4f);
            width = EditorRenderer::brushes[step] * s;
        }
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // A lone point (a click) still shows as a round dot.
        if (line.size() == 1 || (line.size() == 2 && line[0] == line[1]))
            painter.drawPoint(line[0]);
        else
            painter.drawPolyline(line);
    }
    painter.restore();
}

// MARK: pointer input

void EditorCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        mouseDown(*event);
    event->accept();
}

void EditorCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        mouseDown(*event);
    event->accept();
}

void EditorCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        mouseDragged(*event);
    event->accept();
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        mouseUp(*event);
    event->accept();
}

void EditorCanvas::mouseDown(QMouseEvent& event) {
    if (!isUserInteractionEnabledForEditor || !imageRect().contains(event.position()) || !commitText())
        return;
    setFocus(Qt::MouseFocusReason);
    const QPointF p = point(event);
    const double s = scale();
    const QSize imageSize = document.image().size();
    const auto& marks = document.marks();
    if (!regionMode) {
        if (validIndex(marks, selectedIndex)) {
            const EditorMark& selected = marks[*selectedIndex];
            const auto handles = EditorGeometry::handles(selected);
            for (int i = 0; i < int(handles.size()); ++i) {
                if (std::hypot(handles[i].x() - p.x(), handles[i].y() - p.y()) * s <= handlePickRadius) {
                    drag = Drag{*selectedIndex, selected, i, p};
                    transformed = selected;
                    update();
                    return;
                }
            }
        }
        for (int i = int(marks.size()) - 1; i >= 0; --i) {
            const EditorMark& mark = marks[i];
            if (!EditorGeometry::hits(mark, p, hitTolerance / s, imageSize))
                continue;
            if (mark.tool == EditorTool::text && event.type() == QEvent::MouseButtonDblClick) {
                beginText(mark.points.front(), i);
                if (textView)
                    textView->placeCaret(textView->viewport()->mapFromGlobal(mapToGlobal(event.position())));
                return;
            }
            selectedIndex = i;
            drag = Drag{i, mark, std::nullopt, p};
            transformed = mark;
            update();
            return;
        }
    }
    selectedIndex.reset();
    if (tool != EditorTool::text || regionMode) {
        EditorMark mark = EditorMark::made(tool, {p, p}, size, filled);
        mark.color = textColor;
        pending = mark;
        update();
    } else {
        beginText(p, std::nullopt);
    }
}

void EditorCanvas::mouseDragged(QMouseEvent& event) {
    if (!isUserInteractionEnabledForEditor)
        return;
    if (drag) {
        transformed = EditorGeometry::transformed(drag->original, drag->handle, drag->start, point(event),
                                                  document.image().size());
        update();
        onInput();
        onPreview();
        return;
    }
    if (textView || !pending || pending->points.empty())
        return;
    QPointF q = point(event);
    auto& points = pending->points;
    const QPointF first = points.front();
    if (pending->tool == EditorTool::mosaic && !regionMode) {
        points = {first, q};
    } else {
        if (pending->tool == EditorTool::rectangle && !regionMode &&
            (event.modifiers() & Qt::ShiftModifier)) {
            const QPointF d = q - first;
            const double m = std::min(std::abs(d.x()), std::abs(d.y()));
            q = first + QPointF(d.x() < 0 ? -m : m, d.y() < 0 ? -m : m);
        }
        points.back() = q;
    }
    update();
}

void EditorCanvas::mouseUp(QMouseEvent& event) {
    if (drag && transformed) {
        const int index = drag->index;
        const EditorMark mark = *transformed;
        drag.reset();
        transformed.reset();
        document.update(index, mark);
        update();
        onPreview();
        return;
    }
    drag.reset();
    if (textView || !pending)
        return;
    EditorMark mark = std::move(*pending);
    pending.reset();
    if (mark.tool == EditorTool::mosaic && !regionMode && !mark.points.empty())
        mark.points = {mark.points.front(), point(event)};
    update();
    const QRectF box = EditorGeometry::spannedBox(mark);
    if (regionMode) {
        regionMode = false;
        if (box.width() > 1 && box.height() > 1) {
            region = box;
            onRegion(box);
        } else {
            onRegionAbandoned();
        }
        return;
    }
    switch (mark.tool) {
    case EditorTool::mosaic:
        document.append(mark);
        return;
    case EditorTool::arrow:
        if (std::hypot(box.width(), box.height()) <= 1)
            return;
        break;
    case EditorTool::rectangle:
        if (box.width() <= 1 || box.height() <= 1)
            return;
        break;
    case EditorTool::text:
        return;
    }
    document.append(mark);
    selectedIndex = lastIndex(document.marks());
    update();
}

// MARK: text input

void EditorCanvas::beginText(QPointF at, std::optional<int> editing) {
    const auto& marks = document.marks();
    const QSize imageSize = document.image().size();
    std::optional<EditorMark> existing;
    if (validIndex(marks, editing)) {
        existing = marks[*editing];
        size = existing->size;
        textColor = existing->color;
        tool = EditorTool::text;
        // Only a mark that exists is edited; an index past the end would make the commit drop the text.
        editingTextIndex = editing;
    } else {
        editingTextIndex.reset();
    }
    selectedIndex.reset();

    const int step = EditorRenderer::clampedSize(size);
    auto* view = new EditorInputTextView(EditorRenderer::fonts[step] * scale(), textColor, this);
    textView = view;
    placeTextView(at,
                  existing ? EditorGeometry::wrapWidth(*existing, imageSize) : imageSize.width() - at.x());

    if (existing) {
        pending = *existing;
        view->setPlainText(existing->text);
        view->allowsCaretPlacement = true;
    } else {
        EditorMark mark = EditorMark::made(EditorTool::text, {at}, size);
        mark.color = textColor;
        pending = mark;
    }
    view->movementCanvas = this;
    QPointer<EditorCanvas> canvas(this);
    view->startMoving = [canvas](QMouseEvent& event) {
        if (!canvas || !canvas->isUserInteractionEnabledForEditor || !canvas->commitText())
            return false;
        canvas->mouseDown(event);
        return true;
    };
    view->onFocusLost = [canvas] {
        if (canvas)
            canvas->commitText();
    };
    connect(view, &QTextEdit::textChanged, this, &EditorCanvas::textDidChange);
    view->show();
    view->setFocus(Qt::OtherFocusReason);
    if (existing)
        view->moveCursor(QTextCursor::End);
    update();
    onParameters();
    onInput();
    onPreview();
}

void EditorCanvas::placeTextView(QPointF at, double wrapWidth) {
    const double s = scale();
    // The input's font has a whole pixel size, so it shows the text a little larger or smaller than s: its
    // wrap width follows that scale, or its lines would break at other words than the image's.
    const double shown =
        EditorTextLayout::inputScale(EditorRenderer::fonts[EditorRenderer::clampedSize(size)], s);
    const double width = std::max(wrapWidth * shown, minimumTextBox);
    const double height =
        std::max(std::min(imageRect().height() - at.y() * s, maxInitialTextHeight), minimumTextBox);
    textView->setFrame(QRectF(mapped(at), QSizeF(width, height)), wrapWidth * shown);
}

bool EditorCanvas::commitText() {
    if (!textView)
        return true;
    EditorInputTextView& view = *textView;
    if (view.isComposing()) {
        onMessage(tr("Finish typing first."));
        return false;
    }
    const QString text = view.toPlainText();
    if (EditorDocument::characterCount(text) > EditorDocument::maxTextLength) {
        onMessage(tr("Text is too long."));
        return false;
    }
    if (!editingTextIndex && int(document.marks().size()) > textLimitMarks && !text.isEmpty()) {
        document.onLimit();
        return false;
    }
    EditorMark mark = pending.value_or(EditorMark{});
    mark.tool = EditorTool::text;
    mark.text = text;
    if (!mark.textWidth && !mark.points.empty())
        mark.textWidth = document.image().width() - mark.points.front().x();
    const std::optional<int> editing = editingTextIndex;

    closeTextView();
    pending.reset();
    editingTextIndex.reset();

    if (editing) {
        if (text.isEmpty()) {
            std::vector<EditorMark> marks = document.marks();
            if (*editing >= 0 && *editing < int(marks.size())) {
                marks.erase(marks.begin() + *editing);
                document.replace(std::move(marks));
            }
        } else {
            document.update(*editing, mark);
            selectedIndex = editing;
        }
    } else if (!text.isEmpty()) {
        document.append(mark);
        selectedIndex = lastIndex(document.marks());
    }
    update();
    onInput();
    onPreview();
    return true;
}

void EditorCanvas::closeTextView() {
    EditorInputTextView* view = textView;
    textView = nullptr;
    if (!view)
        return;
    view->inputHistory.endCoalescing();
    view->inputHistory.removeAll();
    view->inputHistory.setEnabled(false);
    view->startMoving = nullptr;
    view->onFocusLost = nullptr;
    disconnect(view, nullptr, this, nullptr);
    // Focus that went elsewhere (the commit that a focus change made) stays there.
    if (view->hasFocus() || !window()->focusWidget() || window()->focusWidget() == view)
        setFocus(Qt::OtherFocusReason);
    view->retire();
}

void EditorCanvas::textDidChange() {
    onInput();
}

void EditorCanvas::updateTextStyle() {
    if (!textView)
        return;
    if (pending) {
        pending->size = size;
        pending->color = textColor;
    }
    textView->setTextStyle(EditorRenderer::fonts[EditorRenderer::clampedSize(size)] * scale(), textColor);
    // Another size shows at another whole-pixel scale.
    if (pending && !pending->points.empty())
        placeTextView(pending->points.front(), EditorGeometry::wrapWidth(*pending, document.image().size()));
    onInput();
}

void EditorCanvas::cancelInteraction() {
    drag.reset();
    transformed.reset();
    selectedIndex.reset();
    if (!textView)
        pending.reset();
    update();
    onPreview();
}

EditorSnapshot EditorCanvas::renderSnapshot() const {
    EditorSnapshot snapshot = document.snapshot();
    auto& marks = snapshot.marks;
    if (drag && transformed && validIndex(marks, drag->index))
        marks[drag->index] = *transformed;
    if (textView && validIndex(marks, editingTextIndex))
        marks.erase(marks.begin() + *editingTextIndex);
    return snapshot;
}

void EditorCanvas::resizeEvent(QResizeEvent* event) {
    if (event->size() != event->oldSize() && textView && !commitText() && pending &&
        !pending->points.empty()) {
        // The text could not be committed (composition, limit): keep its input over the mark's new place.
        const QPointF at = pending->points.front();
        placeTextView(at, EditorGeometry::wrapWidth(*pending, document.image().size()));
        textView->setTextStyle(EditorRenderer::fonts[EditorRenderer::clampedSize(size)] * scale(), textColor);
    }
    QWidget::resizeEvent(event);
    update();
}

} // namespace pegwillow
