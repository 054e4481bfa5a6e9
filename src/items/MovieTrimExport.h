#pragma once

#include <QString>

#include <functional>

namespace pegwillow {

class WorkQueue;

// How an export ended; `errorDescription` says why it failed (empty when it completed).
struct MovieTrimResult {
    bool completed = false;
    QString errorDescription;
};

// Writes the part [start, end) of a QuickTime or MPEG-4 movie to a new file without re-encoding: every
// stream the output container takes is copied packet for packet. A cut can only begin at a key frame, so
// the copy begins at the key frame at or before `start`, timestamps are shifted to make `start` time zero,
// and the edit list the muxer writes for the negative lead-in makes playback begin at `start`.
class MovieTrimExport {
public:
    enum class FileType { mpeg4, quickTimeMovie };

    // MPEG-4 for the extension "mp4" in any case; a QuickTime movie for everything else.
    static FileType fileType(const QString& url);

    MovieTrimExport(QString input, QString output, FileType outputFileType, double start, double end);

    // Blocking: not on the main thread. The output file is left as it is when this fails.
    MovieTrimResult run() const;
    // Runs on `queue`, then hands the result to `completion` on the main thread.
    void exportAsynchronously(WorkQueue& queue, std::function<void(MovieTrimResult)> completion) const;

    const QString input;
    const QString output;
    const FileType outputFileType;
    const double start; // seconds
    const double end;   // seconds

private:
    QString write() const; // the error, empty on success
};

} // namespace pegwillow
