#include "editor/EditorRenderer.h"

#include "editor/EditorGeometry.h"
#include "editor/EditorTextLayout.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pegwillow {

namespace EditorRenderer {

namespace {

ImageCopyFailure verification() {
    return ImageCopyFailure(ImageCopyError::verification);
}

// Refuses writes past the limit, so that an oversized PNG stops being encoded as soon as it is too big.
class CappedBuffer : public QBuffer {
public:
    explicit CappedBuffer(QByteArray* data)
        : QBuffer(data) {}

protected:
    qint64 writeData(const char* data, qint64 length) override {
        if (pos() + length > maxPNGBytes)
            return -1;
        return QBuffer::writeData(data, length);
    }
};

// `image` is in Format_RGBA8888 or Format_RGBA8888_Premultiplied: its alpha is the fourth byte of every
// pixel, so AND-ing whole pixels needs no byte order.
bool opaque(const QImage& image) {
    std::uint32_t all = 0xffffffffu;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            all &= row[x];
        unsigned char bytes[4];
        std::memcpy(bytes, &all, 4);
        if (bytes[3] != 0xff)
            return false;
    }
    return true;
}

void drawRectangle(QPainter& painter, const EditorMark& mark) {
    const QRectF box = EditorGeometry::spannedBox(mark);
    if (mark.filled) {
        painter.fillRect(box, shapeColor);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box); // the pen is centred on the box edge
    }
}

void drawArrow(QPainter& painter, const EditorMark& mark, double width) {
    const QPointF a = mark.points.front();
    const QPointF b = mark.points.back();
    painter.drawLine(a, b);
    const auto head = EditorGeometry::arrowHead(a, b, width);
    QPainterPath triangle;
    triangle.setFillRule(Qt::WindingFill);
    triangle.moveTo(head[0]);
    triangle.lineTo(head[1]);
    triangle.lineTo(head[2]);
    triangle.closeSubpath();
    painter.fillPath(triangle, shapeColor);
}

// Pixelates what lies under the brush stroke, working on the stroke's region only.
void drawMosaic(QPainter& painter, const QImage& bitmap, const EditorMark& mark, int size) {
    const double half = brushes[std::size_t(size)] / 2;
    double minX = mark.points.front().x(), maxX = minX;
    double minY = mark.points.front().y(), maxY = minY;
    for (const QPointF p : mark.points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double x0 = std::max(minX - half, 0.0);
    const double y0 = std::max(minY - half, 0.0);
    const double x1 = std::min(maxX + half, double(bitmap.width()));
    const double y1 = std::min(maxY + half, double(bitmap.height()));
    const QRect region(int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1) - std::floor(x0)),
                       int(std::ceil(y1) - std::floor(y0)));
    if (region.isEmpty())
        return; // entirely outside the image
    // The bitmap as the earlier marks left it; a raster painter has already written them.
    const QImage crop = bitmap.copy(region);
    if (crop.isNull())
        return;
    const int cell = cellSizes[std::size_t(size)];
    const QImage small = crop.scaled(std::max(region.width() / cell, 1), std::max(region.height() / cell, 1),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (small.isNull())
        return;

    QPainterPath stroke(mark.points.front());
    const bool dab = std::all_of(mark.points.begin(), mark.points.end(), [&](QPointF p) {
        return p.x() == mark.points.front().x() && p.y() == mark.points.front().y();
    });
    if (dab) {
        stroke.lineTo(mark.points.front() + QPointF(0.01, 0));
    } else {
        for (std::size_t i = 1; i < mark.points.size(); ++i)
            stroke.lineTo(mark.points[i]);
    }
    QPainterPathStroker stroker;
    stroker.setWidth(brushes[std::size_t(size)]);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    QPainterPath outline = stroker.createStroke(stroke);
    outline.setFillRule(Qt::WindingFill);
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(region), small);
}

void drawText(QPainter& painter, const EditorMark& mark, int size, QSize imageSize) {
    const QPointF p = mark.points.front();
    const double width = mark.textWidth && std::isfinite(*mark.textWidth) && *mark.textWidth > 0
                             ? *mark.textWidth
                             : imageSize.width() - p.x();
    const QRectF box(p, QSizeF(width, imageSize.height() - p.y()));
    EditorTextLayout::draw(painter, mark.text, fonts[std::size_t(size)], box, mark.color);
}

} // namespace

int clampedSize(int size) {
    return std::clamp(size, 0, 2);
}

RenderResult render(const EditorSnapshot& snapshot) {
    if (snapshot.image.isNull())
        return verification();
    QImage source = snapshot.image;
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace::SRgb);
    // The source fills the whole bitmap, so converting it is drawing it.
    QImage bitmap = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull() || bitmap.size() != snapshot.image.size())
        return verification();
    bitmap.setColorSpace(QColorSpace::SRgb);
    bitmap.setDevicePixelRatio(1);

    QPainter painter(&bitmap);
    if (!painter.isActive())
        return verification();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const EditorMark& mark : snapshot.marks) {
        // Marks without points draw nothing; unusable coordinates come only from corrupt input.
        if (mark.points.empty() || !EditorGeometry::usable(mark))
            continue;
        const int size = clampedSize(mark.size);
        painter.save();
        QPen pen(shapeColor, widths[std::size_t(size)], Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(shapeColor);
        switch (mark.tool) {
        case EditorTool::rectangle:
            drawRectangle(painter, mark);
            break;
        case EditorTool::arrow:
            drawArrow(painter, mark, widths[std::size_t(size)]);
            break;
        case EditorTool::mosaic:
            drawMosaic(painter, bitmap, mark, size);
            break;
        case EditorTool::text:
            drawText(painter, mark, size, bitmap.size());
            break;
        }
        painter.restore();
    }
    if (!painter.end())
        return verification();
    return bitmap;
}

PNGResult png(const QImage& image, int level) {
    if (image.isNull())
        return verification();
    // The PNG writer takes RGBA8888 and RGBX8888 rows as they are but copies and converts every row of
    // other formats (PNG stores unpremultiplied alpha anyway). An opaque image goes in without its alpha
    // channel: a quarter less to filter and compress, and it decodes to the same pixels.
    const QImage pixels = image.format() == QImage::Format_RGBA8888_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_RGBA8888);
    if (pixels.isNull())
        return verification();
    QImage rows;
    if (opaque(pixels)) {
        // Alpha 255 everywhere: premultiplied or not, the same bytes are RGBX8888. Read them in place.
        rows = QImage(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(),
                      QImage::Format_RGBX8888);
        rows.setColorSpace(pixels.colorSpace());
        rows.setDotsPerMeterX(pixels.dotsPerMeterX());
        rows.setDotsPerMeterY(pixels.dotsPerMeterY());
    } else {
        rows = pixels.convertToFormat(QImage::Format_RGBA8888);
    }
    if (rows.isNull())
        return verification();
    QByteArray data;
    CappedBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly))
        return verification();
    QImageWriter writer(&buffer, "png");
    // Qt takes 0…100 and maps it onto zlib's 0…9 as value × 9 / 91.
    if (level >= 0)
        writer.setCompression((std::min(level, 9) * 91 + 8) / 9);
    if (!writer.write(rows) || data.size() > maxPNGBytes)
        return verification();
    buffer.close();
    return data;
}

} // namespace EditorRenderer

} // namespace pegwillow
