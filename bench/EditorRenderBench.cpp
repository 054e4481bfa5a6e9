// The editor's full-resolution render of a Retina capture with many marks, its mosaic alone, and the PNG
// of the result. Every preview and every Done pays for one render; Done also pays for the PNG.

#include "BenchImages.h"
#include "editor/EditorRenderer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace pegwillow {
namespace {

const QSize captureSize(2880, 1800);

EditorMark mark(EditorTool tool, std::vector<QPointF> points, int size, bool filled = false) {
    EditorMark m;
    m.tool = tool;
    m.points = std::move(points);
    m.size = size;
    m.filled = filled;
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
        default: {
            EditorMark text = mark(EditorTool::text, {a}, i % 3);
            text.text = i % 8 == 3 ? "Check this value 检查这个数值" : "Note: the button moved here";
            text.color = Qt::blue;
            text.textWidth = 260;
            marks.push_back(text);
        }
        }
    }
    marks.insert(marks.begin() + 100, largeMosaic());
    return marks;
}

const QImage& capture() {
    static const QImage image = bench::screenshot(captureSize);
    return image;
}

QImage renderedOrDie(const EditorSnapshot& snapshot) {
    auto result = EditorRenderer::render(snapshot);
    if (!std::holds_alternative<QImage>(result))
        std::abort();
    return std::get<QImage>(result);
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

void BM_EditorPNGOfRender(benchmark::State& state) {
    const QImage image = renderedOrDie({capture(), mixedMarks(), 1});
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto result = EditorRenderer::png(image);
        if (!std::holds_alternative<QByteArray>(result))
            std::abort();
        bytes = std::get<QByteArray>(result).size();
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EditorPNGOfRender)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pegwillow
