#include "media/ImageData.h"

#include "media/HeifImage.h"
#include "media/ImageLimits.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <climits>

namespace pegwillow {

namespace {

// The format the content shows, when it is one that Qt decodes for us.
std::optional<QByteArray> qtFormat(QBuffer& buffer) {
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (!ImageLimits::isQtImageFormat(format))
        return std::nullopt;
    return format;
}

} // namespace

std::optional<QImage> decodedImage(const QByteArray& data) {
    if (data.isEmpty() || data.size() > ImageLimits::maxBytes)
        return std::nullopt;
    if (HeifImage::isHeif(data)) // checks the limits on the header before it decodes
        return HeifImage::thumbnail(data, INT_MAX);

    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<QByteArray> format = qtFormat(buffer);
    // A truncated JPEG or GIF would decode with a grey or missing lower part.
    if (!format || !ImageLimits::isComplete(data, *format))
        return std::nullopt;
    QImageReader reader(&buffer, *format);
    reader.setAllocationLimit(ImageLimits::allocationLimitMiB);
    reader.setAutoTransform(true);
    if (!ImageLimits::withinPixelLimit(reader.size()))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || !ImageLimits::withinPixelLimit(image.size()))
        return std::nullopt;
    image.setDevicePixelRatio(1);
    return image;
}

std::optional<QByteArray> pngData(const QByteArray& data, KeptPNG kept) {
    if (data.isEmpty() || data.size() > ImageLimits::maxBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const bool png = qtFormat(buffer) == "png";
    if (png && kept == KeptPNG::headerOnly) {
        QImageReader reader(&buffer, "png");
        return ImageLimits::withinPixelLimit(reader.size()) ? std::optional(data) : std::nullopt;
    }
    const std::optional<QImage> image = decodedImage(data);
    if (!image)
        return std::nullopt;
    if (png)
        return data;
    return encodedPNG(*image);
}

std::optional<QByteArray> encodedPNG(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return std::nullopt;
    return png;
}

} // namespace pegwillow
