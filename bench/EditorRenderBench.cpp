// The editor's full-resolution render with many marks, its mosaic alone, and the PNG of the result. Every
// preview and every Done pays for one render; Done also pays for the PNG.
//
// The 5K render is measured against one plain copy of a bitmap of the same size, timed in the same
// iterations (the floor of any full-resolution render); target: render within 3 × the copy.

#include "BenchImages.h"
#include "editor/EditorRenderer.h"

#include <QColorSpace>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

namespace pegwillow {
namespace {

using Seconds = std::chrono::duration<double>;
using std::chrono::steady_clock;

const QSize captureSize(2880, 1800);
const QSize fiveK(5120, 2880);

EditorMark mark(EditorTool tool, std::vector<QPointF> points, int size, bool filled = false) {
    return EditorMark::made(tool, std::move(points), size, filled);
}

EditorMark text(QPointF at, int i) {
    EditorMark m = mark(EditorTool::text, {at}, i % 3);
    m.text = i % 4 == 3 ? "Check this value 检查这个数值" : "Note: the button moved here";
    m.color = Qt::blue;
    m.textWidth = 260;
    return m;
}

// One large mosaic stroke across the capture (the brush at its widest).
EditorMark largeMosaic() {
    return mark(EditorTool::mosaic, {{200, 300}, {2600, 1500}}, 2);
}

// 200 marks of every kind, one of them the large mosaic stroke.
std::vector<EditorMark> mixedMarks() {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(0, captureSize.width() - 300);
    std::uniform_real_distribution<double> y(0, captureSize.height() - 200);
    std::vector<EditorMark> marks;
    for (int i = 0; i < 199; ++i) {
        const QPointF a(x(random), y(random));
        const QPointF b = a + QPointF(40 + i % 7 * 35, 30 + i % 5 * 30);
        switch (i % 4) {
        case 0:
            marks.push_back(mark(EditorTool::rectangle, {a, b}, i % 3, i % 8 == 0));
            break;
        case 1:
            marks.push_back(mark(EditorTool::arrow, {a, b}, i % 3));
            break;
        case 2:
            marks.push_back(mark(EditorTool::mosaic, {a, b}, i % 3));
            break;
        default:
            marks.push_back(text(a, i));
        }
    }
    marks.insert(marks.begin() + 100, largeMosaic());
    return marks;
}

// 50 marks on a 5K capture: 15 rectangles, 15 arrows, 10 mosaic strokes hiding a line of text each (a
// hand-drawn polyline 300…900 pixels long) and 10 texts.
std::vector<EditorMark> fiveKMarks() {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(0, fiveK.width() - 1000);
    std::uniform_real_distribution<double> y(0, fiveK.height() - 300);
    std::uniform_real_distribution<double> jitter(-4, 4);
    std::vector<EditorMark> marks;
    for (int i = 0; i < 50; ++i) {
        const QPointF a(x(random), y(random));
        const QPointF b = a + QPointF(80 + i % 7 * 60, 50 + i % 5 * 50);
        switch (i % 5) {
        case 0:
            marks.push_back(mark(EditorTool::rectangle, {a, b}, i % 3, i % 3 == 0));
            break;
        case 1:
            marks.push_back(mark(EditorTool::arrow, {a, b}, i % 3));
            break;
        case 2:
            if (i % 2 == 0)
                marks.push_back(mark(EditorTool::rectangle, {a, b}, i % 3));
            else
                marks.push_back(mark(EditorTool::arrow, {a, b}, i % 3));
            break;
        case 3: {
            std::vector<QPointF> points;
            const double length = 300 + i % 7 * 100;
            for (int p = 0; p <= 30; ++p)
                points.push_back(a + QPointF(length * p / 30, jitter(random)));
            marks.push_back(mark(EditorTool::mosaic, std::move(points), i % 3));
            break;
        }
        default:
            marks.push_back(text(a, i));
        }
    }
    return marks;
}

int count(const std::vector<EditorMark>& marks, EditorTool tool) {
    return int(
        std::count_if(marks.begin(), marks.end(), [&](const EditorMark& m) { return m.tool == tool; }));
}

const QImage& capture() {
    static const QImage image = bench::screenshot(captureSize);
    return image;
}

const QImage& capture5K() {
    static const QImage image = bench::screenshot(fiveK);
    return image;
}

QImage renderedOrDie(const EditorSnapshot& snapshot) {
    auto result = EditorRenderer::render(snapshot);
    if (!std::holds_alternative<QImage>(result))
        std::abort();
    return std::get<QImage>(result);
}

QByteArray pngOrDie(const QImage& image, int level) {
    auto result = EditorRenderer::png(image, level);
    if (!std::holds_alternative<QByteArray>(result))
        std::abort();
    return std::get<QByteArray>(result);
}

void BM_EditorRender200Marks(benchmark::State& state) {
    const EditorSnapshot snapshot{capture(), mixedMarks(), 1};
    for (auto _ : state)
        benchmark::DoNotOptimize(renderedOrDie(snapshot));
}
BENCHMARK(BM_EditorRender200Marks)->Unit(benchmark::kMillisecond);

void BM_EditorRenderNoMarks(benchmark::State& state) {
    const EditorSnapshot snapshot{capture(), {}, 1};
    for (auto _ : state)
        benchmark::DoNotOptimize(renderedOrDie(snapshot));
}
BENCHMARK(BM_EditorRenderNoMarks)->Unit(benchmark::kMillisecond);

void BM_EditorRenderLargeMosaic(benchmark::State& state) {
    const EditorSnapshot snapshot{capture(), {largeMosaic()}, 1};
    for (auto _ : state)
        benchmark::DoNotOptimize(renderedOrDie(snapshot));
}
BENCHMARK(BM_EditorRenderLargeMosaic)->Unit(benchmark::kMillisecond);

// Renders `snapshot` and, in every iteration, also makes one plain copy of a detached 5K bitmap in the
// renderer's format, so that both figures see the same machine load. The reported time is the render's.
void renderAgainstCopy(benchmark::State& state, const EditorSnapshot& snapshot) {
    QImage bitmap = capture5K().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    bitmap.detach();
    Seconds render{}, copy{};
    for (auto _ : state) {
        const auto t0 = steady_clock::now();
        benchmark::DoNotOptimize(renderedOrDie(snapshot));
        const auto t1 = steady_clock::now();
        state.PauseTiming();
        const auto t2 = steady_clock::now();
        QImage copied = bitmap.copy();
        benchmark::DoNotOptimize(copied.constBits());
        const auto t3 = steady_clock::now();
        copied = QImage(); // freed outside the timed span, like the render's result
        state.ResumeTiming();
        render += t1 - t0;
        copy += t3 - t2;
    }
    const double n = double(state.iterations());
    state.counters["render_ms"] = render.count() * 1000 / n;
    state.counters["copy_ms"] = copy.count() * 1000 / n;
    state.counters["x_copy"] = render / copy;
}

void BM_EditorRender5K50Marks(benchmark::State& state) {
    const EditorSnapshot snapshot{capture5K(), fiveKMarks(), 1};
    renderAgainstCopy(state, snapshot);
    state.counters["mosaics"] = count(snapshot.marks, EditorTool::mosaic);
    state.counters["texts"] = count(snapshot.marks, EditorTool::text);
    state.counters["marks"] = double(snapshot.marks.size());
}
BENCHMARK(BM_EditorRender5K50Marks)->Unit(benchmark::kMillisecond);

void BM_EditorRender5KNoMarks(benchmark::State& state) {
    renderAgainstCopy(state, {capture5K(), {}, 1});
}
BENCHMARK(BM_EditorRender5KNoMarks)->Unit(benchmark::kMillisecond);

// A source already in the renderer's format and colour space: the render is one copy of it.
void BM_EditorRender5KPremultipliedSource(benchmark::State& state) {
    QImage source = capture5K().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    source.setColorSpace(QColorSpace::SRgb);
    renderAgainstCopy(state, {source, {}, 1});
}
BENCHMARK(BM_EditorRender5KPremultipliedSource)->Unit(benchmark::kMillisecond);

// One mosaic stroke from the left edge to the right edge with the large brush.
void BM_EditorRender5KWideMosaic(benchmark::State& state) {
    renderAgainstCopy(
        state, {capture5K(), {mark(EditorTool::mosaic, {{0, 1440}, {double(fiveK.width()), 1440}}, 2)}, 1});
}
BENCHMARK(BM_EditorRender5KWideMosaic)->Unit(benchmark::kMillisecond);

// The floor on its own: one plain copy of a detached 5K bitmap in the renderer's format.
void BM_Plain5KCopy(benchmark::State& state) {
    QImage bitmap = capture5K().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    bitmap.detach();
    for (auto _ : state) {
        QImage copied = bitmap.copy();
        benchmark::DoNotOptimize(copied.constBits());
    }
}
BENCHMARK(BM_Plain5KCopy)->Unit(benchmark::kMillisecond);

// png of a render at a zlib level (−1: Qt's default, which is zlib's 6).
void pngAtLevel(benchmark::State& state, const QImage& image) {
    const int level = int(state.range(0));
    QByteArray bytes;
    for (auto _ : state)
        bytes = pngOrDie(image, level);
    state.counters["png_MB"] = double(bytes.size()) / 1e6;
    state.counters["level"] = level;
}

void BM_EditorPNGOfRender(benchmark::State& state) {
    static const QImage image = renderedOrDie({capture(), mixedMarks(), 1});
    pngAtLevel(state, image);
}
BENCHMARK(BM_EditorPNGOfRender)->Arg(EditorRenderer::pngLevel)->Arg(-1)->Unit(benchmark::kMillisecond);

void BM_EditorPNGOf5KRender(benchmark::State& state) {
    static const QImage image = renderedOrDie({capture5K(), fiveKMarks(), 1});
    pngAtLevel(state, image);
}
BENCHMARK(BM_EditorPNGOf5KRender)->Arg(-1)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

// The same render with one translucent pixel, so that the alpha channel has to be written.
void BM_EditorPNGOf5KRenderWithAlpha(benchmark::State& state) {
    static const QImage image = [] {
        QImage rendered = renderedOrDie({capture5K(), fiveKMarks(), 1});
        rendered.setPixel(0, 0, qRgba(0, 0, 0, 0));
        return rendered;
    }();
    pngAtLevel(state, image);
}
BENCHMARK(BM_EditorPNGOf5KRenderWithAlpha)
    ->Arg(-1)
    ->Arg(EditorRenderer::pngLevel)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pegwillow
