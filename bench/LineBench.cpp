// One frame of the line: 12 large cards on a 2800-point panel painted at device pixel ratio 2.
// Target: a full repaint of the settled line under 4 ms.

#include "line/Layout.h"
#include "line/Line.h"
#include "line/LineView.h"
#include "platform/Defaults.h"
#include "platform/Time.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace pegwillow {
namespace {

constexpr int cardCount = 12;
constexpr QSize panel(2800, 246); // large size; all twelve hang a full pitch apart, none faded by the edges

// Media time that moves only when told, so a frame can be drawn at any moment of the motions.
class BenchClock final : public Clock {
public:
    Seconds now() const override { return 1e9 + time; }
    Seconds mediaTime() const override { return time; }
    Seconds time = 1000;
};

QImage screenshot(int index) {
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(QColor(40 + index * 12, 90, 150));
    QPainter p(&image);
    p.fillRect(120, 100, 900, 600, QColor(245, 245, 245));
    p.fillRect(120, 100, 900, 44, QColor(214, 214, 214));
    for (int y = 180; y < 660; y += 30)
        p.fillRect(160, y, 300 + (y * 7 + index * 40) % 500, 12, QColor(40, 40, 40));
    return image;
}

// A private world with twelve captures hung on a shown line, and its view.
struct Scene {
    QTemporaryDir dir;
    BenchClock clock;
    std::unique_ptr<Line> line;
    std::unique_ptr<LineView> view;
    QImage frame;

    QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME"),
               savedData = qgetenv("XDG_DATA_HOME");

    Scene() {
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
        Defaults::setStandard(nullptr);
        Layout::setSize(Layout::Size::large);
        Clock::setShared(&clock);
        line = std::make_unique<Line>();
        line->setRevealed(true);
        view = std::make_unique<LineView>(*line);
        view->resize(panel);
        for (int i = 0; i < cardCount; ++i) {
            const QString path = dir.path() + QStringLiteral("/Screenshot %1.png").arg(i);
            screenshot(i).save(path, "PNG");
            line->hang(path, true, false);
        }
        frame = QImage(panel * 2, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(2);
    }
    ~Scene() {
        view.reset();
        line.reset();
        Clock::setShared(nullptr);
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
        qputenv("XDG_DATA_HOME", savedData);
        Defaults::setStandard(nullptr);
    }
    void paint() {
        frame.fill(Qt::transparent);
        view->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(frame.constBits());
    }
};

// Everything at rest: a full repaint, as when the panel is exposed again.
void BM_LineFrameSettled(benchmark::State& state) {
    Scene scene;
    scene.clock.time += 30;
    scene.paint();
    scene.paint();
    for (auto _ : state)
        scene.paint();
    state.SetLabel("12 large cards, 2800×246 points at 2×");
}

// Every card in motion at once, as during a gust: nothing can come from the still pictures.
void BM_LineFrameAllSwinging(benchmark::State& state) {
    Scene scene;
    const Seconds start = scene.clock.time;
    int tick = 0;
    for (auto _ : state) {
        scene.clock.time = start + 0.5 + (tick++ % 150) / 60.0;
        scene.paint();
    }
    state.SetLabel("12 large cards swinging, at 2×");
}

BENCHMARK(BM_LineFrameSettled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineFrameAllSwinging)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pegwillow
