#include "items/MovieTrimExport.h"

#include "media/AvPointers.h"
#include "media/MovieFile.h"
#include "media/MovieFrame.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

namespace pegwillow {

namespace {

// The size the first frame of a written movie is decoded at to prove it shows; small, as only decoding
// counts.
constexpr int readBackPixels = 64;

struct OutputFree {
    void operator()(AVFormatContext* format) const {
        if (format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

QString averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Whether the output container can carry the stream as it is.
bool carries(const AVOutputFormat* format, const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return false;
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO && codec->codec_type != AVMEDIA_TYPE_AUDIO &&
        codec->codec_type != AVMEDIA_TYPE_SUBTITLE)
        return false;
    return avformat_query_codec(format, codec->codec_id, FF_COMPLIANCE_NORMAL) == 1;
}

// The input's tag is kept when the output knows it for the same codec (hvc1 stays hvc1); otherwise the
// muxer picks its own.
unsigned codecTag(const AVOutputFormat* format, const AVCodecParameters* codec) {
    unsigned known = 0;
    if (!format->codec_tag || av_codec_get_id(format->codec_tag, codec->codec_tag) == codec->codec_id ||
        !av_codec_get_tag2(format->codec_tag, codec->codec_id, &known))
        return codec->codec_tag;
    return 0;
}

int copySideData(const AVStream* from, AVStream* to) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
    // The codec parameters carry it, and avcodec_parameters_copy copied them.
    (void)from;
    (void)to;
#else
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& side = from->side_data[i];
        uint8_t* data = av_stream_new_side_data(to, side.type, side.size);
        if (!data)
            return AVERROR(ENOMEM);
        memcpy(data, side.data, side.size);
    }
#endif
    return 0;
}

// One copied stream's progress. Packets come in decode order; with reordered frames, one whose time is
// at or past the end may still be a reference of an earlier frame that follows it, so such packets wait
// until it is known whether an earlier frame follows.
struct Track {
    int output = -1;
    int64_t start = 0; // the chosen start and end in the input stream's time base
    int64_t end = 0;
    bool started = false;
    bool finished = false;
    std::deque<AvPtr<AVPacket>> pastEnd;
    AvPtr<AVPacket> last; // written once the next one is known, so that its duration can end at `end`
};

} // namespace

MovieTrimExport::FileType MovieTrimExport::fileType(const QString& url) {
    const MovieFormat* format = movieFormat(url);
    if (!format)
        return FileType::quickTimeMovie;
    for (const FileType type :
         {FileType::mpeg4, FileType::quickTimeMovie, FileType::webm, FileType::matroska}) {
        if (qstrcmp(muxer(type), format->muxer) == 0)
            return type;
    }
    return FileType::quickTimeMovie;
}

const char* MovieTrimExport::muxer(FileType type) {
    switch (type) {
    case FileType::mpeg4:
        return "mp4";
    case FileType::quickTimeMovie:
        return "mov";
    case FileType::webm:
        return "webm";
    case FileType::matroska:
        return "matroska";
    }
    return "mov";
}

MovieTrimExport::MovieTrimExport(QString input, QString output, FileType outputFileType, double start,
                                 double end)
    : input(std::move(input))
    , output(std::move(output))
    , outputFileType(outputFileType)
    , start(start)
    , end(end) {}

MovieTrimResult MovieTrimExport::run() const {
    const QString error = write();
    return {error.isEmpty(), error};
}

QString MovieTrimExport::write() const {
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end <= start)
        return QStringLiteral("The time range %1 s to %2 s is empty.").arg(start).arg(end);

    if (!movieFormat(input))
        return QStringLiteral("The recording is no movie by its name.");
    AVFormatContext* opened = nullptr;
    if (const int result = openMovieFile(input, &opened); result < 0)
        return QStringLiteral("The recording cannot be opened: %1").arg(averror(result));
    AvPtr<AVFormatContext> in(opened);
    if (const int result = avformat_find_stream_info(in.get(), nullptr); result < 0)
        return QStringLiteral("The recording cannot be read: %1").arg(averror(result));

