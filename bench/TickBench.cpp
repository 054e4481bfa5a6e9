// One pointer-tracking step with twelve cards on the line and three screens, the pointer over the panel's
// row of cards: the step that runs up to 30 times a second while the pointer moves and the panel is wanted.

#include "BenchImages.h"
#include "app/AppDelegate.h"
#include "app/Reveal.h"
#include "platform/Defaults.h"
#include "platform/Screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace pegwillow {
namespace {

class ThreeScreens final : public Screens, public Pointer {
public:
    std::vector<Screen> all() const override { return screens; }
    std::optional<Screen> main() const override { return screens.front(); }
    QPointF location() const override { return pointer; }
    std::vector<Screen> screens{{"a", {0, 0, 2560, 1440}, {0, 0, 2560, 1416}, 2},
                                {"b", {2560, 0, 1920, 1080}, {2560, 0, 1920, 1056}, 1},
                                {"c", {-1440, 0, 1440, 900}, {-1440, 0, 1440, 876}, 1}};
    QPointF pointer{1300, 1300};
};

void BM_Tick(benchmark::State& state) {
    QTemporaryDir dir;
    bench::usePrivateWorld(dir.path());
    Defaults::standard().set("quietHang", true);
    ThreeScreens screens;
    Screens::setShared(&screens);
    Pointer::setShared(&screens);
    {
        AppDelegate app;
        app.applicationDidFinishLaunching();
        const QImage picture = bench::screenshot({640, 360});
        for (int i = 0; i < 12; ++i) {
            const QString path = dir.path() + QString("/Screenshot %1.png").arg(i);
            picture.save(path);
            app.hangCapture(path, true);
        }
        // Pictures are read off the main thread: the cards hang once their answers came back.
        QElapsedTimer waited;
        waited.start();
        while (app.line().liveCount() < 12 && waited.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (app.line().liveCount() < 12)
            state.SkipWithError("the twelve captures did not hang");
        app.reveal().reveal(false, 0);
        for (auto _ : state)
            app.reveal().tick();
        state.counters["cards"] = double(app.line().liveCount());
    }
    Screens::setShared(nullptr);
    Pointer::setShared(nullptr);
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace pegwillow
