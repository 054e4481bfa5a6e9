#include "editor/EditorControls.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace pegwillow {

namespace {

constexpr std::array<double, 3> dotDiameters = {4, 6, 9};

QColor accent(const QWidget& widget) {
    return widget.palette().color(QPalette::Active, QPalette::Highlight);
}

QColor label(const QWidget& widget) {
    return widget.palette().color(QPalette::Active, QPalette::WindowText);
}

QColor disabledText(const QWidget& widget) {
    return widget.palette().color(QPalette::Disabled, QPalette::WindowText);
}

QColor separator(const QWidget& widget) {
    return widget.palette().color(QPalette::Active, QPalette::Mid);
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QPainterPath rounded(const QRectF& box, double radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

QRectF insetBy(const QRectF& box, double inset) {
    return box.adjusted(inset, inset, -inset, -inset);
}

QFont systemFont(const QWidget& widget, int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = widget.font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The icon as a mask filled with `colour`, so that any icon takes the button's content colour.
QImage tinted(const QIcon& icon, QSize size, double pixelRatio, const QColor& colour) {
    QImage image =
        icon.pixmap(size, pixelRatio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

void prepare(QAbstractButton& button) {
    // Choosing a tool, size or colour must not take the focus from the text being typed.
    button.setFocusPolicy(Qt::NoFocus);
}

} // namespace

// MARK: toolbar

EditorToolbarButton::EditorToolbarButton(QWidget* parent)
    : QAbstractButton(parent) {
    prepare(*this);
}

void EditorToolbarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const bool on = isChecked();
    const QRectF plate = insetBy(bounds, 1);
    if (on) {
        painter.fillPath(rounded(plate, 5), withAlpha(accent(*this), 0.1));
        painter.setPen(QPen(withAlpha(accent(*this), 0.45), 1));
        painter.drawPath(rounded(insetBy(plate, 0.5), 5));
    } else if (isDown()) {
        painter.fillPath(rounded(plate, 5), withAlpha(accent(*this), 0.06));
    }
    const QColor content = !isEnabled() ? disabledText(*this) : on ? accent(*this) : label(*this);
    if (!icon().isNull()) {
        const QRectF box((bounds.width() - 22) / 2, 6, 22, 22);
        const QSizeF symbol(17, 17);
        const QRectF target(box.center() - QPointF(symbol.width(), symbol.height()) / 2, symbol);
        painter.drawImage(target, tinted(icon(), symbol.toSize(), devicePixelRatioF(), content));
    }
    painter.setPen(content);
    painter.setFont(systemFont(*this, 11));
    painter.drawText(QRectF(0, bounds.height() - 18, bounds.width(), 18), Qt::AlignHCenter | Qt::AlignTop,
                     text());
}

// MARK: colour

EditorColorButton::EditorColorButton(QWidget* parent)
    : QAbstractButton(parent) {
    prepare(*this);
}

void EditorColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (isChecked()) {
        painter.setPen(QPen(accent(*this), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(insetBy(bounds, 1.5), 5));
    }
    const QPainterPath chip = rounded(insetBy(bounds, 5), 3);
    painter.fillPath(chip, withAlpha(swatch, isEnabled() ? swatch.alphaF() : swatch.alphaF() * 0.4));
    painter.setPen(QPen(separator(*this), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chip);
}

// MARK: size

EditorSizeButton::EditorSizeButton(QWidget* parent)
    : QAbstractButton(parent) {
    prepare(*this);
}

void EditorSizeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (isChecked())
        painter.fillPath(rounded(insetBy(bounds, 1), 4), withAlpha(accent(*this), 0.1));
    const QColor content = isEnabled() ? label(*this) : disabledText(*this);
    painter.setPen(content);
    if (dot) {
        const double diameter = dotDiameters[std::clamp(tag, 0, 2)];
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(content);
        painter.drawEllipse(QRectF((bounds.width() - diameter) / 2, 4, diameter, diameter));
        painter.restore();
        painter.setFont(systemFont(*this, 10));
        painter.drawText(QRectF(0, bounds.height() - 14, bounds.width(), 14), Qt::AlignHCenter | Qt::AlignTop,
                         text());
    } else {
        painter.setFont(systemFont(*this, 12));
        painter.drawText(bounds, Qt::AlignCenter, text());
    }
}

// MARK: done

EditorDoneButton::EditorDoneButton(QWidget* parent)
    : QAbstractButton(parent) {
    prepare(*this);
}

void EditorDoneButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double alpha = !isEnabled() ? 0.4 : isDown() ? 0.8 : 1.0;
    painter.fillPath(rounded(insetBy(rect(), 1), 5), withAlpha(accent(*this), alpha));
    painter.setPen(Qt::white);
    painter.setFont(systemFont(*this, 13, QFont::Medium));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace pegwillow
