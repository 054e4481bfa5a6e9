#include "support/CountingMovie.h"

#include "media/AvPointers.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace pegwillow::testing::CountingMovie {

namespace {

constexpr int width = 320;
constexpr int height = 240;
constexpr int bits = 8;
constexpr int block = 32; // the blocks run along the top, one per bit, lowest bit first

bool fail(const QString& why) {
    ADD_FAILURE() << why.toStdString();
    return false;
}

// Sends `frame` (null to flush) and writes what comes out.
int encode(AVFormatContext* out, AVCodecContext* encoder, AVStream* stream, AVFrame* frame) {
    int result = avcodec_send_frame(encoder, frame);
    if (result < 0)
        return result;
    AvPtr<AVPacket> packet(av_packet_alloc());
    while ((result = avcodec_receive_packet(encoder, packet.get())) >= 0) {
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if ((result = av_interleaved_write_frame(out, packet.get())) < 0)
            return result;
    }
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
}

void drawFrame(AVFrame* frame, int number) {
    for (int y = 0; y < height; ++y)
        memset(frame->data[0] + y * frame->linesize[0], 128, width);
    for (int y = 0; y < height / 2; ++y) {
        memset(frame->data[1] + y * frame->linesize[1], 128, width / 2);
        memset(frame->data[2] + y * frame->linesize[2], 128, width / 2);
    }
    for (int bit = 0; bit < bits; ++bit) {
        const uint8_t value = (number >> bit) & 1 ? 235 : 16;
        for (int y = 0; y < block; ++y)
            memset(frame->data[0] + y * frame->linesize[0] + bit * block + 4, value, block - 8);
    }
    // Something that moves, so that frames differ beyond their number.
    const int x = (number * 3) % (width - 20);
    for (int y = 120; y < 140; ++y)
        memset(frame->data[0] + y * frame->linesize[0] + x, 235, 20);
}

} // namespace

bool write(const QString& path, const Spec& spec) {
    av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are noise here
    const AVCodec* videoCodec = avcodec_find_encoder_by_name(spec.encoder);
    if (!videoCodec)
        return fail(QStringLiteral("FFmpeg's %1 encoder is missing: install the Debian package libavcodec59 "
                                   "with its encoders (libavcodec-extra for libx264)")
                        .arg(spec.encoder));
    const QString extension = QFileInfo(path).suffix().toLower();
    const bool webm = extension == u"webm";
    const char* muxer = extension == u"mp4"   ? "mp4"
                        : webm                ? "webm"
                        : extension == u"mkv" ? "matroska"
                                              : "mov";
    AVFormatContext* allocated = nullptr;
    if (avformat_alloc_output_context2(&allocated, nullptr, muxer, nullptr) < 0)
        return fail("no muxer");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(allocated, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });

    AvPtr<AVCodecContext> video(avcodec_alloc_context3(videoCodec));
    video->width = width;
    video->height = height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, spec.framesPerSecond};
    video->framerate = {spec.framesPerSecond, 1};
    video->gop_size = spec.keyFrameInterval;
    video->keyint_min = spec.keyFrameInterval;
    video->max_b_frames = spec.bFrames;
    video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const QByteArray encoder(spec.encoder);
    if (encoder == "libx264") {
        av_opt_set(video->priv_data, "preset", "veryfast", 0);
        av_opt_set(video->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
    } else if (encoder.startsWith("libvpx")) {
        // Key frames exactly at the interval (the least and the largest distance are both set above).
        video->bit_rate = 800'000;
        av_opt_set(video->priv_data, "deadline", "good", 0);
        av_opt_set_int(video->priv_data, "cpu-used", 5, 0);
    } else {
        video->bit_rate = 800'000;
        av_opt_set_int(video.get(), "sc_threshold", 1'000'000'000, AV_OPT_SEARCH_CHILDREN);
    }
    if (avcodec_open2(video.get(), videoCodec, nullptr) < 0)
        return fail(QStringLiteral("cannot open the %1 encoder").arg(spec.encoder));
    AVStream* videoStream = avformat_new_stream(out.get(), nullptr);
    avcodec_parameters_from_context(videoStream->codecpar, video.get());
    videoStream->time_base = video->time_base;

    AvPtr<AVCodecContext> audio;
    AVStream* audioStream = nullptr;
    if (spec.audio) {
        // WebM takes only Opus and Vorbis; FFmpeg's own Opus encoder is experimental.
        const AVCodec* soundCodec =
            webm ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!soundCodec)
            return fail(webm ? "FFmpeg's libopus encoder is missing" : "FFmpeg's AAC encoder is missing");
        audio.reset(avcodec_alloc_context3(soundCodec));
        audio->sample_rate = 48000;
        // One channel: planar and packed floats are laid out alike.
        audio->sample_fmt = webm ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->bit_rate = 64000;
        audio->time_base = {1, 48000};
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(audio.get(), soundCodec, nullptr) < 0)
            return fail(QStringLiteral("cannot open the %1 encoder").arg(soundCodec->name));
        audioStream = avformat_new_stream(out.get(), nullptr);
        avcodec_parameters_from_context(audioStream->codecpar, audio.get());
        audioStream->time_base = audio->time_base;
    }

    const QByteArray url = QFile::encodeName(path);
    if (avio_open(&out->pb, url.constData(), AVIO_FLAG_WRITE) < 0)
        return fail("cannot create " + path);
    if (avformat_write_header(out.get(), nullptr) < 0)
        return fail("cannot write the header of " + path);

    AvPtr<AVFrame> picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    av_frame_get_buffer(picture.get(), 0);
    AvPtr<AVFrame> sound;
    if (audio) {
        sound.reset(av_frame_alloc());
        sound->format = audio->sample_fmt;
        sound->nb_samples = audio->frame_size;
        sound->sample_rate = 48000;
        av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        av_frame_get_buffer(sound.get(), 0);
    }
    const int64_t totalSamples = int64_t(spec.frames) * 48000 / spec.framesPerSecond;
    int64_t samples = 0;
    for (int n = 0; n < spec.frames; ++n) {
        av_frame_make_writable(picture.get());
        drawFrame(picture.get(), n);
        picture->pts = n;
        if (encode(out.get(), video.get(), videoStream, picture.get()) < 0)
            return fail("cannot encode frame " + QString::number(n));
        // Audio keeps pace with the pictures.
        while (audio && samples < int64_t(n + 1) * 48000 / spec.framesPerSecond && samples < totalSamples) {
            av_frame_make_writable(sound.get());
            auto* data = reinterpret_cast<float*>(sound->data[0]);
            for (int i = 0; i < sound->nb_samples; ++i)
                data[i] = float(0.2 * std::sin(2 * M_PI * 440 * double(samples + i) / 48000));
            sound->pts = samples;
            samples += sound->nb_samples;
            if (encode(out.get(), audio.get(), audioStream, sound.get()) < 0)
                return fail("cannot encode audio");
        }
    }
    if (encode(out.get(), video.get(), videoStream, nullptr) < 0 ||
        (audio && encode(out.get(), audio.get(), audioStream, nullptr) < 0))
        return fail("cannot flush the encoders");
    if (av_write_trailer(out.get()) < 0)
        return fail("cannot finish " + path);
    return true;
}

