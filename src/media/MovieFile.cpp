#include "media/MovieFile.h"

#include "media/AvPointers.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <cerrno>

namespace pegwillow {

const MovieFormat* movieFormat(const QString& path) {
    // Without QFileInfo: the folder watcher asks this for every file of a large folder.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < path.lastIndexOf(u'/'))
        return nullptr;
    const QStringView extension = QStringView(path).mid(dot + 1);
    for (const MovieFormat& format : movieFormats) {
        if (extension.compare(format.extension, Qt::CaseInsensitive) == 0)
            return &format;
    }
    return nullptr;
}

bool isMovieFile(const QString& path) {
    return movieFormat(path) != nullptr;
}

int openMovieFile(const QString& path, AVFormatContext** format) {
    const MovieFormat* movie = movieFormat(path);
    if (!movie)
        return AVERROR(EINVAL);
    const QByteArray name = QFile::encodeName(path);
    // Only regular files: opening a FIFO would block this thread.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return AVERROR(errno);
    if (!S_ISREG(status.st_mode))
        return AVERROR(EINVAL);
    const AVInputFormat* demuxer = av_find_input_format(movie->demuxer);
    if (!demuxer)
        return AVERROR_DEMUXER_NOT_FOUND;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray url = "file:" + name;
    const int result = avformat_open_input(format, url.constData(), demuxer, &options);
    av_dict_free(&options);
    return result;
}

std::optional<Seconds> movieDuration(const QString& path) {
    AVFormatContext* opened = nullptr;
    if (openMovieFile(path, &opened) < 0)
        return std::nullopt;
    const AvPtr<AVFormatContext> format(opened);
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0)
        return std::nullopt;
    return double(format->duration) / AV_TIME_BASE;
}

} // namespace pegwillow
