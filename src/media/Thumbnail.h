#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace pegwillow {

// The thumbnail of an image or movie file, its long side at most `maxPixels`, orientation applied.
// Absent when the file cannot be read, is not an image or movie, or lies outside the image limits.
std::optional<QImage> makeThumbnail(const QString& path, int maxPixels);

// Whether the file is an image that lies outside the image limits: more bytes than allowed, or a header
// that claims more pixels. Such a capture is never decoded; its card shows `tooLargeThumbnail`.
bool exceedsImageLimits(const QString& path);

// A card picture drawn by us for a capture too large to decode: a short text and the file name, its long
// side `maxPixels`.
QImage tooLargeThumbnail(const QString& path, int maxPixels);

} // namespace pegwillow
