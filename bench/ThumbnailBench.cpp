// Thumbnail of a large capture, beside libvips's own thumbnailer on the same file in the same process.
// Targets: the JPEG no slower than libvips, the PNG within 1.5 × libvips.

// Before any Qt header: glib's GDBus headers use the word "signals", which Qt defines as a macro.
#include <vips/vips.h>

#include "line/Thumbnail.h"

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

// A 5K screenshot: desktop, windows with title bars, and text on every line of every window.
QImage screenshot(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(52, 101, 164));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = size.width();
    const int h = size.height();
    painter.fillRect(0, 0, w, 48, QColor(236, 236, 236));
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(26);
    painter.setFont(font);
    const std::array<QRect, 5> windows{QRect(100, 150, w / 2 - 150, h - 300),
                                       QRect(w / 2, 120, w / 2 - 120, h / 2),
                                       QRect(w / 2 + 80, h / 2 + 180, w / 2 - 260, h / 2 - 260),
                                       QRect(300, h / 2, w / 3, h / 3), QRect(w / 3, h / 5, w / 4, h / 4)};
    const std::array<QColor, 5> bodies{QColor(255, 255, 255), QColor(30, 30, 30), QColor(250, 248, 240),
                                       QColor(225, 240, 255), QColor(245, 245, 245)};
    int line = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const QRect frame = windows[i];
        painter.fillRect(frame, bodies[i]);
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 56)), QColor(214, 214, 214));
        painter.setPen(i == 1 ? QColor(220, 220, 220) : QColor(25, 25, 25));
        for (int y = frame.top() + 90; y < frame.bottom() - 20; y += 34) {
            ++line;
            painter.drawText(
                frame.left() + 30, y,
                QStringLiteral("%1  let offset = layout.cardOffset(index: %2, scroll: %3) // hang, "
                               "peek, drop, take down, copied feedback %4")
                    .arg(line, 4)
                    .arg(line % 12)
                    .arg(line * 37 % 1000)
                    .arg(line * 7919 % 100000));
        }
    }
    return image;
}

// A 24-megapixel photo: smooth gradients and sensor-like noise.
QImage photo(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    std::uint32_t state = 0x9E3779B9u;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state % 21) - 10;
            const int dx = x - size.width() / 3;
            const int dy = y - size.height() / 2;
            const int glow =
                80 - std::min<std::int64_t>(80, (std::int64_t(dx) * dx + std::int64_t(dy) * dy) / 200'000);
            row[x] = qRgb(std::clamp(30 + 150 * x / size.width() + glow + noise, 0, 255),
                          std::clamp(60 + 130 * y / size.height() + glow / 2 + noise, 0, 255),
                          std::clamp(210 - 130 * y / size.height() + noise, 0, 255));
        }
    }
    return image;
}

struct Files {
    QTemporaryDir dir;
    QString png = dir.filePath("Screenshot 5K.png");
    QString jpeg = dir.filePath("Photo 24MP.jpg");

    Files() {
        if (!screenshot({5120, 2880}).save(png, "PNG") || !photo({6000, 4000}).save(jpeg, "JPEG", 90))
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
