// Preview latency while a mark is dragged in the editor window on a 5K capture: from a pointer move
// delivered to the canvas to the canvas's first repaint with a preview rendered from that move (or a
// later one), and the number of previews that reach the canvas during a continuous drag (moves at 120 Hz
// for 2 seconds). Real window (offscreen is fine), real editor queue, real main queue.
//
// Target: 30 previews per second or more during the drag.

#include "BenchImages.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorWindow.h"
#include "editor/ImageEditor.h"
#include "platform/Time.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace pegwillow {
namespace {

using Span = std::chrono::duration<double>;
using std::chrono::steady_clock;

const QSize fiveK(5120, 2880);
const QSize windowSize(1160, 780);
// The dragged mark: a solid rectangle in the middle of the capture.
const QRectF dragged(2000, 1100, 700, 500);

EditorMark mark(EditorTool tool, std::vector<QPointF> points, int size, bool filled = false) {
    return EditorMark::made(tool, std::move(points), size, filled);
}

// A few marks of every kind under the dragged one, as a user would have made before moving one.
std::vector<EditorMark> marks() {
    std::vector<EditorMark> list;
    list.push_back(mark(EditorTool::rectangle, {{300, 300}, {1200, 800}}, 1));
    list.push_back(mark(EditorTool::arrow, {{3600, 400}, {2900, 1000}}, 2));
    list.push_back(mark(EditorTool::mosaic, {{400, 2200}, {1900, 2250}}, 2));
    EditorMark text = mark(EditorTool::text, {{3200, 2000}}, 1);
    text.text = QStringLiteral("Note: the button moved here");
    text.color = Qt::red;
    text.textWidth = 1200;
    list.push_back(text);
    list.push_back(mark(EditorTool::rectangle, {dragged.topLeft(), dragged.bottomRight()}, 1, true));
    return list;
}

const QString& capturePath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = QDir(dir.path()).filePath(QStringLiteral("Screenshot 5K.png"));
        if (!bench::screenshot(fiveK).save(file, "PNG", 10))
            std::abort();
        return file;
    }();
    return path;
}

// Forwards to the program's main queue and tells the probe after every piece of main-thread work, so
// that the probe sees each preview render start and end.
class ObservedQueue : public MainQueue {
public:
    explicit ObservedQueue(MainQueue& inner)
        : inner_(inner) {}
    std::function<void()> beforeWork = [] {};
    std::function<void()> afterWork = [] {};

    Cancellable after(Seconds delay, std::function<void()> work) override {
        return inner_.after(delay, std::move(work));
    }
    void async(std::function<void()> work) override {
        inner_.async([this, work = std::move(work)] {
            beforeWork();
            work();
            afterWork();
        });
    }
    std::unique_ptr<Timer> repeating(Seconds interval, std::function<void()> tick, bool precise) override {
        return inner_.repeating(interval, std::move(tick), precise);
    }

private:
    MainQueue& inner_;
};

// Repaints of the canvas, timed when the paint has finished.
class PaintProbe : public QObject {
public:
    std::function<void(Span took)> painted = [](Span) {};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        const auto start = steady_clock::now();
        watched->event(event);
        painted(steady_clock::now() - start);
        return true;
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// One editor window on the 5K capture with the marks above, and the bookkeeping that ties every preview
// shown on the canvas to the pointer moves it answers.
class DragSession {
public:
    DragSession()
        : queue_(MainQueue::shared()) {
        bench::usePrivateWorld(root_.path());
        MainQueue::setShared(&queue_);
        editor_ = std::make_unique<ImageEditor>();
        editor_->runAlert = [](const ImageEditor::Alert&) { return 1; };
        editor_->present(capturePath());
        spinUntil([&] { return editor_->current().canvas && editor_->current().window; }, Span(60));
        editor_->current().window->resize(windowSize);
        canvas_ = editor_->current().canvas;
        for (const EditorMark& m : marks())
            editor_->current().document->append(m);
        canvas_->installEventFilter(&paints_);
        queue_.beforeWork = [this] { beforeWork(); };
        queue_.afterWork = [this] { afterWork(); };
        paints_.painted = [this](Span took) { painted(took); };
        settle();
    }
    ~DragSession() {
        queue_.beforeWork = [] {};
        queue_.afterWork = [] {};
        if (canvas_)
            canvas_->removeEventFilter(&paints_);
        editor_->tearDown();
        editor_.reset();
        // Completions still posted go through queue_: they run (and find the editor gone) before it goes.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainQueue::setShared(nullptr);
    }

    // Nothing running, nothing wanted, the last preview on screen.
    void settle() {
        spinUntil(
            [&] {
                return !editor_->current().previewRunning && !editor_->current().previewWanted &&
                       starts_.empty() && unshown_.empty();
            },
            Span(30));
        spin(Span(0.05));
    }

    void press() {
        at_ = dragged.center();
        send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
        if (!canvas_->drag)
            std::abort(); // the press must pick up the mark
    }
    void release() {
        send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
        settle();
    }
    // A move to image point `p`; its time is the time of delivery.
    void move(QPointF p) {
        at_ = p;
        moves_.push_back(steady_clock::now());
        before_ = editor_->current().previewRunning;
        send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
        if (!before_ && editor_->current().previewRunning)
            starts_.push_back({int(moves_.size()) - 1, steady_clock::now()});
    }

