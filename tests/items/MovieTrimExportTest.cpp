#include "items/MovieTrimExport.h"
#include "media/MovieFile.h"
#include "media/MovieFrame.h"
#include "support/CountingMovie.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MovieTrimExportTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return env.root() + "/" + name; }
    TestEnvironment env;
};

TEST_F(MovieTrimExportTest, FileTypeFollowsTheExtension) {
    const struct {
        const char* url;
        MovieTrimExport::FileType type;
    } cases[] = {
        {"/r/Screen Recording.mp4", MovieTrimExport::FileType::mpeg4},
        {"/r/clip.MP4", MovieTrimExport::FileType::mpeg4},
        {"/r/clip.mov", MovieTrimExport::FileType::quickTimeMovie},
        {"/r/clip.m4v", MovieTrimExport::FileType::quickTimeMovie},
        {"/r/clip.mp4.mov", MovieTrimExport::FileType::quickTimeMovie},
        {"/r/clip", MovieTrimExport::FileType::quickTimeMovie},
        {"/r/Screencast from 2026-12-18 18-52-15.webm", MovieTrimExport::FileType::webm},
        {"/r/clip.WebM", MovieTrimExport::FileType::webm},
        {"/r/2026-12-18 18-52-15.mkv", MovieTrimExport::FileType::matroska},
        {"/r/clip.MKV", MovieTrimExport::FileType::matroska},
        {"/r/clip.mkv.mp4", MovieTrimExport::FileType::mpeg4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MovieTrimExport::fileType(c.url), c.type) << c.url;
}

// 3 s at 30 frames a second, a key frame every second; the range 1.25 s to 2.5 s starts between key frames
// and between two frames: frame 37 is on screen at 1.25 s, frame 74 is the last before 2.5 s.
TEST_F(MovieTrimExportTest, CopiesTheRangeWithoutReencodingAndPlaysFromTheChosenStart) {
    const struct {
        const char* name;
        CountingMovie::Spec spec;
        const char* extension;
        QByteArray brand;
    } cases[] = {
        {"H.264 in MPEG-4", {"libx264", 90, 30, 30, 0, true}, "mp4", "isom"},
        {"H.264 with reordered frames in QuickTime", {"libx264", 90, 30, 30, 2, true}, "mov", "qt  "},
        {"MPEG-4 part 2 in QuickTime, no sound", {"mpeg4", 90, 30, 30, 0, false}, "mov", "qt  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = path(QStringLiteral("in.") + c.extension);
        const QString output = path(QStringLiteral("out.") + c.extension);
        QFile::remove(input);
        QFile::remove(output);
        ASSERT_TRUE(CountingMovie::write(input, c.spec));

        const MovieTrimExport exporter(input, output, MovieTrimExport::fileType(input), 1.25, 2.5);
        const MovieTrimResult result = exporter.run();
        ASSERT_TRUE(result.completed) << result.errorDescription.toStdString();
        EXPECT_TRUE(result.errorDescription.isEmpty());

        const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(output);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->majorBrand, c.brand);
        ASSERT_FALSE(decoded->frames.empty());
        EXPECT_EQ(decoded->frames.front(), 37);
        EXPECT_NEAR(decoded->times.front(), 0.0, 0.001);
        EXPECT_EQ(decoded->frames.back(), 74);
        std::vector<int> expected;
        for (int n = 37; n <= 74; ++n)
            expected.push_back(n);
        EXPECT_EQ(decoded->frames, expected);
        EXPECT_NEAR(decoded->duration, 1.25, 1.0 / 30);

        // Stream copy: same codecs and extra data, and every packet written is a packet of the input.
        const std::optional<CountingMovie::Packets> before = CountingMovie::packets(input);
        const std::optional<CountingMovie::Packets> after = CountingMovie::packets(output);
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->streams.size(), before->streams.size());
        for (size_t s = 0; s < after->streams.size(); ++s) {
            EXPECT_EQ(after->codecs[s], before->codecs[s]);
            EXPECT_EQ(after->extradata[s], before->extradata[s]);
            const std::set<QByteArray> original(before->streams[s].begin(), before->streams[s].end());
            ASSERT_FALSE(after->streams[s].empty());
            for (const QByteArray& packet : after->streams[s])
                EXPECT_TRUE(original.count(packet)) << "stream " << s << " holds a packet not in the input";
            EXPECT_LT(after->streams[s].size(), before->streams[s].size());
        }
    }
}

