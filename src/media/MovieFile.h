#pragma once

#include "platform/Time.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <optional>

struct AVFormatContext;

namespace pegwillow {

// A container a screen recording comes in, known by the file's extension.
struct MovieFormat {
    QLatin1StringView extension; // lower-case, without the dot
    const char* demuxer;         // the one FFmpeg demuxer such a file is opened with
    const char* muxer;           // the FFmpeg muxer that writes the same container
};

// QuickTime and MPEG-4 from macOS and most tools; WebM (GNOME Shell's screencasts, VP8/VP9) and Matroska
// (OBS, Kooha, SimpleScreenRecorder) from Linux desktop recorders.
inline constexpr std::array<MovieFormat, 4> movieFormats{{
    {QLatin1StringView("mov"), "mov", "mov"},
    {QLatin1StringView("mp4"), "mov", "mp4"},
    {QLatin1StringView("webm"), "matroska", "webm"},
    {QLatin1StringView("mkv"), "matroska", "matroska"},
}};

// The format for the file's extension, compared lower-cased; null for anything else.
const MovieFormat* movieFormat(const QString& path);

// Whether the file is a movie by its extension; everything else on the line is treated as an image.
bool isMovieFile(const QString& path);

// Opens a regular file with the demuxer its extension names and the file protocol only, so that whatever
// the file holds, FFmpeg neither probes other formats nor opens other files or URLs (playlists,
// references). An FFmpeg error code on failure (AVERROR(EINVAL) for a name that is no movie's).
int openMovieFile(const QString& path, AVFormatContext** format);

// The movie's length as its container's header gives it, without reading its pictures; absent when the
// file cannot be opened or the header gives none.
std::optional<Seconds> movieDuration(const QString& path);

} // namespace pegwillow
