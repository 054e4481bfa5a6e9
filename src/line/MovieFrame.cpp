#include "line/MovieFrame.h"

#include "line/ImageScaling.h"
#include "line/Thumbnail.h"

#include <QFile>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cmath>
#include <memory>

namespace pegwillow {

namespace {

struct AvFree {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
template <typename T> using AvPtr = std::unique_ptr<T, AvFree>;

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

std::optional<AvPtr<AVFrame>> decodeFirstFrame(AVFormatContext* format, int streamIndex,
                                               AVCodecContext* decoder) {
    AvPtr<AVPacket> packet(av_packet_alloc());
    AvPtr<AVFrame> frame(av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;
    int packets = 0;
    bool draining = false;
    for (;;) {
        const int received = avcodec_receive_frame(decoder, frame.get());
        if (received == 0)
            return frame;
        if (received != AVERROR(EAGAIN) || draining)
            return std::nullopt;
        const int read = av_read_frame(format, packet.get());
        if (read < 0) {
            // End of file: the decoder may still hold a frame back.
            avcodec_send_packet(decoder, nullptr);
            draining = true;
            continue;
        }
        if (packet->stream_index == streamIndex) {
            if (++packets > maxPacketsBeforeFrame)
                return std::nullopt;
            // A damaged packet is skipped, as players do; a later one may still decode.
            avcodec_send_packet(decoder, packet.get());
        }
        av_packet_unref(packet.get());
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

} // namespace

std::optional<QImage> firstFrame(const QString& path, int maxPixels) {
    if (maxPixels <= 0)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    // Only regular files: opening a FIFO would block this thread.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;

    // Only the QuickTime/MPEG-4 demuxer and the file protocol: whatever the file holds, it cannot make
    // FFmpeg probe other formats or open other files or URLs (playlists, references).
    const AVInputFormat* quickTime = av_find_input_format("mov");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const QByteArray url = "file:" + name;
    const int result = avformat_open_input(&opened, url.constData(), quickTime, &options);
    av_dict_free(&options);
    if (result < 0)
        return std::nullopt;
    AvPtr<AVFormatContext> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::nullopt;

    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return std::nullopt;
    AVStream* stream = format->streams[streamIndex];
    const qint64 width = stream->codecpar->width;
    const qint64 height = stream->codecpar->height;
    if (width <= 0 || height <= 0 || width * height > ImageLimits::maxPixels)
        return std::nullopt;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }

    AvPtr<AVCodecContext> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::nullopt;
    // Frame threads would hold the first picture back until several packets are in.
    decoder->thread_type = FF_THREAD_SLICE;
    decoder->thread_count = 0;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    const auto frame = decodeFirstFrame(format.get(), streamIndex, decoder.get());
    if (!frame)
        return std::nullopt;
    const AVFrame* picture = frame->get();
    if (picture->width <= 0 || picture->height <= 0 ||
        qint64(picture->width) * picture->height > ImageLimits::maxPixels)
        return std::nullopt;

    // The size a player shows: pixel aspect applied, then turned by the display rotation.
    const AVRational aspect = av_guess_sample_aspect_ratio(format.get(), stream, frame->get());
    const double pixelAspect = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
    const QSizeF display(picture->width * pixelAspect, picture->height);
    const double degrees = displayRotation(stream);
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

} // namespace pegwillow
