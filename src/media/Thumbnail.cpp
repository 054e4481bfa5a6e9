#include "media/Thumbnail.h"
#include <QImageWriter>

#include "media/HeifImage.h"
#include "media/ImageScaling.h"
#include "media/MovieFrame.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pegwillow {

namespace {

constexpr std::array<const char*, 5> qtFormats{"png", "jpeg", "gif", "webp", "tiff"};

// The whole file, when it is a regular file within the byte limit. A FIFO or device is refused
// (opening one for reading could block).
std::optional<QByteArray> readWithinLimit(const QString& path) {
    struct File {
        int fd;
        ~File() {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    const int fd = file.fd;
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        status.st_size > ImageLimits::maxBytes)
        return std::nullopt;
    QByteArray data(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, std::size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break; // shrank while we read: decode what is there
        filled += got;
    }
    data.truncate(filled);
    return data;
}

// A JPEG has to reach its end marker and a GIF the end of its first image.
bool reachesJpegEnd(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    // The next 0xFF from `at`, or size.
    const auto nextFF = [&](qsizetype at) -> qsizetype {
        const void* found = at < size ? std::memchr(bytes + at, 0xFF, std::size_t(size - at)) : nullptr;
        return found ? static_cast<const uchar*>(found) - bytes : size;
    };
    qsizetype at = 2; // SOI
    while (true) {
        at = nextFF(at); // stray bytes between segments are skipped, as libjpeg does
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const uchar marker = bytes[at++];
        if (marker == 0xD9) // EOI
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (size - at < 2)
            return false;
        const int length = (bytes[at] << 8) | bytes[at + 1];
        if (length < 2 || length > size - at)
            return false;
        at += length;
        if (marker != 0xDA) // SOS: entropy-coded data follows, up to a marker other than a stuffed 0 or RSTn
            continue;
        while (true) {
            at = nextFF(at);
            if (at + 1 >= size)
                return false;
            const uchar next = bytes[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                at += 1;
            else
                break;
        }
    }
}

bool reachesGifImageEnd(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    const auto colourTableBytes = [](uchar flags) {
        return flags & 0x80 ? 3 * (qsizetype(2) << (flags & 7)) : 0;
    };
    const auto skipSubBlocks = [&](qsizetype& at) {
        while (at < size) {
            const uchar length = bytes[at++];
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    if (size < 13)
        return false;
    qsizetype at = 13 + colourTableBytes(bytes[10]); // header, screen descriptor, global colours
    while (at < size) {
        const uchar block = bytes[at++];
        if (block == 0x21) { // extension: label, then sub-blocks
            ++at;
            if (!skipSubBlocks(at))
                return false;
        } else if (block == 0x2C) { // image: descriptor, local colours, code size, sub-blocks
            if (size - at < 9)
                return false;
            at += 9 + colourTableBytes(bytes[at + 8]) + 1;
            return skipSubBlocks(at);
        } else {
            return false;
        }
    }
    return false;
}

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
    const std::optional<QByteArray> data = readWithinLimit(path);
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
    if (stored.isEmpty() || qint64(stored.width()) * stored.height() > ImageLimits::maxPixels)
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

bool ImageLimits::isQtImageFormat(const QByteArray& format) {
    return std::any_of(qtFormats.begin(), qtFormats.end(),
                       [&](const char* known) { return format == known; });
}

bool ImageLimits::isComplete(QByteArrayView data, const QByteArray& format) {
    if (format == "jpeg")
        return reachesJpegEnd(data);
    if (format == "gif")
        return reachesGifImageEnd(data);
    return true;
}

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
    return qint64(stored.width()) * stored.height() > ImageLimits::maxPixels;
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
