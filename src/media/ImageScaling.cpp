#include "media/ImageScaling.h"

#include <QColorSpace>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pegwillow {

namespace {

// Formats whose bytes can be averaged one by one: 8 bits per channel, alpha (if any) premultiplied.
int averageableBytesPerPixel(QImage::Format format) {
    switch (format) {
    case QImage::Format_Grayscale8:
        return 1;
    case QImage::Format_RGB888:
        return 3;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return 4;
    default:
        return 0;
    }
}

QImage::Format paintFormat(const QImage& image) {
    return image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// Column sums of this many rows of bytes still fit 16 bits, which halves the work of the widest loop.
constexpr int maxBlockRows = 257;

// Averages each kx × ky block into one pixel (ky at most maxBlockRows); blocks cut off at the right
// and bottom edges average what they hold.
QImage blockAverage(const QImage& source, int kx, int ky) {
    const int bpp = averageableBytesPerPixel(source.format());
    const int width = source.width();
    const int height = source.height();
    const int outWidth = (width + kx - 1) / kx;
    const int outHeight = (height + ky - 1) / ky;
    QImage out(outWidth, outHeight, source.format());
    if (out.isNull())
        return {};
    const std::size_t rowBytes = std::size_t(width) * bpp;
    std::vector<std::uint16_t> sums(rowBytes);
    for (int oy = 0; oy < outHeight; ++oy) {
        const int y0 = oy * ky;
        const int y1 = std::min(height, y0 + ky);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const uchar* row = source.constScanLine(y);
            std::uint16_t* sum = sums.data();
            for (std::size_t i = 0; i < rowBytes; ++i)
                sum[i] = std::uint16_t(sum[i] + row[i]);
        }
        uchar* outRow = out.scanLine(oy);
        for (int ox = 0; ox < outWidth; ++ox) {
            const int x0 = ox * kx;
            const int x1 = std::min(width, x0 + kx);
            const std::uint64_t count = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
            for (int c = 0; c < bpp; ++c) {
                std::uint64_t total = 0;
                for (int x = x0; x < x1; ++x)
                    total += sums[std::size_t(x) * bpp + c];
                outRow[std::size_t(ox) * bpp + c] = uchar((total + count / 2) / count);
            }
        }
    }
    out.setColorSpace(source.colorSpace());
    return out;
}

} // namespace

QSize fittedSize(QSize size, int maxPixels) {
    if (size.isEmpty() || maxPixels <= 0)
        return {};
    const int longSide = std::max(size.width(), size.height());
    if (longSide <= maxPixels)
        return size;
    const double scale = double(maxPixels) / longSide;
    const int width = size.width() >= size.height() ? maxPixels : std::max(1, qRound(size.width() * scale));
    const int height = size.height() > size.width() ? maxPixels : std::max(1, qRound(size.height() * scale));
    return {width, height};
}

QImage downscaled(QImage image, QSize target) {
    if (image.isNull() || target.isEmpty())
        return {};
    if (averageableBytesPerPixel(image.format()) == 0)
        image.convertTo(paintFormat(image));
    if (image.isNull())
        return {};
    target = target.boundedTo(image.size());

    // The block pass does the bulk of a large reduction (a 5K capture to a card is 16 × 16 blocks) on the
    // decoded bytes as they are, without a 32-bit copy of a grey or RGB picture; Qt's smooth scaling
    // then only sees an image less than twice the target.
    const int kx = image.width() / target.width();
    const int ky = std::min(maxBlockRows, image.height() / target.height());
    if (kx > 1 || ky > 1)
        image = blockAverage(image, kx, ky);
    if (!image.isNull() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!image.isNull() && image.format() != paintFormat(image))
        image.convertTo(paintFormat(image));
    return image;
}

} // namespace pegwillow
