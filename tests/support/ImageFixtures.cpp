#include "support/ImageFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <memory>

namespace pegwillow::testing::ImageFixtures {

namespace {

bool fail(const QString& why) {
    ADD_FAILURE() << why.toStdString();
    return false;
}

QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        fail(QStringLiteral("QImageWriter cannot write %1: %2").arg(format, writer.errorString()));
        return {};
    }
    return bytes;
}

// Runs the ffmpeg command with `arguments`; false (and a test failure) when it is missing or fails.
bool runFfmpeg(const QStringList& arguments, bool reportFailure = true) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        return fail("the ffmpeg command is missing: install the Debian package ffmpeg");
    QProcess process;
    process.start(ffmpeg, QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (reportFailure)
            fail("ffmpeg " + arguments.join(' ') +
                 " failed: " + QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

struct HeifFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
template <typename T> using HeifPtr = std::unique_ptr<T, HeifFree>;

bool heifOk(heif_error error, const char* step) {
    if (error.code == heif_error_Ok)
        return true;
    return fail(QStringLiteral("libheif %1: %2").arg(step, error.message));
}

QByteArray encodedHeic(const QImage& source, int quality, int orientation) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) {
        fail("libheif has no HEVC encoder: install libheif1 built with x265 (Debian's is)");
        return {};
    }
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    HeifPtr<heif_context> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (!heifOk(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder),
                "encoder"))
        return {};
    HeifPtr<heif_encoder> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality < 0 ? 90 : quality);
    heif_image* rawImage = nullptr;
    if (!heifOk(heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                  &rawImage),
                "image"))
        return {};
    HeifPtr<heif_image> image(rawImage);
    if (!heifOk(heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8),
                "plane"))
        return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        memcpy(plane + std::size_t(y) * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
    HeifPtr<heif_encoding_options> options(heif_encoding_options_alloc());
    options->image_orientation = heif_orientation(orientation);
    if (!heifOk(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr),
                "encode"))
        return {};
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* target) {
        static_cast<QByteArray*>(target)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    if (!heifOk(heif_context_write(context.get(), &writer, &bytes), "write"))
        return {};
    return bytes;
}

QByteArray encodedGif(const QImage& image) {
    QTemporaryDir work;
    const QString png = work.filePath("frame.png");
    const QString gif = work.filePath("frame.gif");
    if (!image.save(png, "PNG")) {
        fail("cannot write " + png);
        return {};
    }
    // A palette made from the picture itself keeps flat colours exact.
    if (!runFfmpeg({"-i", png, "-vf",
                    "split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse=dither=none",
                    "-frames:v", "1", "-f", "gif", gif}))
        return {};
    return readBytes(gif);
}

quint32 crc32(QByteArrayView data) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray bigEndian32(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray pngChunk(const char* type, const QByteArray& payload) {
    const QByteArray typed = QByteArray(type) + payload;
    return bigEndian32(quint32(payload.size())) + typed + bigEndian32(crc32(typed));
}

QByteArray pngStart(quint32 width, quint32 height, quint8 colourType) {
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += char(8);          // bit depth
    header += char(colourType); // 0 grey, 2 RGB
    header += QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
}

// An APP1 segment holding a little-endian TIFF block with one IFD entry: Orientation (0x0112) = value.
QByteArray exifOrientationSegment(int orientation) {
    QByteArray tiff("II\x2a\x00\x08\x00\x00\x00", 8);
    const char entry[] = {1,
                          0, // one entry
                          0x12,
                          0x01,
                          3,
                          0,
                          1,
                          0,
                          0,
                          0, // tag, SHORT, count 1
                          char(orientation),
                          0,
                          0,
                          0, // value, padding
                          0,
                          0,
                          0,
                          0}; // no next IFD
    tiff.append(entry, sizeof entry);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    return QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
}

} // namespace

QImage screenshot(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(52, 101, 164));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = size.width();
    const int h = size.height();
    const int bar = std::max(2, h / 40);
    painter.fillRect(0, 0, w, bar, QColor(236, 236, 236));

    QFont font("DejaVu Sans");
    font.setPixelSize(std::max(6, h / 90));
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().height();
    const std::array<QRect, 4> windows{
        QRect(w / 20, h / 10, w * 9 / 20, h * 7 / 10), QRect(w / 2, h / 8, w * 9 / 20, h * 3 / 8),
        QRect(w * 11 / 20, h * 9 / 16, w * 2 / 5, h * 3 / 8), QRect(w / 8, h * 5 / 8, w / 4, h / 4)};
    const std::array<QColor, 4> bodies{QColor(255, 255, 255), QColor(30, 30, 30), QColor(250, 248, 240),
                                       QColor(225, 240, 255)};
    int lineNumber = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const QRect frame = windows[i];
        const int title = std::max(2, h / 36);
        painter.fillRect(frame, bodies[i]);
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), title)), QColor(214, 214, 214));
        const std::array<QColor, 3> lights{QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
        painter.setPen(Qt::NoPen);
        for (int l = 0; l < 3; ++l) {
            painter.setBrush(lights[l]);
            painter.drawEllipse(QPoint(frame.left() + title * (l + 1), frame.top() + title / 2), title / 4,
                                title / 4);
        }
        painter.setPen(i == 1 ? QColor(220, 220, 220) : QColor(20, 20, 20));
        for (int y = frame.top() + title + lineHeight; y < frame.bottom() - lineHeight / 2; y += lineHeight) {
            ++lineNumber;
            const QString text = QStringLiteral("%1  func render(card: Card, at offset: CGFloat) -> Bool { "
                                                "return offset < %2 } // the quick brown fox")
                                     .arg(lineNumber, 4)
                                     .arg(lineNumber * 37 % 1000);
            painter.drawText(
                QRect(frame.left() + lineHeight, y - lineHeight, frame.width() - 2 * lineHeight, lineHeight),
                Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    return image;
}

QImage photo(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    std::uint32_t state = 0x2545F491u;
    const int w = std::max(1, size.width());
    const int h = std::max(1, size.height());
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state % 25) - 12;
            const int dx = x - w / 3;
            const int dy = y - h / 2;
            const int glow = 90 - std::min(90, int((std::int64_t(dx) * dx + std::int64_t(dy) * dy) * 90 /
                                                   (std::int64_t(w) * w / 4 + 1)));
            row[x] = qRgb(std::clamp(40 + 160 * x / w + glow + noise, 0, 255),
                          std::clamp(70 + 120 * y / h + glow / 2 + noise, 0, 255),
                          std::clamp(200 - 120 * y / h + noise, 0, 255));
        }
    }
    return image;
}

