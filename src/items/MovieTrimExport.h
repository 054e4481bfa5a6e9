#pragma once

#include <QString>

namespace pegwillow {

// How an export ended; `errorDescription` says why it failed (empty when it completed).
struct MovieTrimResult {
    bool completed = false;
    QString errorDescription;
};

// Writes the part [start, end) of a movie to a new file without re-encoding: every stream the output
// container takes is copied packet for packet. The input is opened with the demuxer its extension names
// (`movieFormats`). A cut can only begin at a key frame, so the copy begins at the key frame at or before
// `start`. In QuickTime and MPEG-4 timestamps are shifted to make `start` time zero, and the edit list the
// muxer writes for the negative lead-in makes playback begin at `start`. WebM and Matroska have no edit
// lists: there the kept part begins at that key frame, which becomes time zero.
class MovieTrimExport {
public:
    enum class FileType { mpeg4, quickTimeMovie, webm, matroska };

    // The recording's own container by its extension in any case: MPEG-4 for "mp4", WebM for "webm",
    // Matroska for "mkv"; a QuickTime movie for everything else.
    static FileType fileType(const QString& url);
    // The FFmpeg muxer that writes `type`.
    static const char* muxer(FileType type);

    MovieTrimExport(QString input, QString output, FileType outputFileType, double start, double end);

    // Blocking: not on the main thread. The output file is left as it is when this fails. Success means
    // that the output, read as its name says, opens and shows its first frame.
    MovieTrimResult run() const;

    const QString input;
    const QString output;
    const FileType outputFileType;
    const double start; // seconds
    const double end;   // seconds

private:
    QString write() const; // the error, empty on success
};

} // namespace pegwillow