// WebM and Matroska have no edit list to hide a lead-in: the copy begins with the key frame at or before
// the start, at time zero. 3 s at 30 frames a second with a key frame every second, as above.
TEST_F(MovieTrimExportTest, WebMAndMatroskaKeepTheirContainerAndStartAtTheKeyFrame) {
    const struct {
        const char* name;
        CountingMovie::Spec spec;
        const char* extension;
        QByteArray docType;
    } movies[] = {
        {"VP8 in WebM, as GNOME Shell records", {"libvpx", 90, 30, 30, 0, false}, "webm", "webm"},
        {"VP8 and Opus in WebM", {"libvpx", 90, 30, 30, 0, true}, "webm", "webm"},
        {"VP9 and Opus in WebM", {"libvpx-vp9", 90, 30, 30, 0, true}, "webm", "webm"},
        {"H.264 with reordered frames and AAC in Matroska",
         {"libx264", 90, 30, 30, 2, true},
         "mkv",
         "matroska"},
        {"VP8 in Matroska", {"libvpx", 90, 30, 30, 0, false}, "mkv", "matroska"},
    };
    // Start and end in seconds; the frames kept, from the key frame at or before the start to the last
    // frame before the end. With sound, the pictures begin a few milliseconds late (the audio encoder's
    // delay), so no time lies on a frame's start.
    const struct {
        double start, end;
        int firstFrame, lastFrame;
    } ranges[] = {
        {1.25, 2.5, 30, 74}, // between key frames and between frames
        {2.05, 3.0, 60, 89}, // just after a key frame, to the end
        {0, 0.5, 0, 14},     // from the beginning
    };
    for (const auto& movie : movies) {
        SCOPED_TRACE(movie.name);
        const QString input = path(QStringLiteral("in.") + movie.extension);
        QFile::remove(input);
        ASSERT_TRUE(CountingMovie::write(input, movie.spec));
        const std::optional<CountingMovie::Packets> before = CountingMovie::packets(input);
        ASSERT_TRUE(before);
        for (const auto& range : ranges) {
            SCOPED_TRACE(std::to_string(range.start) + " s to " + std::to_string(range.end) + " s");
            const QString output = path(QStringLiteral("out.") + movie.extension);
            QFile::remove(output);
            const MovieTrimResult result =
                MovieTrimExport(input, output, MovieTrimExport::fileType(input), range.start, range.end)
                    .run();
            ASSERT_TRUE(result.completed) << result.errorDescription.toStdString();

            const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(output);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->formatName, "matroska,webm");
            EXPECT_EQ(decoded->docType, movie.docType);
            std::vector<int> expected;
            for (int n = range.firstFrame; n <= range.lastFrame; ++n)
                expected.push_back(n);
            EXPECT_EQ(decoded->frames, expected);
            ASSERT_FALSE(decoded->times.empty());
            EXPECT_NEAR(decoded->times.front(), 0.0, 0.001);
            EXPECT_NEAR(decoded->startTime, 0.0, 0.001);
            EXPECT_NEAR(decoded->duration, (range.lastFrame + 1 - range.firstFrame) / 30.0, 1.0 / 30);

            const std::optional<CountingMovie::Packets> after = CountingMovie::packets(output);
            ASSERT_TRUE(after);
            ASSERT_EQ(after->streams.size(), before->streams.size());
            for (size_t s = 0; s < after->streams.size(); ++s) {
                EXPECT_EQ(after->codecs[s], before->codecs[s]);
                const std::set<QByteArray> original(before->streams[s].begin(), before->streams[s].end());
                ASSERT_FALSE(after->streams[s].empty());
                for (const QByteArray& packet : after->streams[s])
                    EXPECT_TRUE(original.count(packet))
                        << "stream " << s << " holds a packet not in the input";
            }
        }
    }
}

// The trim window ends an untouched range at the recording's length, which a WebM written by FFmpeg's
// muxer gives as the start of its last frame.
TEST_F(MovieTrimExportTest, AnEndAtTheRecordingsLengthKeepsTheLastFrame) {
    const struct {
        const char* name;
        CountingMovie::Spec spec;
    } movies[] = {
        {"clip.webm", {"libvpx", 90, 30, 30, 0, false}},
        {"clip.mkv", {"libx264", 90, 30, 30, 2, true}},
        {"clip.mp4", {"libx264", 90, 30, 30, 2, true}},
    };
    for (const auto& movie : movies) {
        SCOPED_TRACE(movie.name);
        const QString input = path(movie.name);
        const QString output = path(QStringLiteral("trimmed ") + movie.name);
        ASSERT_TRUE(CountingMovie::write(input, movie.spec));
        const std::optional<Seconds> length = movieDuration(input);
        ASSERT_TRUE(length);
        EXPECT_NEAR(*length, 3.0, 0.05);
        const MovieTrimResult result =
            MovieTrimExport(input, output, MovieTrimExport::fileType(input), 2.5, *length).run();
        ASSERT_TRUE(result.completed) << result.errorDescription.toStdString();
        const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(output);
        ASSERT_TRUE(decoded);
        ASSERT_FALSE(decoded->frames.empty());
        EXPECT_EQ(decoded->frames.back(), 89);
    }
}

