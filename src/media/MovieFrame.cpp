#include "media/MovieFrame.h"

#include "media/AvPointers.h"
#include "media/ImageLimits.h"
#include "media/ImageScaling.h"
#include "media/MovieFile.h"

#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace pegwillow {

namespace {

// A movie whose first frame needs more packets than this is treated as undecodable.
constexpr int maxPacketsBeforeFrame = 512;

// Clockwise degrees a player turns the picture, from the track's display matrix.
double displayRotation(const AVStream* stream) {
    const uint8_t* matrix = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
    if (const AVPacketSideData* side =
            av_packet_side_data_get(stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data,
                                    AV_PKT_DATA_DISPLAYMATRIX);
        side && side->size >= 9 * sizeof(int32_t))
        matrix = side->data;
#else
    size_t size = 0;
    matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t))
        matrix = nullptr;
#endif
    if (!matrix)
        return 0;
    // av_display_rotation_get answers counterclockwise, and not quite exactly from the fixed-point matrix.
    const double degrees = -std::round(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
    if (std::isnan(degrees))
        return 0;
    return degrees - 360 * std::floor(degrees / 360);
}

struct OpenMovie {
    AvPtr<AVFormatContext> format;
    AvPtr<AVCodecContext> decoder;
    AVStream* stream = nullptr;
    int streamIndex = -1;
};

// Hands out the video's decoded frames in display order, reading packets as the decoder asks for them.
class FrameDecoder {
public:
    // `fromKeyFrame`: packets before the first key frame are skipped (they follow a seek and cannot decode).
    FrameDecoder(OpenMovie& movie, bool fromKeyFrame)
        : movie_(movie)
        , packet_(av_packet_alloc())
        , waitForKey_(fromKeyFrame) {}

    // Absent at the end, when memory runs out, or after too many packets without a frame.
    AvPtr<AVFrame> next() {
        AvPtr<AVFrame> frame(av_frame_alloc());
        if (!frame || !packet_)
            return nullptr;
        int packets = 0;
        for (;;) {
            const int received = avcodec_receive_frame(movie_.decoder.get(), frame.get());
            if (received == 0)
                return frame;
            if (received != AVERROR(EAGAIN) || draining_)
                return nullptr;
            if (av_read_frame(movie_.format.get(), packet_.get()) < 0) {
                // End of file: the decoder may still hold frames back.
                avcodec_send_packet(movie_.decoder.get(), nullptr);
                draining_ = true;
                continue;
            }
            if (packet_->stream_index == movie_.streamIndex &&
                (!waitForKey_ || (packet_->flags & AV_PKT_FLAG_KEY))) {
                waitForKey_ = false;
                if (firstDecodeTime_ == AV_NOPTS_VALUE)
                    firstDecodeTime_ = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
                if (++packets > maxPacketsBeforeFrame)
                    return nullptr;
                // A damaged packet is skipped, as players do; a later one may still decode.
                avcodec_send_packet(movie_.decoder.get(), packet_.get());
            }
            av_packet_unref(packet_.get());
        }
    }

    // The decode time of the first packet decoded (after a seek, the key frame's); none before.
    int64_t firstDecodeTime() const { return firstDecodeTime_; }

private:
    OpenMovie& movie_;
    AvPtr<AVPacket> packet_;
    bool waitForKey_;
    bool draining_ = false;
    int64_t firstDecodeTime_ = AV_NOPTS_VALUE;
};

enum class Decoding { firstFrame, manyFrames };

std::unique_ptr<OpenMovie> openMovie(const QString& path, Decoding decoding) {
    AVFormatContext* opened = nullptr;
    if (openMovieFile(path, &opened) < 0)
        return nullptr;
    auto movie = std::make_unique<OpenMovie>();
    movie->format.reset(opened);
    AVFormatContext* format = movie->format.get();
    if (avformat_find_stream_info(format, nullptr) < 0)
        return nullptr;

    const AVCodec* codec = nullptr;
    movie->streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (movie->streamIndex < 0 || !codec)
        return nullptr;
    AVStream* stream = movie->stream = format->streams[movie->streamIndex];
    if (!ImageLimits::withinPixelLimit(QSize(stream->codecpar->width, stream->codecpar->height)))
        return nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != movie->streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }

    movie->decoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* decoder = movie->decoder.get();
    if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
        return nullptr;
    decoder->pkt_timebase = stream->time_base;
    // Frame threads would hold the first picture back until several packets are in; a seek to a later
    // frame decodes a run of frames, which they share out.
    decoder->thread_type =
        decoding == Decoding::firstFrame ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
    decoder->thread_count = 0;
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        return nullptr;
    return movie;
}

