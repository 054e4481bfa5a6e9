// One frame of the line: 12 large cards on a 2800-point panel painted at device pixel ratio 2.
// Targets: a full repaint of the settled line, and a frame with all twelve swinging, under 4 ms of CPU
// (all threads).
// The panel's frames on a real X server, cut to what they paint against composited, need the xcb platform
// and a screen as wide as the panel: xvfb-run -a -s "-screen 0 2800x900x24" env QT_QPA_PLATFORM=xcb
// build/bench/pegwillow-bench --benchmark_filter=PanelFrame. Target: shaped within 1.2 x of composited.

#include "line/Layout.h"
#include "line/Line.h"
#include "line/LineView.h"
#include "platform/Compositor.h"
#include "platform/Defaults.h"
#include "platform/OverlayWindow.h"
#include "platform/Time.h"
#include "platform/WindowShape.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdlib>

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

// Owns the compositing manager's selection, so the program believes the screen is composited.
class CompositorStandIn {
public:
    CompositorStandIn()
        : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        xcb_set_selection_owner(c_, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_flush(c_);
    }
    ~CompositorStandIn() { xcb_disconnect(c_); }

private:
    xcb_connection_t* c_;
};

// One frame of the shown panel as the program makes it: every card swinging, the repaint through the
// window's update request (where the shape follows), the flush to the X server, and a round trip so the
// server has drawn it.
void panelFrames(benchmark::State& state, bool composited) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        state.SkipWithError("needs the xcb platform and an X server (see the top of LineBench.cpp)");
        return;
    }
    std::unique_ptr<CompositorStandIn> compositor;
    if (composited)
        compositor = std::make_unique<CompositorStandIn>();
    Scene scene;
    QWidget panelWindow;
    OverlayWindow::configure(&panelWindow, OverlayWindow::Level::floating);
    auto* shape = new WindowShape(&panelWindow);
    scene.view->setParent(&panelWindow);
    scene.view->setGeometry(QRect(QPoint(), panel));
    scene.view->show();
    panelWindow.setGeometry(QRect(QPoint(), panel));
    panelWindow.show();
    xcb_connection_t* c = x11->connection();
    auto sync = [c] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    while (Compositor::shared().isActive() != composited || !panelWindow.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const Seconds start = scene.clock.time;
    int tick = 0;
    for (auto _ : state) {
        scene.clock.time = start + 0.5 + (tick++ % 150) / 60.0;
        scene.view->update();
        QCoreApplication::sendPostedEvents(&panelWindow, QEvent::UpdateRequest);
        sync();
    }
    state.counters["rects"] = double(shape->rects().size());
    state.SetLabel(composited ? "12 large cards swinging, composited" : "12 large cards swinging, shaped");
    scene.view->setParent(nullptr);
}

void BM_PanelFrameComposited(benchmark::State& state) {
    panelFrames(state, true);
}
void BM_PanelFrameShaped(benchmark::State& state) {
    panelFrames(state, false);
}

// One painted frame of the swinging line, as the panel's backing store holds it.
QImage swingingFrame() {
    Scene scene;
    scene.clock.time += 0.7;
    QImage frame(panel, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    scene.view->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    return frame;
}

// The rectangles of that frame, without the X server.
void BM_PanelShapeRects(benchmark::State& state) {
    const QImage frame = swingingFrame();
    std::size_t rects = 0;
    for (auto _ : state)
        rects = WindowShape::paintedRects(frame, frame.rect()).size();
    state.counters["rects"] = double(rects);
    state.SetLabel("12 large cards swinging, 2800×246 pixels");
}

BENCHMARK(BM_PanelShapeRects)->Unit(benchmark::kMillisecond);

// The same frame's soft edges made opaque for an X server that does not blend, as each shaped frame is.
void BM_PanelSoftEdgesOpaque(benchmark::State& state) {
    const QImage painted = swingingFrame();
    QRect changed;
    for (auto _ : state) {
        state.PauseTiming();
        QImage frame = painted.copy();
        state.ResumeTiming();
        changed = WindowShape::opaqueKept(frame, frame.rect());
    }
    state.counters["rows_changed"] = changed.height();
    state.SetLabel("12 large cards swinging, 2800×246 pixels");
}
BENCHMARK(BM_PanelSoftEdgesOpaque)->Unit(benchmark::kMillisecond);

// Qt's raster engine hands parts of large fills and transforms to pooled threads: their time counts too.
BENCHMARK(BM_LineFrameSettled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LineFrameAllSwinging)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PanelFrameComposited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelFrameShaped)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pegwillow