    void spin(Span span) {
        const auto end = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(span);
        while (steady_clock::now() < end)
            spinOnce();
    }
    template <typename Condition> void spinUntil(Condition condition, Span limit) {
        const auto end = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(limit);
        while (!condition()) {
            if (steady_clock::now() > end)
                std::abort();
            spinOnce();
        }
    }
    static void spinOnce() {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    // Pointer-to-screen latency of every move answered so far, in milliseconds.
    std::vector<double> latencies;
    // Where the time goes, in milliseconds: each render from its start to its result on the main thread,
    // the main thread's work on each result (showing it and starting the next render), and each repaint
    // that first shows a preview.
    std::vector<double> renders, completions, paints;
    // When each preview first reached the screen.
    std::vector<steady_clock::time_point> shownAt;
    std::size_t movesMade() const { return moves_.size(); }

private:
    void send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local = canvas_->mapped(at_);
        QMouseEvent event(type, local, canvas_->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas_, &event);
    }

    qint64 previewKey() const { return canvas_ && canvas_->preview ? canvas_->preview->cacheKey() : 0; }

    void beforeWork() {
        before_ = editor_->current().previewRunning;
        key_ = previewKey();
        sequence_ = editor_->current().previewSequence;
        workStart_ = steady_clock::now();
    }
    // A completion ends the oldest render; when it starts the next one in the same breath, that render
    // sees every move made so far.
    void afterWork() {
        const qint64 key = previewKey();
        const bool ended = key != key_ || (before_ && !editor_->current().previewRunning);
        if (ended && !starts_.empty()) {
            if (key != key_)
                unshown_[key] = starts_.front().lastMove;
            renders.push_back(Span(workStart_ - starts_.front().at).count() * 1000);
            starts_.pop_front();
        }
        if (editor_->current().previewRunning &&
            (!before_ || (ended && editor_->current().previewSequence != sequence_)))
            starts_.push_back({int(moves_.size()) - 1, steady_clock::now()});
        if (ended)
            completions.push_back(Span(steady_clock::now() - workStart_).count() * 1000);
    }
    void painted(Span took) {
        const auto found = unshown_.find(previewKey());
        if (found == unshown_.end())
            return;
        const auto now = steady_clock::now();
        for (int m = answered_ + 1; m <= found->second; ++m)
            latencies.push_back(Span(now - moves_[m]).count() * 1000);
        answered_ = std::max(answered_, found->second);
        shownAt.push_back(now);
        paints.push_back(took.count() * 1000);
        // Older previews can no longer be shown.
        unshown_.erase(unshown_.begin(), std::next(found));
    }

    QTemporaryDir root_;
    ObservedQueue queue_;
    PaintProbe paints_;
    std::unique_ptr<ImageEditor> editor_;
    QPointer<EditorCanvas> canvas_;
    QPointF at_;
    std::vector<steady_clock::time_point> moves_;
    struct Start {
        int lastMove;
        steady_clock::time_point at;
    };
    std::deque<Start> starts_;      // per running or queued render: the last move it sees
    std::map<qint64, int> unshown_; // preview set on the canvas, not painted yet → last move it sees
    int answered_ = -1;
    bool before_ = false;
    qint64 key_ = 0;
    steady_clock::time_point workStart_;
    std::int64_t sequence_ = 0;
};

void reportParts(benchmark::State& state, const DragSession& session) {
    state.counters["render_ms"] = percentile(session.renders, 0.5);
    state.counters["result_ms"] = percentile(session.completions, 0.5);
    state.counters["paint_ms"] = percentile(session.paints, 0.5);
}

// One move at a time from rest: the latency of a single step of a drag.
void BM_EditorPreviewLatency(benchmark::State& state) {
    DragSession session;
    session.press();
    int i = 0;
    for (auto _ : state) {
        const std::size_t before = session.latencies.size();
        ++i;
        session.move(dragged.center() + QPointF(8 * (i % 40), 5 * (i % 40)));
        session.settle();
        if (session.latencies.size() != before + 1)
            std::abort();
        state.SetIterationTime(session.latencies.back() / 1000);
    }
    session.release();
    state.counters["median_ms"] = percentile(session.latencies, 0.5);
    state.counters["p95_ms"] = percentile(session.latencies, 0.95);
    reportParts(state, session);
}
BENCHMARK(BM_EditorPreviewLatency)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// A continuous drag: moves at 120 Hz for 2 seconds, a circle around the mark's place.
void BM_EditorPreviewDrag(benchmark::State& state) {
    const Span span(2.0);
    const Span period(1.0 / 120);
    std::vector<double> latencies, rates;
    for (auto _ : state) {
        DragSession session;
        session.press();
        const auto start = steady_clock::now();
        int k = 0;
        while (steady_clock::now() - start < span) {
            const auto due = start + std::chrono::duration_cast<steady_clock::duration>(period * k);
            while (steady_clock::now() < due)
                DragSession::spinOnce();
            const double angle = 2 * 3.14159265358979 * k / 120;
            session.move(dragged.center() + QPointF(400 * std::cos(angle), 300 * std::sin(angle)));
            ++k;
            DragSession::spinOnce();
        }
        const auto end = steady_clock::now();
        const auto shown = std::count_if(session.shownAt.begin(), session.shownAt.end(),
                                         [&](auto t) { return t >= start && t <= end; });
        rates.push_back(double(shown) / Span(end - start).count());
        session.release();
        latencies.insert(latencies.end(), session.latencies.begin(), session.latencies.end());
        reportParts(state, session);
        state.counters["moves"] = double(session.movesMade());
    }
    state.counters["previews_per_s"] = percentile(rates, 0.5);
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}
BENCHMARK(BM_EditorPreviewDrag)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pegwillow
