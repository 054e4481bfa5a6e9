#pragma once

#include "platform/Time.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

namespace pegwillow {

// The first frame of a movie (any container of `movieFormats`, opened by its extension's demuxer) as
// shown by a player: the track's display rotation
// and pixel aspect applied, scaled to fit `maxPixels` × `maxPixels`, never enlarged.
// Absent when the file cannot be opened or holds no decodable video.
std::optional<QImage> firstFrame(const QString& path, int maxPixels);

// The picture a player shows at `time` seconds into the movie: the latest frame whose presentation time
// is at or before `time` (the first frame for earlier times, the last one at or past the end), sized and
// turned like `firstFrame`. Absent as for `firstFrame`, and for a time that is not a number.
std::optional<QImage> frameAt(const QString& path, Seconds time, int maxPixels);

// `frameAt` on a movie kept open between calls, for a picture that follows a moving control. The file is
// opened at the first call. Not for use by two threads at once.
class MovieFrameReader {
public:
    explicit MovieFrameReader(QString path);
    ~MovieFrameReader();
    MovieFrameReader(const MovieFrameReader&) = delete;
    MovieFrameReader& operator=(const MovieFrameReader&) = delete;

    std::optional<QImage> frameAt(Seconds time, int maxPixels);

private:
    struct Movie;
    QString path_;
    std::unique_ptr<Movie> movie_;
    bool unreadable_ = false;
};

} // namespace pegwillow
