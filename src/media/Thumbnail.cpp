#include "media/Thumbnail.h"

#include "media/HeifImage.h"
#include "media/ImageLimits.h"
#include "media/ImageScaling.h"
#include "media/MovieFile.h"
#include "media/MovieFrame.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <sys/stat.h>

#include <algorithm>

namespace pegwillow {

namespace {

// The orientation a reader reports, applied to an already scaled picture.
QImage oriented(QImage image, QImageIOHandler::Transformations transformation) {
    const bool mirror = transformation & QImageIOHandler::TransformationMirror;
    const bool flip = transformation & QImageIOHandler::TransformationFlip;
    if (mirror || flip)
        image = image.mirrored(mirror, flip);
    if (transformation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

std::optional<QImage> imageThumbnail(const QString& path, int maxPixels) {
    const std::optional<QByteArray> data = ImageLimits::readFile(path);
    if (!data)
        return std::nullopt;
    if (HeifImage::isHeif(*data))
        return HeifImage::thumbnail(*data, maxPixels);

    // The content decides, not the name, as long as it is one of the formats above.
    QBuffer buffer;
    buffer.setData(*data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    // A capture still being written must not become a half-grey thumbnail.
    if (!ImageLimits::isQtImageFormat(format) || !ImageLimits::isComplete(*data, format))
        return std::nullopt;

    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(ImageLimits::allocationLimitMiB);
    // Orientation is applied after scaling, to the small picture; sizes below are as stored.
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    if (!ImageLimits::withinPixelLimit(stored))
        return std::nullopt;
    const QSize target = fittedSize(stored, maxPixels);
    if (target.isEmpty())
        return std::nullopt;
    // JPEG then decodes at 1/2, 1/4 or 1/8 in the DCT domain. Other readers that take a scaled size
    // (PNG) only decode in full and then scale without premultiplying, which lets the colour of
    // transparent pixels bleed into their neighbours.
    if (format == "jpeg")
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    image = oriented(downscaled(std::move(image), target), reader.transformation());
    if (image.isNull())
        return std::nullopt;
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

std::optional<QImage> makeThumbnail(const QString& path, int maxPixels) {
    if (maxPixels <= 0)
        return std::nullopt;
    if (isMovieFile(path))
        return firstFrame(path, maxPixels);
    return imageThumbnail(path, maxPixels);
}

bool exceedsImageLimits(const QString& path) {
    if (isMovieFile(path))
        return false;
    QFile file(path);
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(QIODevice::ReadOnly))
        return false;
    // Only the header is read, whatever the size of the file.
    const QByteArray head = file.peek(64);
    if (HeifImage::isHeif(head))
        return status.st_size > ImageLimits::maxBytes;
    const QByteArray format = QImageReader::imageFormat(&file);
    if (!ImageLimits::isQtImageFormat(format))
        return false;
    if (status.st_size > ImageLimits::maxBytes)
        return true;
    QImageReader reader(&file, format);
    const QSize stored = reader.size();
    return !stored.isEmpty() && !ImageLimits::withinPixelLimit(stored);
}

QImage tooLargeThumbnail(const QString& path, int maxPixels) {
    const int width = std::max(maxPixels, 1);
    const int height = std::max(width * 3 / 4, 1);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 238));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int margin = width / 16;
    const QRect inside = image.rect().adjusted(margin, margin, -margin, -margin);
    painter.setPen(QPen(QColor(170, 170, 176), std::max(1, width / 160), Qt::DashLine));
    painter.drawRoundedRect(QRectF(inside).adjusted(0.5, 0.5, -0.5, -0.5), margin / 2.0, margin / 2.0);

    QFont title = painter.font();
    title.setPixelSize(std::max(8, width / 14));
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(60, 60, 66));
    const QRect text = inside.adjusted(margin / 2, 0, -margin / 2, 0);
    painter.drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignHCenter | Qt::AlignBottom,
                     QCoreApplication::translate("Thumbnail", "Too large to preview"));
    QFont name = title;
    name.setBold(false);
    name.setPixelSize(std::max(7, width / 20));
    painter.setFont(name);
    painter.setPen(QColor(100, 100, 108));
    const QString fileName = path.section('/', -1);
    painter.drawText(text.adjusted(0, text.height() / 2 + margin / 3, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetrics(name).elidedText(fileName, Qt::ElideMiddle, text.width()));
    painter.end();
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace pegwillow