QImage quadrants(QSize size, QColor topLeft, QColor topRight, QColor bottomLeft, QColor bottomRight) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int midX = size.width() / 2;
    const int midY = size.height() / 2;
    painter.fillRect(0, 0, midX, midY, topLeft);
    painter.fillRect(midX, 0, size.width() - midX, midY, topRight);
    painter.fillRect(0, midY, midX, size.height() - midY, bottomLeft);
    painter.fillRect(midX, midY, size.width() - midX, size.height() - midY, bottomRight);
    return image;
}

QString extension(const QString& format) {
    return format == u"jpeg" ? QStringLiteral("jpg") : format;
}

bool write(const QImage& image, const QString& path, const QString& format, int quality) {
    QByteArray bytes;
    if (format == u"heic")
        bytes = encodedHeic(image, quality, heif_orientation_normal);
    else if (format == u"gif")
        bytes = encodedGif(image);
    else
        bytes = encoded(image, format.toLatin1().constData(), quality);
    return !bytes.isEmpty() && writeBytes(path, bytes);
}

bool writeJpegWithOrientation(const QImage& image, const QString& path, int orientation) {
    QByteArray jpeg = encoded(image, "jpeg", 95);
    if (!jpeg.startsWith("\xff\xd8"))
        return fail("no JPEG written");
    jpeg.insert(2, exifOrientationSegment(orientation));
    return writeBytes(path, jpeg);
}

bool writeHeicWithOrientation(const QImage& image, const QString& path, int orientation) {
    const QByteArray heic = encodedHeic(image, 90, orientation);
    return !heic.isEmpty() && writeBytes(path, heic);
}

bool writeMovie(const QImage& frame, const QString& path, int rotation) {
    QTemporaryDir work;
    const QString png = work.filePath("frame.png");
    if (!frame.save(png, "PNG"))
        return fail("cannot write " + png);
    const QString container = QFileInfo(path).suffix().toLower() == u"mov" ? "mov" : "mp4";
    const QString plain = work.filePath("plain." + container);
    if (!runFfmpeg({"-loop", "1", "-framerate", "10", "-i", png, "-frames:v", "2", "-c:v", "mpeg4", "-q:v",
                    "2", "-pix_fmt", "yuv420p", "-f", container, plain}))
        return false;
    QString made = plain;
    if (rotation != 0) {
        made = work.filePath("turned." + container);
        // ffmpeg 6 and later take -display_rotation; ffmpeg 5 turns the "rotate" tag into the matrix.
        if (!runFfmpeg({"-display_rotation", QString::number(rotation), "-i", plain, "-c", "copy", "-f",
                        container, made},
                       false) &&
            !runFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + QString::number(rotation),
                        "-f", container, made}))
            return false;
    }
    const QByteArray bytes = readBytes(made);
    return !bytes.isEmpty() && writeBytes(path, bytes);
}

bool writePngHeader(const QString& path, quint32 width, quint32 height) {
    const QByteArray firstRow(qsizetype(width) * 3 + 1, '\0');
    return writeBytes(path, pngStart(width, height, 2) + pngChunk("IDAT", qCompress(firstRow, 9).mid(4)) +
                                pngChunk("IEND", {}));
}

bool writeGreyPng(const QString& path, QSize size) {
    // Every row is its filter byte (none) and black pixels.
    const QByteArray rows(qsizetype(size.height()) * (size.width() + 1), '\0');
    const QByteArray zlib = qCompress(rows, 1).mid(4); // qCompress prefixes the length
    return writeBytes(path, pngStart(quint32(size.width()), quint32(size.height()), 0) +
                                pngChunk("IDAT", zlib) + pngChunk("IEND", {}));
}

bool writeSparse(const QString& path, const QByteArray& head, qint64 length) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(head) != head.size() ||
        !file.resize(length))
        return fail("cannot write " + path + ": " + file.errorString());
    return true;
}

bool writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return fail("cannot write " + path + ": " + file.errorString());
    return true;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        fail(QStringLiteral("cannot encode as %1: %2").arg(QLatin1String(format), writer.errorString()));
        return {};
    }
    return bytes;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail("cannot read " + path + ": " + file.errorString());
        return {};
    }
    return file.readAll();
}

} // namespace pegwillow::testing::ImageFixtures
