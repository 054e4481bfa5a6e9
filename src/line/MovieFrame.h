#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace pegwillow {

// The first frame of a movie (QuickTime or MPEG-4) as shown by a player: the track's display rotation
// and pixel aspect applied, scaled to fit `maxPixels` × `maxPixels`, never enlarged.
// Absent when the file cannot be opened or holds no decodable video.
std::optional<QImage> firstFrame(const QString& path, int maxPixels);

} // namespace pegwillow
