#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

// Movies for the trim tests, encoded with FFmpeg's own encoders: every frame carries its number as a row
// of black and white blocks, so a decoded picture says which frame it is.
namespace pegwillow::testing::CountingMovie {

struct Spec {
    const char* encoder = "libx264"; // or "mpeg4", "libvpx" (VP8), "libvpx-vp9"
    int frames = 90;
    int framesPerSecond = 30;
    int keyFrameInterval = 30;
    int bFrames = 0;
    bool audio = true; // a sound track beside the video: Opus in WebM, AAC in the others
};

// The container follows the extension: ".mp4" MPEG-4, ".webm" WebM, ".mkv" Matroska, anything else
// QuickTime. False (with a test failure saying why) when the encoder is missing or writing fails.
bool write(const QString& path, const Spec& spec);

// The frame number a picture of such a movie shows; nothing when the blocks cannot be read.
std::optional<int> frameNumber(const QImage& picture);

struct Decoded {
    std::vector<int> frames;   // frame numbers in display order, as a player shows them
    std::vector<double> times; // their presentation times in seconds
    double duration = 0;       // the container's duration in seconds
    double startTime = 0;      // the container's first timestamp in seconds
    QByteArray formatName;     // the demuxer libavformat probes for it: "mov,mp4,…", "matroska,webm"
    QByteArray majorBrand;     // "qt  " or "isom"…
    QByteArray docType;        // the EBML document type of WebM and Matroska: "webm" or "matroska"
};
// Decodes the video honouring the edit list (FFmpeg's demuxer drops the hidden lead-in).
std::optional<Decoded> decode(const QString& path);

// The raw packets of every stream (stream index, bytes), and each stream's codec id and extra data.
struct Packets {
    std::vector<std::vector<QByteArray>> streams;
    std::vector<int> codecs;
    std::vector<QByteArray> extradata;
};
std::optional<Packets> packets(const QString& path);

} // namespace pegwillow::testing::CountingMovie