bool seek(OpenMovie& movie, int64_t time) {
    // Backward: the key frame at or before `time`, by decode time.
    if (av_seek_frame(movie.format.get(), movie.streamIndex, time, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(movie.format.get(), movie.streamIndex, INT64_MIN, time, INT64_MAX, 0) < 0)
        return false;
    avcodec_flush_buffers(movie.decoder.get());
    return true;
}

// The latest frame shown at or before `wanted` (stream time), or the first frame when none is.
AvPtr<AVFrame> decodeFrameAt(OpenMovie& movie, int64_t wanted) {
    const int64_t firstTime = movie.stream->start_time == AV_NOPTS_VALUE ? 0 : movie.stream->start_time;
    int64_t seekTarget = wanted;
    for (int attempt = 0;; ++attempt) {
        const bool fromStart = seekTarget <= firstTime || attempt >= 8;
        if (!seek(movie, fromStart ? firstTime : seekTarget))
            return nullptr;
        FrameDecoder decoder(movie, true);
        AvPtr<AVFrame> shown;
        while (AvPtr<AVFrame> frame = decoder.next()) {
            const int64_t time = frame->best_effort_timestamp;
            if (time == AV_NOPTS_VALUE || time < wanted) {
                shown = std::move(frame);
                continue;
            }
            if (time == wanted || shown)
                return time == wanted ? std::move(frame) : std::move(shown);
            if (fromStart)
                return frame; // the movie's first picture shows only after `wanted`
            break;
        }
        if (shown || fromStart)
            return shown;
        // The key frame found shows after `wanted` (reordered frames): the picture shown at `wanted`
        // belongs to the group of pictures before it. The index is searched by decode time.
        const int64_t keyTime = decoder.firstDecodeTime();
        if (keyTime == AV_NOPTS_VALUE)
            return nullptr;
        seekTarget = std::min(seekTarget, keyTime) - 1;
    }
}

// `frame` converted to 32-bit RGB at `size`.
QImage scaledFrame(const AVFrame* frame, QSize size) {
    const auto pixelFormat = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    if (!descriptor)
        return {};
    const bool smaller = size.width() < frame->width || size.height() < frame->height;
    AvPtr<SwsContext> scaler(sws_getContext(frame->width, frame->height, pixelFormat, size.width(),
                                            size.height(), AV_PIX_FMT_RGB32, smaller ? SWS_AREA : SWS_BICUBIC,
                                            nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
        // swscale assumes BT.601 and limited range unless told what the stream says.
        const int colorspace =
            frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
        const int* coefficients = sws_getCoefficients(colorspace);
        sws_setColorspaceDetails(scaler.get(), coefficients, frame->color_range == AVCOL_RANGE_JPEG,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    // swscale wants aligned rows; QImage rows are only 4-byte aligned.
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_alloc(planes, strides, size.width(), size.height(), AV_PIX_FMT_RGB32, 32) < 0)
        return {};
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(planes[0], av_free);
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);

    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < size.height(); ++y)
        memcpy(image.scanLine(y), planes[0] + std::size_t(y) * strides[0], std::size_t(size.width()) * 4);
    const bool alpha = descriptor->flags & AV_PIX_FMT_FLAG_ALPHA;
    image.convertTo(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

// `picture` as a player shows it: pixel aspect applied, turned by the display rotation, fitted to
// `maxPixels`.
std::optional<QImage> shownPicture(const OpenMovie& movie, AVFrame* picture, int maxPixels) {
    if (!picture || !ImageLimits::withinPixelLimit(QSize(picture->width, picture->height)))
        return std::nullopt;

    const AVRational aspect = av_guess_sample_aspect_ratio(movie.format.get(), movie.stream, picture);
    const double pixelAspect = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    const QSizeF display(picture->width * pixelAspect, picture->height);
    const double degrees = displayRotation(movie.stream);
    QTransform rotation;
    rotation.rotate(degrees);
    const QSizeF turned = rotation.mapRect(QRectF(QPointF(), display)).size();
    const double longSide = std::max(turned.width(), turned.height());
    const double scale = std::min(1.0, maxPixels / longSide);
    const QSize size(std::max(1, qRound(display.width() * scale)),
                     std::max(1, qRound(display.height() * scale)));

    QImage image = scaledFrame(picture, size);
    if (image.isNull())
        return std::nullopt;
    if (degrees != 0) {
        // Quarter turns move pixels exactly; only odd angles need filtering.
        const bool quarterTurn = std::fmod(degrees, 90) == 0;
        image = image.transformed(rotation, quarterTurn ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

std::optional<QImage> firstFrame(const QString& path, int maxPixels) {
    if (maxPixels <= 0)
        return std::nullopt;
    const std::unique_ptr<OpenMovie> movie = openMovie(path, Decoding::firstFrame);
    if (!movie)
        return std::nullopt;
    const AvPtr<AVFrame> frame = FrameDecoder(*movie, false).next();
    return shownPicture(*movie, frame.get(), maxPixels);
}

std::optional<QImage> frameAt(const QString& path, Seconds time, int maxPixels) {
    return MovieFrameReader(path).frameAt(time, maxPixels);
}

struct MovieFrameReader::Movie : OpenMovie {};

MovieFrameReader::MovieFrameReader(QString path)
    : path_(std::move(path)) {}

MovieFrameReader::~MovieFrameReader() = default;

std::optional<QImage> MovieFrameReader::frameAt(Seconds time, int maxPixels) {
    if (maxPixels <= 0 || std::isnan(time) || unreadable_)
        return std::nullopt;
    if (!movie_) {
        std::unique_ptr<OpenMovie> opened = openMovie(path_, Decoding::manyFrames);
        if (!opened) {
            unreadable_ = true;
            return std::nullopt;
        }
        movie_ = std::make_unique<Movie>(Movie{std::move(*opened)});
    }
    // Times in the stream's own base, as the trim export reads them.
    const double bounded = std::clamp(time, -1e9, 1e9);
    const int64_t wanted =
        av_rescale_q(std::llrint(bounded * AV_TIME_BASE), AV_TIME_BASE_Q, movie_->stream->time_base);
    const AvPtr<AVFrame> frame = decodeFrameAt(*movie_, wanted);
    return shownPicture(*movie_, frame.get(), maxPixels);
}

} // namespace pegwillow
