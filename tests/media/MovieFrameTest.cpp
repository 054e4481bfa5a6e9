#include "media/MovieFrame.h"

#include "support/CountingMovie.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace pegwillow {
namespace {

namespace CountingMovie = testing::CountingMovie;

constexpr double infinity = std::numeric_limits<double>::infinity();

using DisplayMatrix = std::array<int32_t, 9>;
// Display matrices (16.16 fixed point, as QuickTime stores them) and the quarter turns players apply.
constexpr int32_t one = 1 << 16;
constexpr DisplayMatrix clockwise{0, one, 0, -one, 0, 0, 0, 0, 1 << 30};
constexpr DisplayMatrix halfTurn{-one, 0, 0, 0, -one, 0, 0, 0, 1 << 30};
constexpr DisplayMatrix counterclockwise{0, -one, 0, one, 0, 0, 0, 0, 1 << 30};

// `from` copied packet for packet to `to`, with `matrix` on the video track, as a phone or a turned
// screen records it.
bool writeTurned(const QString& from, const QString& to, const DisplayMatrix& matrix) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, QFile::encodeName(from).constData(), nullptr, nullptr) < 0)
        return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(
        opened, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(in.get(), nullptr) < 0)
        return false;
    AVFormatContext* allocated = nullptr;
    if (avformat_alloc_output_context2(&allocated, nullptr, "mov", nullptr) < 0)
        return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(allocated, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* copy = avformat_new_stream(out.get(), nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, in->streams[i]->codecpar) < 0)
            return false;
        copy->codecpar->codec_tag = 0;
        copy->time_base = in->streams[i]->time_base;
        if (in->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
        AVPacketSideData* side =
            av_packet_side_data_new(&copy->codecpar->coded_side_data, &copy->codecpar->nb_coded_side_data,
                                    AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t), 0);
        uint8_t* data = side ? side->data : nullptr;
#else
        uint8_t* data = av_stream_new_side_data(copy, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
#endif
        if (!data)
            return false;
        memcpy(data, matrix.data(), sizeof(matrix));
    }
    if (avio_open(&out->pb, QFile::encodeName(to).constData(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out.get(), nullptr) < 0)
        return false;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[packet->stream_index]->time_base);
        if (av_interleaved_write_frame(out.get(), packet.get()) < 0)
            return false;
    }
    return av_write_trailer(out.get()) >= 0;
}

std::string describe(const std::optional<QImage>& frame) {
    if (!frame)
        return "no frame";
    const std::optional<int> number = CountingMovie::frameNumber(*frame);
    return number ? "frame " + std::to_string(*number) : "an unreadable picture";
}

class MovieFrameTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Three seconds at 30 frames a second, a key frame every second: the picture at a time is the frame on
// screen then, whatever the codec, container or frame reordering.
TEST_F(MovieFrameTest, EachTimeShowsTheFrameOnScreenThen) {
    const struct {
        const char* name;
        CountingMovie::Spec spec;
    } movies[] = {
        {"h264.mov", {"libx264", 90, 30, 30, 0, true}},
        {"reordered h264.mp4", {"libx264", 90, 30, 30, 2, true}},
        {"mpeg4.mov", {"mpeg4", 90, 30, 30, 0, false}},
        {"reordered h264.mov", {"libx264", 90, 30, 30, 2, false}},
        {"reordered mpeg4.mp4", {"mpeg4", 90, 30, 30, 2, false}},
        {"vp8.webm", {"libvpx", 90, 30, 30, 0, false}},
        {"vp9.webm", {"libvpx-vp9", 90, 30, 30, 0, false}},
        {"reordered h264.mkv", {"libx264", 90, 30, 30, 2, false}},
    };
    // Between frames the earlier one is on screen; past the end, the last. Just before the key frame at
    // 2 s, the reordered movies' key frame is decoded before the frame wanted, and shows after it.
    const struct {
        double time;
        int frame;
    } times[] = {
        {1.5, 45},  {0, 0},         {1.51, 45},    {2.0, 60},  {1.99, 59}, {1.0 - 0.001, 29},
        {2.99, 89}, {3.0, 89},      {3.5, 89},     {1000, 89}, {-1, 0},    {infinity, 89},
        {0.04, 1},  {-infinity, 0}, {0.5 / 30, 0}, {1.96, 58}, {1.94, 58}, {1.92, 57},
    };
    for (const auto& movie : movies) {
        SCOPED_TRACE(movie.name);
        const QString file = path(movie.name);
        ASSERT_TRUE(CountingMovie::write(file, movie.spec));
        // Once each from a fresh open, then all in turn on one open movie, forwards and backwards:
        // a seek must not leave an earlier picture behind in the decoder.
        MovieFrameReader reader(file);
        std::vector<std::optional<QImage>> inTurn;
        for (const auto& t : times)
            inTurn.push_back(reader.frameAt(t.time, 320));
        for (std::size_t i = std::size(times); i-- > 0;) {
            SCOPED_TRACE("at " + std::to_string(times[i].time) + " s, reading backwards");
            const std::optional<QImage> again = reader.frameAt(times[i].time, 320);
            EXPECT_EQ(again ? CountingMovie::frameNumber(*again) : std::nullopt, times[i].frame)
                << describe(again);
        }
        for (std::size_t i = 0; i < std::size(times); ++i) {
            SCOPED_TRACE("at " + std::to_string(times[i].time) + " s");
            const std::optional<QImage> fresh = frameAt(file, times[i].time, 320);
            ASSERT_TRUE(fresh);
            EXPECT_EQ(fresh->size(), QSize(320, 240));
            EXPECT_EQ(CountingMovie::frameNumber(*fresh), times[i].frame) << describe(fresh);
            EXPECT_EQ(inTurn[i] ? CountingMovie::frameNumber(*inTurn[i]) : std::nullopt, times[i].frame)
                << "in turn: " << describe(inTurn[i]);
        }
    }
}

