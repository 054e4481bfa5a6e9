#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace pegwillow {

// HEIF (HEIC) images through libheif, since Qt has no reader for them.
namespace HeifImage {

// True when `data` begins like a HEIF file libheif can decode.
bool isHeif(const QByteArray& data);

// The primary image with its rotation and mirroring applied, its long side at most `maxPixels`.
// Absent when the file cannot be decoded or its size lies beyond the image limits, which is checked
// before anything is decoded.
std::optional<QImage> thumbnail(const QByteArray& data, int maxPixels);

} // namespace HeifImage

} // namespace pegwillow
