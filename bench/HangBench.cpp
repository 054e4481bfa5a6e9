// From a new screenshot to the start of its flight: the controller decodes a tagged capture once, at the
// flight's size, and makes the card's thumbnail from that picture instead of decoding the file twice.

#include "BenchImages.h"
#include "app/AppDelegate.h"
#include "line/CaptureFlight.h"
#include "media/Thumbnail.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <sys/xattr.h>

namespace pegwillow {
namespace {

struct World {
    QTemporaryDir dir;
    QString capture;
    World() {
        bench::usePrivateWorld(dir.path());
        capture = dir.path() + "/Screenshot.png";
        bench::screenshot({5120, 2880}).save(capture, "PNG");
        // A 2560 x 1440 point area of the screen: the flight picture is at its largest, 1500 pixels.
        plist_t array = plist_new_array();
        for (double v : {0.0, 0.0, 2560.0, 1440.0})
            plist_array_append_item(array, plist_new_real(v));
        char* bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(array, &bin, &length);
        ::setxattr(QFile::encodeName(capture).constData(),
                   "user.com.apple.metadata:kMDItemScreenCaptureGlobalRect", bin, length, 0);
        plist_to_bin_free(bin);
        plist_free(array);
    }
};

World& world() {
    static World w;
    return w;
}

// hangCapture, then the flight it schedules (without waiting out the 0.03 s delay before it).
void BM_HangToFlightStart(benchmark::State& state) {
    World& w = world();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    for (auto _ : state) {
        app.hangCapture(w.capture, true);
        const QUuid id = app.line().items().back().id;
        app.fly(id, QRectF(0, 0, 2560, 1440));
        benchmark::DoNotOptimize(CaptureFlight::current().size());
        state.PauseTiming();
        app.line().drop(id, true);
        while (!CaptureFlight::current().empty() || app.line().items().size() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HangToFlightStart)->Unit(benchmark::kMillisecond)->Iterations(5);

// For comparison: the card's thumbnail and the flight picture decoded separately.
void BM_TwoDecodesOfTheCapture(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(makeThumbnail(w.capture, 320));
        benchmark::DoNotOptimize(makeThumbnail(w.capture, 1500));
    }
}
BENCHMARK(BM_TwoDecodesOfTheCapture)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace pegwillow
