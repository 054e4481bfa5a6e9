// One frame of the capture flight: the frame's values and the overlay's repaint at the screen's scale.
// Target: under 2 ms a frame (the timer ticks every 8.3 ms).

#include "line/CaptureFlight.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace pegwillow {
namespace {

constexpr QRectF screenFrame(0, 0, 1440, 900);
constexpr QRectF cardRect(640, 692, 158, 112); // a medium card under the top bar

// A capture `width` points wide in the lower half of the screen: 480 a region, 900 a whole window.
QRectF captureRect(double width) {
    return QRectF(220, 180, width, width * 0.62);
}

// The flight picture as the caller makes it: the capture's longest side × scale, within 400…1500 pixels.
QImage flightPhoto(double scale, const QRectF& capture) {
    const int longest = std::clamp(int(std::max(capture.width(), capture.height()) * scale), 400, 1500);
    const QSize size(longest, int(longest * capture.height() / capture.width()));
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(40, 90, 160));
    g.setColorAt(1, QColor(230, 230, 220));
    p.fillRect(image.rect(), g);
    for (int y = 40; y < size.height(); y += 24)
        p.fillRect(QRect(30, y, size.width() / 2 + (y * 37) % (size.width() / 3), 10), QColor(30, 30, 30));
    return image;
}

// Repaints one frame the way the overlay window does: clear and redraw only where the card was and is.
void runFrames(benchmark::State& state, bool falling) {
    const double scale = double(state.range(0)) / 100;
    const double height = screenFrame.height();
    const QRectF capture = captureRect(double(state.range(1)));
    const QImage photo = flightPhoto(scale, capture);
    const FlightPainter painter(photo, scale);
    const FlightCourse course{falling ? cardRect : capture, cardRect, 2.5, screenFrame.topLeft()};
    const int frames = falling ? 66 : 78; // 0.55 s and 0.65 s at 120 frames a second
    QImage window((screenFrame.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(scale);
    window.fill(Qt::transparent);
    QRect shown;
    int frame = 0;
    for (auto _ : state) {
        const double p = double(frame % frames + 1) / frames;
        ++frame;
        const FlightFrame f = falling ? course.updateFall(p) : course.update(p);
        const QRect now = painter.bounds(f, height);
        const QRect dirty = shown.united(now);
        shown = now;
        QPainter paint(&window);
        paint.setClipRect(dirty);
        paint.setCompositionMode(QPainter::CompositionMode_Source);
        paint.fillRect(dirty, Qt::transparent);
        paint.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paint.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.paint(paint, f, height);
        paint.end();
        benchmark::DoNotOptimize(window.constBits());
    }
    state.SetLabel(QStringLiteral("photo %1×%2 px").arg(photo.width()).arg(photo.height()).toStdString());
}

void BM_FlightFrame(benchmark::State& state) {
    runFrames(state, false);
}
void BM_FallFrame(benchmark::State& state) {
    runFrames(state, true);
}

// The first frame of a flight is its largest: the whole capture at full size.
void BM_FlightFirstFrame(benchmark::State& state) {
    const double scale = double(state.range(0)) / 100;
    const QRectF capture = captureRect(double(state.range(1)));
    const QImage photo = flightPhoto(scale, capture);
    const FlightPainter painter(photo, scale);
    const FlightCourse course{capture, cardRect, 2.5, screenFrame.topLeft()};
    QImage window((screenFrame.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(scale);
    for (auto _ : state) {
        const FlightFrame f = course.update(0);
        const QRect dirty = painter.bounds(f, screenFrame.height());
        QPainter paint(&window);
        paint.setClipRect(dirty);
        paint.setCompositionMode(QPainter::CompositionMode_Source);
        paint.fillRect(dirty, Qt::transparent);
        paint.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paint.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.paint(paint, f, screenFrame.height());
        paint.end();
        benchmark::DoNotOptimize(window.constBits());
    }
}

// Arguments: the screen's scale × 100 (1 and 2) and the capture's width in points. Process time counts Qt's
// own painting threads too.
void frameArguments(benchmark::internal::Benchmark* b) {
    for (int scale : {100, 200})
        for (int width : {480, 900})
            b->Args({scale, width});
    b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_FlightFrame)->Apply(frameArguments);
BENCHMARK(BM_FallFrame)
    ->Args({100, 480})
    ->Args({200, 480})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlightFirstFrame)->Apply(frameArguments);

} // namespace
} // namespace pegwillow