    const int64_t recordingEnd = in->duration == AV_NOPTS_VALUE
                                     ? AV_NOPTS_VALUE
                                     : in->duration + (in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time);
    if (recordingEnd != AV_NOPTS_VALUE && llrint(start * AV_TIME_BASE) >= recordingEnd)
        return QStringLiteral("The time range starts after the end of the recording.");
    // An end at or past the recording's length keeps everything to its end: a Matroska muxer may give the
    // length as the start of the last frame, which would otherwise be cut.
    const bool toTheEnd = recordingEnd != AV_NOPTS_VALUE && llrint(end * AV_TIME_BASE) >= recordingEnd;

    AVFormatContext* allocated = nullptr;
    if (const int result =
            avformat_alloc_output_context2(&allocated, nullptr, muxer(outputFileType), nullptr);
        result < 0)
        return QStringLiteral("The movie cannot be written: %1").arg(averror(result));
    std::unique_ptr<AVFormatContext, OutputFree> out(allocated);

    const int64_t startTime = llrint(start * AV_TIME_BASE);
    const int64_t endTime = llrint(end * AV_TIME_BASE);
    std::vector<Track> tracks(in->nb_streams);
    int video = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = in->streams[i];
        if (!carries(out->oformat, stream)) {
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        AVStream* copy = avformat_new_stream(out.get(), nullptr);
        if (!copy)
            return QStringLiteral("The movie cannot be written: %1").arg(averror(AVERROR(ENOMEM)));
        if (const int result = avcodec_parameters_copy(copy->codecpar, stream->codecpar); result < 0)
            return QStringLiteral("The movie cannot be written: %1").arg(averror(result));
        copy->codecpar->codec_tag = codecTag(out->oformat, stream->codecpar);
        copy->time_base = stream->time_base;
        copy->disposition = stream->disposition;
        copy->avg_frame_rate = stream->avg_frame_rate;
        copy->r_frame_rate = stream->r_frame_rate;
        copy->sample_aspect_ratio = stream->sample_aspect_ratio;
        av_dict_copy(&copy->metadata, stream->metadata, 0);
        if (const int result = copySideData(stream, copy); result < 0)
            return QStringLiteral("The movie cannot be written: %1").arg(averror(result));
        Track& track = tracks[i];
        track.output = copy->index;
        track.start = av_rescale_q(startTime, AV_TIME_BASE_Q, stream->time_base);
        track.end = toTheEnd ? INT64_MAX : av_rescale_q(endTime, AV_TIME_BASE_Q, stream->time_base);
        if (video < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = int(i);
    }
    if (video < 0)
        return QStringLiteral("The recording holds no video that can be copied.");
    av_dict_copy(&out->metadata, in->metadata, 0);

    // The cut starts at the key frame at or before `start`. The index is searched by decode time, so a
    // key frame whose picture shows only after `start` (reordered frames) sends the search further back.
    // Time zero becomes the start of the picture on screen at `start`, so that the first frame shows whole.
    AVStream* videoStream = in->streams[video];
    AvPtr<AVPacket> packet(av_packet_alloc());
    if (!packet)
        return QStringLiteral("The movie cannot be written: %1").arg(averror(AVERROR(ENOMEM)));
    // QuickTime and MPEG-4 hide the lead-in from that key frame to `start` behind an edit list.
    const bool editList = outputFileType == FileType::mpeg4 || outputFileType == FileType::quickTimeMovie;
    const int64_t firstTime = videoStream->start_time == AV_NOPTS_VALUE ? 0 : videoStream->start_time;
    const int64_t wanted = tracks[video].start;
    int64_t seekTarget = wanted;
    if (wanted > firstTime) {
        int64_t shown = AV_NOPTS_VALUE; // the latest picture time at or before `start`
        for (int attempt = 0; attempt < 8 && seekTarget > firstTime; ++attempt) {
            if (av_seek_frame(in.get(), video, seekTarget, AVSEEK_FLAG_BACKWARD) < 0)
                break;
            bool keyFound = false, keyTooLate = false;
            while (av_read_frame(in.get(), packet.get()) >= 0) {
                const bool isVideo = packet->stream_index == video;
                const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                const int64_t decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                const bool key = packet->flags & AV_PKT_FLAG_KEY;
                av_packet_unref(packet.get());
                if (!isVideo || (!keyFound && !key) || time == AV_NOPTS_VALUE)
                    continue;
                if (!keyFound) {
                    keyFound = true;
                    if (time > wanted) {
                        keyTooLate = true;
                        seekTarget = std::min(seekTarget, decodeTime) - 1;
                        break;
                    }
                }
                if (time <= wanted && (shown == AV_NOPTS_VALUE || time > shown))
                    shown = time;
                if (decodeTime > wanted)
                    break; // every later picture shows after `start`
            }
            if (!keyTooLate)
                break;
            shown = AV_NOPTS_VALUE;
        }
        if (shown != AV_NOPTS_VALUE && editList) {
            for (unsigned i = 0; i < in->nb_streams; ++i)
                tracks[i].start = av_rescale_q(shown, videoStream->time_base, in->streams[i]->time_base);
        }
    }
    const auto seekToCut = [&] {
        return av_seek_frame(in.get(), video, std::max(seekTarget, firstTime), AVSEEK_FLAG_BACKWARD);
    };
    if (wanted > firstTime || !editList) {
        if (const int result = seekToCut(); result < 0)
            return QStringLiteral("The recording cannot be read: %1").arg(averror(result));
    }
    if (!editList) {
        // Without an edit list a lead-in would play: the kept part starts with the picture of the last key
        // frame shown at or before `start` (up to one key-frame interval before it), which becomes time
        // zero for every stream. Matroska's seek lands on an earlier key frame when there is sound, so the
        // packets are read on to `start`; once a picture shows after it, no later key frame shows before
        // it. A key frame that shows only after `start` is taken when there is none before.
        int64_t keyTime = AV_NOPTS_VALUE;
        int read = 0;
        while ((read = av_read_frame(in.get(), packet.get())) >= 0) {
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            const bool isVideo = packet->stream_index == video;
            av_packet_unref(packet.get());
            if (!isVideo || time == AV_NOPTS_VALUE)
                continue;
            if (key && (keyTime == AV_NOPTS_VALUE || time <= wanted))
                keyTime = time;
            if (time > wanted && keyTime != AV_NOPTS_VALUE)
                break;
        }
        if (read < 0 && read != AVERROR_EOF)
            return QStringLiteral("The recording cannot be read: %1").arg(averror(read));
        if (keyTime == AV_NOPTS_VALUE)
            return QStringLiteral("The recording holds no picture in the chosen range.");
        if (keyTime >= tracks[video].end)
            return QStringLiteral("The time range starts after the end of the recording.");
        for (unsigned i = 0; i < in->nb_streams; ++i)
            tracks[i].start = av_rescale_q(keyTime, videoStream->time_base, in->streams[i]->time_base);
        if (const int result = seekToCut(); result < 0)
            return QStringLiteral("The recording cannot be read: %1").arg(averror(result));
    }

    const QByteArray outputURL = "file:" + QFile::encodeName(output);
    if (const int result = avio_open(&out->pb, outputURL.constData(), AVIO_FLAG_WRITE); result < 0)
        return QStringLiteral("The trimmed movie cannot be created: %1").arg(averror(result));
    AVDictionary* options = nullptr;
    // The lead-in before the chosen start has negative times; the edit list hides it.
    if (editList)
        av_dict_set(&options, "use_editlist", "1", 0);
    const int header = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (header < 0)
        return QStringLiteral("The trimmed movie cannot be written: %1").arg(averror(header));

    auto send = [&](AvPtr<AVPacket> p, const Track& track, const AVStream* from) {
        p->pts = p->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : p->pts - track.start;
        p->dts = p->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : p->dts - track.start;
        av_packet_rescale_ts(p.get(), from->time_base, out->streams[track.output]->time_base);
        p->stream_index = track.output;
        p->pos = -1;
        return av_interleaved_write_frame(out.get(), p.get());
    };
    auto hold = [&](Track& track, AvPtr<AVPacket> p, const AVStream* from) {
        std::swap(track.last, p);
        return p ? send(std::move(p), track, from) : 0;
    };

    int read = 0;
    size_t unfinished = size_t(out->nb_streams);
    while (unfinished > 0 && (read = av_read_frame(in.get(), packet.get())) >= 0) {
        const int index = packet->stream_index;
        if (index < 0 || index >= int(tracks.size()) || tracks[index].output < 0 || tracks[index].finished) {
            av_packet_unref(packet.get());
            continue;
        }
        Track& track = tracks[index];
        const AVStream* stream = in->streams[index];
        // Without an edit list nothing may show before time zero (sound before the key frame, pictures of
        // an open group that refer to the one before).
        const int64_t shownAt = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const bool beforeStart = !editList && shownAt != AV_NOPTS_VALUE && shownAt < track.start;
        if (beforeStart || (!track.started && !(packet->flags & AV_PKT_FLAG_KEY))) {
            av_packet_unref(packet.get());
            continue;
        }
        track.started = true;
        AvPtr<AVPacket> p(av_packet_clone(packet.get()));
        av_packet_unref(packet.get());
        if (!p)
            return QStringLiteral("The trimmed movie cannot be written: %1").arg(averror(AVERROR(ENOMEM)));
        const int64_t time = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        const int64_t decodeTime = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        int result = 0;
        if (decodeTime != AV_NOPTS_VALUE && decodeTime >= track.end) {
            // Everything from here on shows at or after the end.
            track.finished = true;
            --unfinished;
        } else if (time != AV_NOPTS_VALUE && time >= track.end) {
            // Decoded only as a reference, never shown: it must not stretch the edit past the end (one tick,
            // as the muxer replaces a zero duration with a whole frame).
            p->duration = 1;
            track.pastEnd.push_back(std::move(p));
        } else {
            for (; result >= 0 && !track.pastEnd.empty(); track.pastEnd.pop_front())
                result = hold(track, std::move(track.pastEnd.front()), stream);
            if (result >= 0)
                result = hold(track, std::move(p), stream);
        }
        if (result < 0)
            return QStringLiteral("The trimmed movie cannot be written: %1").arg(averror(result));
    }
    if (read < 0 && read != AVERROR_EOF)
        return QStringLiteral("The recording cannot be read: %1").arg(averror(read));
    for (size_t i = 0; i < tracks.size(); ++i) {
        Track& track = tracks[i];
        if (!track.last)
            continue;
        // The last frame lasts until the chosen end, not past it.
        AVPacket* p = track.last.get();
        const int64_t time = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (time != AV_NOPTS_VALUE && p->duration > 0 && time + p->duration > track.end)
            p->duration = std::max<int64_t>(1, track.end - time);
        if (const int result = send(std::move(track.last), track, in->streams[i]); result < 0)
            return QStringLiteral("The trimmed movie cannot be written: %1").arg(averror(result));
    }
    if (!tracks[video].started)
        return QStringLiteral("The recording holds no picture in the chosen range.");
    if (const int result = av_write_trailer(out.get()); result < 0)
        return QStringLiteral("The trimmed movie cannot be written: %1").arg(averror(result));
    if (const int result = avio_closep(&out->pb); result < 0)
        return QStringLiteral("The trimmed movie cannot be written: %1").arg(averror(result));

    // What was written must read back as a movie, as the line reads it (by its name), before it may
    // replace anything.
    AVFormatContext* check = nullptr;
    if (const int result = openMovieFile(output, &check); result < 0)
        return QStringLiteral("The trimmed movie cannot be read back: %1").arg(averror(result));
    AvPtr<AVFormatContext> written(check);
    if (const int result = avformat_find_stream_info(written.get(), nullptr); result < 0)
        return QStringLiteral("The trimmed movie cannot be read back: %1").arg(averror(result));
    if (written->nb_streams != out->nb_streams)
        return QStringLiteral("The trimmed movie lost a track.");
    written.reset();
    if (!firstFrame(output, readBackPixels))
        return QStringLiteral("The trimmed movie shows no picture.");
    return {};
}

} // namespace pegwillow