TEST_F(MovieFrameTest, PictureFitsTheLongSideWithoutEnlarging) {
    const QString file = path("clip.mov");
    ASSERT_TRUE(CountingMovie::write(file, {"libx264", 30, 30, 30, 0, false}));
    const struct {
        int maxPixels;
        QSize size;
    } cases[] = {{160, {160, 120}}, {319, {319, 239}}, {320, {320, 240}}, {4000, {320, 240}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxPixels);
        const std::optional<QImage> frame = frameAt(file, 0.5, c.maxPixels);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), c.size);
        EXPECT_EQ(CountingMovie::frameNumber(*frame), 15) << describe(frame);
    }
}

TEST_F(MovieFrameTest, TurnedMoviesShowTurnedAsPlayersShowThem) {
    const QString plain = path("plain.mov");
    ASSERT_TRUE(CountingMovie::write(plain, {"libx264", 90, 30, 30, 0, true}));
    const struct {
        const char* name;
        DisplayMatrix matrix;
        int clockwiseTurn;
        QSize size;
    } cases[] = {
        {"clockwise.mov", clockwise, 90, {240, 320}},
        {"half turn.mov", halfTurn, 180, {320, 240}},
        {"counterclockwise.mov", counterclockwise, 270, {240, 320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        ASSERT_TRUE(writeTurned(plain, file, c.matrix));
        const std::optional<QImage> frame = frameAt(file, 1.5, 320);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), c.size);
        // Turned back, the picture reads as the recorded one.
        const QImage upright = frame->transformed(QTransform().rotate(-c.clockwiseTurn));
        EXPECT_EQ(CountingMovie::frameNumber(upright), 45) << describe(upright);
        EXPECT_EQ(upright.size(), QSize(320, 240));
        EXPECT_EQ(firstFrame(file, 320).value_or(QImage()).size(), c.size);
    }
}

TEST_F(MovieFrameTest, NothingForWhatCannotBeDecoded) {
    const QString good = path("good.mov");
    ASSERT_TRUE(CountingMovie::write(good, {"mpeg4", 30, 30, 30, 0, false}));
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return file.fileName();
    };
    const struct {
        const char* what;
        QString file;
        double time;
        int maxPixels;
    } cases[] = {
        {"a missing file", path("missing.mov"), 0.5, 320},
        {"text named .mov", write("text.mov", "Not a movie at all.\n"), 0.5, 320},
        {"the first half of a movie", write("half.mov", bytes.left(bytes.size() / 2)), 0.5, 320},
        {"a folder", dir.path(), 0.5, 320},
        {"a time that is not a number", good, std::nan(""), 320},
        {"no room for a picture", good, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(frameAt(c.file, c.time, c.maxPixels)) << describe(frameAt(c.file, c.time, c.maxPixels));
        MovieFrameReader reader(c.file);
        EXPECT_FALSE(reader.frameAt(c.time, c.maxPixels));
        EXPECT_FALSE(reader.frameAt(c.time, c.maxPixels)) << "asked again";
    }
    // The same reader still answers for a good time after a bad one.
    MovieFrameReader reader(good);
    EXPECT_FALSE(reader.frameAt(std::nan(""), 320));
    EXPECT_EQ(CountingMovie::frameNumber(reader.frameAt(0.5, 320).value_or(QImage())), 15);
}

} // namespace
} // namespace pegwillow
