#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace pegwillow {

// Limits for any image that reaches the program from outside.
namespace ImageLimits {
inline constexpr std::int64_t maxBytes = 67'108'864; // 64 MiB
inline constexpr std::int64_t maxPixels = 80'000'000;
} // namespace ImageLimits

// True for "mov" and "mp4", compared lower-cased.
bool isMovieFile(const QString& path);

// The thumbnail of an image or movie file, its long side at most `maxPixels`, orientation applied.
// Absent when the file cannot be read, is not an image or movie, or lies outside the image limits.
std::optional<QImage> makeThumbnail(const QString& path, int maxPixels);

// The image as PNG bytes; absent for a null image or when encoding fails.
std::optional<QByteArray> encodedPNG(const QImage& image);

} // namespace pegwillow
