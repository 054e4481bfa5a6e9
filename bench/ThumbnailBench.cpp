// Thumbnail of a large capture, beside libvips's own thumbnailer on the same file in the same process.
// Targets: the JPEG no slower than libvips, the PNG within 1.5 × libvips.

// Before any Qt header: glib's GDBus headers use the word "signals", which Qt defines as a macro.
#include <vips/vips.h>

#include "BenchImages.h"
#include "media/Thumbnail.h"

#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace pegwillow {
namespace {

constexpr int cardPixels = 320;

struct Files {
    QTemporaryDir dir;
    QString png = dir.filePath("Screenshot 5K.png");
    QString jpeg = dir.filePath("Photo 24MP.jpg");

    Files() {
        if (!bench::screenshot({5120, 2880}).save(png, "PNG") ||
            !bench::photo({6000, 4000}).save(jpeg, "JPEG", 90))
            std::abort();
    }
};

const Files& files() {
    static const Files made;
    return made;
}

void startVips() {
    static const bool started = [] {
        if (VIPS_INIT("pegwillow-bench") != 0)
            std::abort();
        vips_cache_set_max(0); // every iteration decodes the file again
        return true;
    }();
    (void)started;
}

void pegwillowThumbnail(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        std::optional<QImage> thumb = makeThumbnail(path, cardPixels);
        if (!thumb) {
            state.SkipWithError("no thumbnail");
            break;
        }
        benchmark::DoNotOptimize(thumb->constBits());
        state.SetLabel(QStringLiteral("%1x%2").arg(thumb->width()).arg(thumb->height()).toStdString());
    }
}

void vipsThumbnail(benchmark::State& state, const QString& path) {
    startVips();
    const QByteArray name = path.toLocal8Bit();
    for (auto _ : state) {
        VipsImage* out = nullptr;
        if (vips_thumbnail(name.constData(), &out, cardPixels, nullptr) != 0) {
            state.SkipWithError(vips_error_buffer());
            break;
        }
        std::size_t length = 0;
        void* pixels = vips_image_write_to_memory(out, &length); // runs the pipeline
        benchmark::DoNotOptimize(pixels);
        state.SetLabel(std::to_string(vips_image_get_width(out)) + "x" +
                       std::to_string(vips_image_get_height(out)));
        g_free(pixels);
        g_object_unref(out);
    }
}

void BM_Thumbnail_Png5K(benchmark::State& state) {
    pegwillowThumbnail(state, files().png);
}
void BM_Thumbnail_Png5K_Vips(benchmark::State& state) {
    vipsThumbnail(state, files().png);
}
void BM_Thumbnail_Jpeg24MP(benchmark::State& state) {
    pegwillowThumbnail(state, files().jpeg);
}
void BM_Thumbnail_Jpeg24MP_Vips(benchmark::State& state) {
    vipsThumbnail(state, files().jpeg);
}

// Real time: libvips runs part of its pipeline on worker threads.
BENCHMARK(BM_Thumbnail_Png5K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_Png5K_Vips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_Jpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_Jpeg24MP_Vips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace pegwillow
