#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QSize>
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

// Whether a picture of `size` has pixels and at most `maxPixels` of them.
bool withinPixelLimit(QSize size);

// The formats decoded through Qt's readers. Its others (SVG, TGA, WBMP …) are left out: they are no
// captures, and some of them accept almost any bytes.
bool isQtImageFormat(const QByteArray& format);

// The file name extensions (lower case) of the images a capture folder can hold.
const QSet<QString>& fileExtensions();

// Whether the bytes of an image in `format` reach its end. Qt's JPEG and GIF readers turn a truncated
// file into a picture with a grey or missing lower part (libjpeg only warns), where its PNG reader fails.
bool isComplete(QByteArrayView data, const QByteArray& format);

// The whole file, when it is a regular file of 1 byte up to `maxBytes`. A FIFO or device is refused
// (opening one for reading could block); a file that shrinks while it is read gives what was there.
std::optional<QByteArray> readFile(const QString& path);
} // namespace ImageLimits

} // namespace pegwillow
