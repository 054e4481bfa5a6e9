// The main thread while captures arrive: start-up with a full restored line, the longest main-loop
// iteration while one 5K capture hangs, and bursts of captures (time, peak resident memory, settings
// writes). Figures are counters; the timings are what the main thread itself spent.

#include "BenchImages.h"
#include "app/AppDelegate.h"
#include "media/DecodePool.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace pegwillow {
namespace {

// Peak resident memory since the last reset, in MiB.
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Counts the times defaults.json is put in place (each write renames a finished file over it).
class SettingsWrites {
public:
    SettingsWrites() {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const QString folder = QFileInfo(Defaults::standardPath()).absolutePath();
        QDir().mkpath(folder);
        inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SettingsWrites() { ::close(fd_); }
    int count() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return count_;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len && QString::fromUtf8(event->name) == "defaults.json")
                    ++count_;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int fd_ = -1;
    int count_ = 0;
};

// Runs the main loop until `done`, returning the longest single iteration in milliseconds.
template <typename Done> double spinMeasuring(Done done) {
    double longest = 0;
    QElapsedTimer timer;
    while (!done()) {
        timer.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        longest = std::max(longest, timer.nsecsElapsed() / 1e6);
    }
    return longest;
}

bool allFilled(AppDelegate& app) {
    for (const Pegged& item : app.line().items())
        if (!item.thumb)
            return false;
    return app.waitingCount() == 0;
}

QStringList writeCaptures(const QString& folder, int count, QSize size) {
    QDir().mkpath(folder);
    const QImage image = bench::screenshot(size);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << folder + QString("/capture %1.png").arg(i, 4, 10, QChar('0'));
        if (i == 0)
            image.save(paths.last(), "PNG");
        else
            QFile::copy(paths.first(), paths.last());
    }
    return paths;
}

// Launch with 12 restored 5120 x 2880 captures: to running, then until every card has its picture.
void BM_LaunchWithTwelveRestored5K(benchmark::State& state) {
    QTemporaryDir dir;
    bench::usePrivateWorld(dir.path());
    const QStringList paths = writeCaptures(dir.path() + "/shots", 12, {5120, 2880});
    double filled = 0, longest = 0;
    for (auto _ : state) {
        Defaults::standard().set("pegged", QJsonArray::fromStringList(paths));
        QElapsedTimer timer;
        timer.start();
        AppDelegate app;
        app.applicationDidFinishLaunching();
        const double running = timer.nsecsElapsed() / 1e6;
        longest = spinMeasuring([&] { return allFilled(app); });
        filled = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(running / 1e3);
        DecodePool::shared().drain();
    }
    state.counters["filled_ms"] = filled;
    state.counters["longest_iteration_ms"] = longest;
}
BENCHMARK(BM_LaunchWithTwelveRestored5K)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One new 5120 x 2880 capture: the longest main-loop iteration from hangCapture until it is on the line.
void BM_MainThreadStallPerNew5KCapture(benchmark::State& state) {
    QTemporaryDir dir;
    bench::usePrivateWorld(dir.path());
    const QStringList paths = writeCaptures(dir.path() + "/shots", 5, {5120, 2880});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    double worst = 0;
    int n = 0;
    for (auto _ : state) {
        const QString& path = paths[n++ % paths.size()];
        QElapsedTimer timer;
        timer.start();
        app.hangCapture(path, false);
        double longest = timer.nsecsElapsed() / 1e6;
        longest =
            std::max(longest, spinMeasuring([&] { return allFilled(app) && app.line().liveCount() > 0; }));
        state.SetIterationTime(longest / 1e3);
        worst = std::max(worst, longest);
        state.PauseTiming();
        app.line().clear();
        spinMeasuring([&] { return app.line().items().empty(); });
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_MainThreadStallPerNew5KCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A burst of captures handed over at once (as a folder listing does): until all are dealt with.
void BM_Burst(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir dir;
    bench::usePrivateWorld(dir.path());
    const QStringList paths = writeCaptures(dir.path() + "/shots", count, {1440, 900});
    double peak = 0, longest = 0;
    int writes = 0;
    for (auto _ : state) {
        AppDelegate app;
        app.applicationDidFinishLaunching();
        spinMeasuring([&] { return allFilled(app); });
        resetPeakResident();
        SettingsWrites settings;
        QElapsedTimer timer;
        timer.start();
        for (const QString& path : paths)
            app.hangCapture(path, false);
        longest = std::max(timer.nsecsElapsed() / 1e6, spinMeasuring([&] { return allFilled(app); }));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // The stored list is written a moment after the burst.
        QElapsedTimer settle;
        settle.start();
        spinMeasuring([&] { return settle.elapsed() > 600; });
        peak = peakResidentMiB();
        writes = settings.count();
        state.PauseTiming();
        app.line().clear();
        spinMeasuring([&] { return app.line().items().empty(); });
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["settings_writes"] = writes;
    state.counters["longest_iteration_ms"] = longest;
}
BENCHMARK(BM_Burst)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace pegwillow
