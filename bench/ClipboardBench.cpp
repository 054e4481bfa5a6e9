#include "BenchImages.h"
#include "intake/ClipboardWatcher.h"
#include "intake/Inbox.h"
#include "platform/Pasteboard.h"
#include "platform/Time.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <map>
#include <optional>

using namespace pegwillow;

namespace {

// An in-memory clipboard; reads answer on the main queue like the system one's.
class BenchPasteboard final : public Pasteboard {
public:
    BenchPasteboard() { Pasteboard::setShared(this); }
    ~BenchPasteboard() override { Pasteboard::setShared(nullptr); }
    std::int64_t changeCount() const override { return count; }
    bool write(const PasteboardItem& item) override {
        copy({item});
        return true;
    }
    void read(const QStringList& wanted, std::int64_t maxBytes, ReadDone done) override {
        MainQueue::shared().async(
            [contents = contentsOf(items, wanted, maxBytes, count), done] { done(contents); });
    }
    void copy(std::vector<PasteboardItem> others) {
        items = std::move(others);
        ++count;
    }
    std::vector<PasteboardItem> items;
    std::int64_t count = 0;
};

enum Format { png, tiff };

// A 5120 x 2880 screenshot as the clipboard would hold it; encoded once per format.
const QByteArray& clipboardBytes(Format format) {
    static std::map<Format, QByteArray> cache;
    QByteArray& bytes = cache[format];
    if (bytes.isEmpty())
        bytes = testing::ImageFixtures::encoded(bench::screenshot(QSize(5120, 2880)),
                                                format == png ? "PNG" : "TIFF");
    return bytes;
}

// One poll of an unchanged clipboard: what runs every 0.5 s while the watcher is on.
void BM_ClipboardPollUnchanged(benchmark::State& state) {
    BenchPasteboard board;
    const auto watcher = ClipboardWatcher::create([](const QString&) {});
    for (auto _ : state)
        watcher->check();
}

// From a new clipboard change holding the image to its saved file in the inbox: the read, the conversion
// (a PNG is decoded to be checked and kept as it came; a TIFF is decoded and encoded), the flushed write and
// the naming, with the main loop carrying the steps between threads.
void BM_ClipboardImageToFile(benchmark::State& state) {
    const auto format = Format(state.range(0));
    const QByteArray& bytes = clipboardBytes(format);
    QTemporaryDir root;
    bench::usePrivateWorld(root.path());
    BenchPasteboard board;
    QString saved;
    QEventLoop loop;
    const auto watcher = ClipboardWatcher::create([&](const QString& url) {
        saved = url;
        loop.quit();
    });
    QTimer deadline; // a conversion that never ends
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    PasteboardItem item;
    item.setData(format == png ? Pasteboard::png : Pasteboard::tiff, bytes);
    for (auto _ : state) {
        saved.clear();
        board.copy({item});
        watcher->check();
        deadline.start(60'000);
        loop.exec();
        if (saved.isEmpty()) {
            state.SkipWithError("the image was not saved");
            break;
        }
        state.PauseTiming();
        QFile::remove(saved);
        state.ResumeTiming();
    }
    state.counters["clipboardMB"] = double(bytes.size()) / 1e6;
}

// The main thread's share of saving: naming the staged file (or finding it already saved).
void BM_ClipboardNaming(benchmark::State& state) {
    const QByteArray& bytes = clipboardBytes(png);
    QTemporaryDir root;
    bench::usePrivateWorld(root.path());
    BenchPasteboard board;
    QString saved;
    const auto watcher = ClipboardWatcher::create([&](const QString& url) { saved = url; });
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<ClipboardWatcher::Prepared> prepared =
            ClipboardWatcher::prepare(bytes, Pasteboard::png, Inbox::folder());
        if (!prepared) {
            state.SkipWithError("the image did not convert");
            break;
        }
        state.ResumeTiming();
        watcher->save(std::move(*prepared));
        state.PauseTiming();
        QFile::remove(saved);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ClipboardPollUnchanged);
BENCHMARK(BM_ClipboardImageToFile)
    ->ArgName("tiff")
    ->Arg(png)
    ->Arg(tiff)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_ClipboardNaming)->Unit(benchmark::kMicrosecond)->Iterations(20);
