#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class QFile;

namespace pegwillow {

// The URL a media player is given for a local movie, and what keeps it valid while the movie plays.
// WORKAROUND(Qt 6.4): its FFmpeg backend hands a local file's path to FFmpeg as Latin-1
// (QUrl::toEncoded with PreferLocalFile), so a path with a letter outside ASCII (a home named "Jürgen")
// cannot be opened. Such a file is handed over as /proc/self/fd/N of a descriptor held open meanwhile.
// No upstream report found; the backend:
// https://code.qt.io/cgit/qt/qtmultimedia.git/tree/src/plugins/multimedia/ffmpeg?h=v6.4.2
class PlayerSource {
public:
    PlayerSource();
    ~PlayerSource();
    PlayerSource(const PlayerSource&) = delete;
    PlayerSource& operator=(const PlayerSource&) = delete;

    // Lets go of the previous file. An empty URL when the file cannot be opened.
    QUrl open(const QString& path);
    void close();

private:
    std::unique_ptr<QFile> held_;
};

} // namespace pegwillow
