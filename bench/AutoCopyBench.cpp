// The background half of the screenshot auto-copy on a 5K capture: a PNG is checked and decoded once,
// then passed through; a JPEG is decoded and encoded as PNG.

#include "BenchImages.h"
#include "intake/ScreenshotAutoCopy.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <variant>

namespace pegwillow {
namespace {

struct Files {
    QTemporaryDir dir;
    QString png = dir.filePath("Screenshot 5K.png");
    QString jpeg = dir.filePath("Screenshot 5K.jpg");

    Files() {
        const QImage shot = bench::screenshot({5120, 2880});
        if (!shot.save(png, "PNG") || !shot.save(jpeg, "JPEG", 90))
            std::abort();
    }
};

const Files& files() {
    static const Files made;
    return made;
}

void preparePNG(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        ScreenshotAutoCopy::Result result = ScreenshotAutoCopy::preparePNG(path);
        if (const auto* error = std::get_if<AutoCopyError>(&result)) {
            state.SkipWithError(error->description.toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(std::get<QByteArray>(result).constData());
        state.SetLabel(std::to_string(std::get<QByteArray>(result).size()) + " bytes of PNG");
    }
}

void BM_AutoCopyPNGPassthrough(benchmark::State& state) {
    preparePNG(state, files().png);
}
void BM_AutoCopyJPEGEncode(benchmark::State& state) {
    preparePNG(state, files().jpeg);
}

BENCHMARK(BM_AutoCopyPNGPassthrough)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoCopyJPEGEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace pegwillow
