#include "BenchImages.h"
#include "editor/EditorTextRecognition.h"

#include <QFont>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <optional>

using namespace pegwillow;

namespace {

// The lines read, as a counter, so that a faster run that reads less shows it.
void recognizeEach(benchmark::State& state, const QImage& image, std::optional<QRectF> region) {
    qsizetype lines = 0;
    for (auto _ : state) {
        const auto result = EditorTextRecognition::recognize(image, region);
        if (const auto* failure = std::get_if<EditorTextRecognition::Failure>(&result)) {
            state.SkipWithError(failure->message.toStdString().c_str());
            return;
        }
        const QString& text = std::get<QString>(result);
        lines = text.isEmpty() ? 0 : text.count('\n') + 1;
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["lines"] = double(lines);
}

// A Retina-size screenshot with a few windows of ordinary text: a menu bar, a document with ten lines, a
// note with four.
QImage screenshotWithText() {
    QImage image(2880, 1800, QImage::Format_RGB32);
    image.fill(QColor(52, 101, 164));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(28);
    painter.setFont(font);
    painter.fillRect(0, 0, 2880, 48, QColor(236, 236, 236));
    painter.setPen(QColor(25, 25, 25));
    painter.drawText(40, 34, "Finder    File    Edit    View    Go    Window    Help");
    painter.fillRect(200, 200, 1500, 900, Qt::white);
    painter.fillRect(200, 200, 1500, 56, QColor(214, 214, 214));
    painter.drawText(240, 238, "Meeting notes.txt");
    for (int i = 0; i < 10; ++i)
        painter.drawText(240, 330 + i * 56,
                         QStringLiteral("%1. The quarterly review moves to Thursday at %2 in room %3.")
                             .arg(i + 1)
                             .arg(9 + i % 8)
                             .arg(400 + i * 7));
    painter.fillRect(1900, 900, 800, 400, QColor(255, 250, 205));
    for (int i = 0; i < 4; ++i)
        painter.drawText(1940, 980 + i * 56, QStringLiteral("Reminder %1: call the printer shop").arg(i + 1));
    return image;
}

// The editor's whole-image case. The engine is loaded before timing starts; its load is measured on its own
// below.
void BM_RecognizeScreenshot(benchmark::State& state) {
    const QImage image = screenshotWithText();
    EditorTextRecognition::recognize(image, QRectF(0, 0, 8, 8));
    recognizeEach(state, image, std::nullopt);
}
BENCHMARK(BM_RecognizeScreenshot)->Unit(benchmark::kMillisecond);

// The worst case: overlapping windows with text on every line (about a hundred lines of code).
void BM_RecognizeDenseScreenshot(benchmark::State& state) {
    const QImage image = bench::screenshot(QSize(2880, 1800));
    EditorTextRecognition::recognize(image, QRectF(0, 0, 8, 8));
    recognizeEach(state, image, std::nullopt);
}
BENCHMARK(BM_RecognizeDenseScreenshot)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 600 × 200 region dragged out over three lines of the document, cut off at the right.
void BM_RecognizeRegion(benchmark::State& state) {
    const QImage image = screenshotWithText();
    EditorTextRecognition::recognize(image, QRectF(0, 0, 8, 8));
    recognizeEach(state, image, QRectF(230, 290, 600, 200));
}
BENCHMARK(BM_RecognizeRegion)->Unit(benchmark::kMillisecond);

// The first recognition after the engine was released: loading chi_sim, chi_tra and eng, then a small
// region.
void BM_RecognitionEngineLoad(benchmark::State& state) {
    const QImage image = bench::screenshot(QSize(2880, 1800));
    const QRectF region(120, 230, 600, 40);
    for (auto _ : state) {
        state.PauseTiming();
        EditorTextRecognition::releaseEngine();
        state.ResumeTiming();
        benchmark::DoNotOptimize(EditorTextRecognition::recognize(image, region));
    }
}
BENCHMARK(BM_RecognitionEngineLoad)->Unit(benchmark::kMillisecond);

} // namespace
