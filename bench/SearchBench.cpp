#include "search/CaptureIndex.h"
#include "search/CaptureIndexer.h"
#include "search/SearchTerms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace pegwillow;

namespace {

constexpr int captureCount = 10'000;
constexpr int linesPerCapture = 40;

// clang-format off
const QStringList vocabulary = {
    "invoice", "payment", "overdue", "order", "number", "shipped", "error", "message", "failed", "connection",
    "server", "build", "pipeline", "meeting", "thursday", "report", "draft", "review", "printer", "paper",
    "window", "button", "settings", "account", "password", "welcome", "download", "upload", "folder", "file",
    QStringLiteral("订单"), QStringLiteral("发货"), QStringLiteral("错误"), QStringLiteral("信息"),
    QStringLiteral("连接"), QStringLiteral("失败"), QStringLiteral("会议"), QStringLiteral("报告"),
};
// clang-format on

// An index of ten thousand read captures with forty generated lines each, in a folder that lives as long as
// the process (made once: it takes a few seconds).
struct TenThousand {
    QTemporaryDir dir;
    QString database = dir.path() + "/index.sqlite";

    TenThousand() {
        auto index = CaptureIndex::open(database);
        QRandomGenerator random(7);
        const QString files = dir.path() + "/shots";
        QDir().mkpath(files);
        index->begin();
        for (int i = 0; i < captureCount; ++i) {
            const QString path = files + QStringLiteral("/Screenshot %1.png").arg(i);
            QFile(path).open(QIODevice::WriteOnly);
            index->note(path, *FileIdentity::of(path), 1'700'000'000'000 + i * 60'000);
            std::vector<IndexedLine> lines;
            for (int l = 0; l < linesPerCapture; ++l) {
                QStringList words;
                for (int w = 0; w < 6; ++w)
                    words << vocabulary[random.bounded(int(vocabulary.size()))] +
                                 QString::number(random.bounded(100));
                lines.push_back({QRectF(0.1, 1 - l * 0.02, 0.6, 0.015), words.join(' ')});
            }
            index->store(*index->nextWaiting(), lines, 0);
            if (i % 500 == 499) {
                index->commit();
                index->begin();
            }
        }
        index->commit();
    }

    static TenThousand& shared() {
        static TenThousand made;
        return made;
    }
};

void searchFor(benchmark::State& state, const QStringList& words, int limit, bool withLines = false) {
    auto index = CaptureIndex::openToRead(TenThousand::shared().database);
    size_t found = 0;
    for (auto _ : state) {
        found = index->find(words, limit, withLines).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
}

// The target: under 10 ms (median) over ten thousand captures.
void BM_SearchOneWord(benchmark::State& state) {
    searchFor(state, {"overdue17"}, 1000);
}
BENCHMARK(BM_SearchOneWord)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SearchTwoWords(benchmark::State& state) {
    searchFor(state, {"invoice3", "payment4"}, 1000);
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// As `pegwillow search --json` asks: the matching lines too.
void BM_SearchTwoWordsWithLines(benchmark::State& state) {
    searchFor(state, {"invoice3", "payment4"}, 1000, true);
}
BENCHMARK(BM_SearchTwoWordsWithLines)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A prefix that matches many captures, as while typing the first letters; the window shows sixty.
void BM_SearchPrefixWhileTyping(benchmark::State& state) {
    searchFor(state, {"inv"}, 60, true);
}
BENCHMARK(BM_SearchPrefixWhileTyping)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SearchChineseWord(benchmark::State& state) {
    searchFor(state, {QStringLiteral("订单1")}, 1000);
}
BENCHMARK(BM_SearchChineseWord)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What start-up costs the main thread with a ten-thousand-capture index: making and starting the indexer
// (the index itself opens on the indexer's thread). The target is at most 20 ms. The indexer thread's own
// start (opening, dropping what vanished: a stat of every capture) is counted apart, as indexer_start_ms.
void BM_StartWithLargeIndex(benchmark::State& state) {
    const QString database = TenThousand::shared().database;
    double background = 0;
    for (auto _ : state) {
        auto indexer = std::make_unique<CaptureIndexer>(database);
        indexer->start();
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        indexer->drain();
        background = double(timer.nsecsElapsed()) / 1e6;
        indexer.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["indexer_start_ms"] = background;
}
BENCHMARK(BM_StartWithLargeIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
