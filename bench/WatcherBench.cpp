#include "intake/ScreenshotWatcher.h"
#include "support/ImageFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pegwillow;

namespace {

// The contents argument: 0 marked screenshots, 1 mixed, 2 photos.
enum Contents { screenshots, mixed, photos };

// A small real PNG with a text chunk before its pixels, as photo exports carry.
QByteArray photoPng() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.setText("Software", "darktable 4.2");
    return testing::ImageFixtures::encoded(image);
}

// 10,000 files: all marked PNG screenshots; or PNG, JPEG, text and movies in turn with every other file
// marked; or unmarked PNG photos whose names and text are no screenshot tool's, so every one is read.
void fill(const QString& folder, Contents contents) {
    const QByteArray prefix =
        QFile::encodeName(folder) + (contents == photos ? "/IMG_2024050" : "/Screenshot 2024-05-01 at 10.");
    const char* kinds[] = {".png", ".jpg", ".txt", ".mov"};
    const QByteArray photo = photoPng();
    for (int i = 0; i < 10000; ++i) {
        const QByteArray name = prefix + QByteArray::number(i) + (contents == mixed ? kinds[i % 4] : ".png");
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (contents == photos && ::write(fd, photo.constData(), size_t(photo.size())) != photo.size())
                break;
            ::close(fd);
        }
        if (contents == screenshots || (contents == mixed && i % 2 == 0))
            ::setxattr(name.constData(), "user.com.apple.metadata:kMDItemIsScreenCapture", "", 0, 0);
    }
}

// One background listing of the folder: entries, creation dates, the oldest-first order, the captures.
// On the Desktop (a shared folder) a watcher without anyImage counts only what a tool recognisably made,
// so it reads every new image's marker, name and PNG text. The files are newer than the watcher and the
// listing has no earlier one: the most a scan can have to judge.
void BM_WatcherScan(benchmark::State& state) {
    const auto contents = Contents(state.range(0));
    const bool onDesktop = state.range(1) != 0;
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString folder = home.path() + (onDesktop ? "/Desktop" : "/Screenshots");
    QDir().mkpath(folder);
    const auto watcher = ScreenshotWatcher::create(
        folder, false, [](const QString&) { return true; }, [] {});
    ::usleep(20'000); // file times after the watcher's
    fill(folder, contents);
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
    ->ArgNames({"contents", "desktop"})
    ->Args({screenshots, 0})
    ->Args({mixed, 0})
    ->Args({screenshots, 1})
    ->Args({mixed, 1})
    ->Args({photos, 1})
    ->Unit(benchmark::kMillisecond);
