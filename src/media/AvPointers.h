#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace pegwillow {

// Owning pointers for FFmpeg's objects, each freed with its own function. An input context is closed with
// avformat_close_input; an output context needs its own deleter (it owns its IO).
struct AvFree {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
template <typename T> using AvPtr = std::unique_ptr<T, AvFree>;

} // namespace pegwillow
