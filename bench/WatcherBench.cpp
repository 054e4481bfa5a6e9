#include "intake/ScreenshotWatcher.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pegwillow;

namespace {

enum Contents { screenshots, mixed };

// 10,000 files: all marked PNG screenshots, or PNG, JPEG, text and movies in turn with every other file
// marked.
void fill(const QString& folder, Contents contents) {
    const QByteArray prefix = QFile::encodeName(folder) + "/Screenshot 2024-05-01 at 10.";
    const char* kinds[] = {".png", ".jpg", ".txt", ".mov"};
    for (int i = 0; i < 10000; ++i) {
        const QByteArray name = prefix + QByteArray::number(i) + (contents == mixed ? kinds[i % 4] : ".png");
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        if (contents == screenshots || i % 2 == 0)
            ::setxattr(name.constData(), "user.com.apple.metadata:kMDItemIsScreenCapture", "", 0, 0);
    }
}

// One background listing of the folder: entries, creation dates, the oldest-first order, the captures.
// On the Desktop a watcher without anyImage counts only marked images, so it reads every image's marker.
void BM_WatcherScan(benchmark::State& state) {
    const auto contents = Contents(state.range(0));
    const bool onDesktop = state.range(1) != 0;
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString folder = home.path() + (onDesktop ? "/Desktop" : "/Screenshots");
    QDir().mkpath(folder);
    fill(folder, contents);
    const auto watcher = ScreenshotWatcher::create(
        folder, false, [](const QString&) {}, [] {});
    qsizetype candidates = 0;
    for (auto _ : state) {
        const ScreenshotWatcher::Listing listing = watcher->listFolder();
        candidates = listing.candidates.size();
        benchmark::DoNotOptimize(listing.all.size());
    }
    state.counters["candidates"] = double(candidates);
    qputenv("HOME", savedHome);
}

} // namespace

BENCHMARK(BM_WatcherScan)
    ->ArgNames({"mixed", "desktop"})
    ->Args({screenshots, 0})
    ->Args({mixed, 0})
    ->Args({screenshots, 1})
    ->Args({mixed, 1})
    ->Unit(benchmark::kMillisecond);