std::optional<int> frameNumber(const QImage& picture) {
    if (picture.isNull())
        return std::nullopt;
    const QImage grey = picture.scaled(width, height).convertToFormat(QImage::Format_Grayscale8);
    int number = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const int value = qGray(grey.pixel(bit * block + block / 2, block / 2));
        if (value > 90 && value < 160)
            return std::nullopt; // not a block at all
        if (value >= 160)
            number |= 1 << bit;
    }
    return number;
}

// The DocType of an EBML header ("webm", "matroska"), which tells the two apart where libavformat's one
// demuxer for both does not; empty for other files.
static QByteArray ebmlDocType(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(64);
    if (!head.startsWith("\x1A\x45\xDF\xA3"))
        return {};
    const qsizetype at = head.indexOf("\x42\x82"); // the DocType element, a one-byte size after it
    if (at < 0 || at + 3 > head.size() || !(uchar(head[at + 2]) & 0x80))
        return {};
    return head.mid(at + 3, uchar(head[at + 2]) & 0x7F);
}

// The movie at `path` with its streams described; null when it cannot be read.
AvPtr<AVFormatContext> opened(const QString& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    AvPtr<AVFormatContext> format(context);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;
    return format;
}

std::optional<Decoded> decode(const QString& path) {
    AvPtr<AVFormatContext> format = opened(path);
    if (!format)
        return std::nullopt;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0)
        return std::nullopt;
    AVStream* stream = format->streams[index];
    AvPtr<AVCodecContext> decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;
    Decoded decoded;
    decoded.duration = format->duration == AV_NOPTS_VALUE ? 0 : double(format->duration) / AV_TIME_BASE;
    decoded.startTime = format->start_time == AV_NOPTS_VALUE ? 0 : double(format->start_time) / AV_TIME_BASE;
    decoded.formatName = format->iformat->name;
    if (const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0))
        decoded.majorBrand = brand->value;
    decoded.docType = ebmlDocType(path);
    AvPtr<AVPacket> packet(av_packet_alloc());
    AvPtr<AVFrame> frame(av_frame_alloc());
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            QImage image(frame->width, frame->height, QImage::Format_Grayscale8);
            for (int y = 0; y < frame->height; ++y)
                memcpy(image.scanLine(y), frame->data[0] + y * frame->linesize[0], frame->width);
            const std::optional<int> n = frameNumber(image);
            decoded.frames.push_back(n.value_or(-1));
            decoded.times.push_back(double(frame->best_effort_timestamp) * av_q2d(stream->time_base));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return decoded;
}

std::optional<Packets> packets(const QString& path) {
    AvPtr<AVFormatContext> format = opened(path);
    if (!format)
        return std::nullopt;
    Packets result;
    result.streams.resize(format->nb_streams);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* codec = format->streams[i]->codecpar;
        result.codecs.push_back(codec->codec_id);
        result.extradata.push_back(
            QByteArray(reinterpret_cast<const char*>(codec->extradata), codec->extradata_size));
    }
    AvPtr<AVPacket> packet(av_packet_alloc());
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        result.streams[packet->stream_index].push_back(
            QByteArray(reinterpret_cast<const char*>(packet->data), packet->size));
        av_packet_unref(packet.get());
    }
    return result;
}

} // namespace pegwillow::testing::CountingMovie