TEST_F(MovieTrimExportTest, AWholeRangeKeepsEveryFrame) {
    const QString input = path("whole.mov");
    const QString output = path("whole-out.mov");
    ASSERT_TRUE(CountingMovie::write(input, {"libx264", 60, 30, 30, 2, true}));
    const MovieTrimResult result =
        MovieTrimExport(input, output, MovieTrimExport::FileType::quickTimeMovie, 0, 2.0).run();
    ASSERT_TRUE(result.completed) << result.errorDescription.toStdString();
    const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(output);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->frames.size(), 60u);
    EXPECT_EQ(decoded->frames.front(), 0);
    EXPECT_EQ(decoded->frames.back(), 59);
    EXPECT_NEAR(decoded->duration, 2.0, 1.0 / 30);
}

// A recording made on a turned screen plays turned; the copy must keep the track's display matrix.
TEST_F(MovieTrimExportTest, KeepsTheDisplayRotation) {
    QImage frame(64, 32, QImage::Format_RGB32);
    frame.fill(Qt::red);
    const QString input = path("turned.mov");
    ASSERT_TRUE(ImageFixtures::writeMovie(frame, input, 90));
    ASSERT_EQ(firstFrame(input, 256).value_or(QImage()).size(), QSize(32, 64));
    const QString output = path("turned-out.mov");
    const MovieTrimResult result =
        MovieTrimExport(input, output, MovieTrimExport::FileType::quickTimeMovie, 0, 0.2).run();
    ASSERT_TRUE(result.completed) << result.errorDescription.toStdString();
    EXPECT_EQ(firstFrame(output, 256).value_or(QImage()).size(), QSize(32, 64));
}

TEST_F(MovieTrimExportTest, FailsWithAReasonForInputsItCannotCopy) {
    const QString whole = path("whole.mp4");
    ASSERT_TRUE(CountingMovie::write(whole, {"libx264", 90, 30, 30, 0, true}));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile truncated(path("truncated.mp4"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(bytes.left(bytes.size() / 3));
    truncated.close();
    QFile text(path("text.mp4"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Not a movie at all.\n");
    text.close();

    // A name that promises one container holding another: each is opened with its name's demuxer only.
    const QString webm = path("real.webm");
    ASSERT_TRUE(CountingMovie::write(webm, {"libvpx", 30, 30, 30, 0, false}));
    ASSERT_TRUE(QFile::copy(whole, path("mp4 named.webm")));
    ASSERT_TRUE(QFile::copy(webm, path("webm named.mp4")));
    ASSERT_TRUE(QFile::copy(whole, path("mp4 named.mkv")));
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(Qt::red);
    ASSERT_TRUE(still.save(path("png named.webm"), "PNG"));
    ASSERT_TRUE(QFile::copy(whole, path("movie named.m4v")));

    const struct {
        const char* name;
        QString input;
        double start, end;
    } cases[] = {
        {"missing", path("missing.mp4"), 1.25, 2.5},
        {"truncated", path("truncated.mp4"), 1.25, 2.5},
        {"not a movie", path("text.mp4"), 0, 1},
        {"a folder", env.root(), 0, 1},
        {"an empty range", whole, 2.0, 2.0},
        {"a reversed range", whole, 2.0, 1.0},
        {"past the end", whole, 5.0, 6.0},
        {"an MPEG-4 movie named .webm", path("mp4 named.webm"), 0, 1},
        {"a WebM movie named .mp4", path("webm named.mp4"), 0, 1},
        {"an MPEG-4 movie named .mkv", path("mp4 named.mkv"), 0, 1},
        {"a PNG named .webm", path("png named.webm"), 0, 1},
        {"a name that is no movie's", path("movie named.m4v"), 0, 1},
        {"WebM past the end", webm, 2.0, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = path("out.mp4");
        QFile::remove(output);
        const QByteArray bytes = contents(c.input);
        const MovieTrimResult result =
            MovieTrimExport(c.input, output, MovieTrimExport::fileType(c.input), c.start, c.end).run();
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.errorDescription.isEmpty());
        EXPECT_EQ(contents(c.input), bytes) << "the input is untouched";
    }
}

} // namespace
