#pragma once

#include "media/MovieFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace pegwillow {

// Limits for any image that reaches the program from outside.
namespace ImageLimits {
inline constexpr std::int64_t maxBytes = 67'108'864; // 64 MiB
inline constexpr std::int64_t maxPixels = 80'000'000;
// Lets Qt allocate an image at the pixel limit with 4 bytes a pixel (its own default stops at 256 MiB).
inline constexpr int allocationLimitMiB = int((maxPixels * 4 + (1 << 20) - 1) >> 20);

// The formats decoded through Qt's readers. Its others (SVG, TGA, WBMP …) are left out: they are no
// captures, and some of them accept almost any bytes.
bool isQtImageFormat(const QByteArray& format);

// Whether the bytes of an image in `format` reach its end. Qt's JPEG and GIF readers turn a truncated
// file into a picture with a grey or missing lower part (libjpeg only warns), where its PNG reader fails.
bool isComplete(QByteArrayView data, const QByteArray& format);
} // namespace ImageLimits

// The thumbnail of an image or movie file, its long side at most `maxPixels`, orientation applied.
// Absent when the file cannot be read, is not an image or movie, or lies outside the image limits.
std::optional<QImage> makeThumbnail(const QString& path, int maxPixels);

// Whether the file is an image that lies outside the image limits: more bytes than allowed, or a header
// that claims more pixels. Such a capture is never decoded; its card shows `tooLargeThumbnail`.
bool exceedsImageLimits(const QString& path);

// A card picture drawn by us for a capture too large to decode: a short text and the file name, its long
// side `maxPixels`.
QImage tooLargeThumbnail(const QString& path, int maxPixels);

// The image as PNG bytes; absent for a null image or when encoding fails.
std::optional<QByteArray> encodedPNG(const QImage& image);

} // namespace pegwillow
