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

#include <cmath>
#include <memory>

using namespace pegwillow;

namespace {

constexpr int captureCount = 10'000;
constexpr int linesPerCapture = 40;

// Made-up words with a long tail, as in real text: word r (from 0) is about 1/(r + 1) as frequent as the
// first, so a few words are in nearly every capture and most in a few. Latin words of two to three syllables;
// Chinese words of two characters, on one line in five.
QString latinWord(int rank) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                            "ze", "pu", "ba", "do", "fe", "gi", "ho", "ju"};
    QString word;
    for (int n = rank + 16; n > 0; n /= 16)
        word += QLatin1String(syllables[n % 16]);
    return word;
}

QString chineseWord(int rank) {
    static const QString characters =
        QStringLiteral("订单发货错误信息连接失败会议报告文件设置账户密码下载上传");
    return QString(characters[rank % characters.size()]) +
           characters[(rank / characters.size()) % characters.size()];
}

constexpr int latinWords = 4000;
constexpr int chineseWords = 400;

int longTailRank(QRandomGenerator& random, int count) {
    return std::min(count - 1, int(std::pow(double(count), random.generateDouble())) - 1);
}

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
                const bool chinese = l % 5 == 4;
                for (int w = 0; w < 6; ++w)
                    words << (chinese ? chineseWord(longTailRank(random, chineseWords))
                                      : latinWord(longTailRank(random, latinWords)));
                lines.push_back({QRectF(0.1, 1 - l * 0.02, 0.6, 0.015), words.join(chinese ? "" : " ")});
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

// The target: under 10 ms (median) over ten thousand captures. A word of the middle of the tail, in a few
// hundred captures.
void BM_SearchOneWord(benchmark::State& state) {
    searchFor(state, {latinWord(1000)}, 1000);
}
BENCHMARK(BM_SearchOneWord)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SearchTwoWords(benchmark::State& state) {
    searchFor(state, {latinWord(300), latinWord(700)}, 1000);
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// As `pegwillow search --json` asks: the matching lines too.
void BM_SearchTwoWordsWithLines(benchmark::State& state) {
    searchFor(state, {latinWord(300), latinWord(700)}, 1000, true);
}
BENCHMARK(BM_SearchTwoWordsWithLines)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The first letters typed of a word, a prefix of many words; the window shows sixty, with their lines.
void BM_SearchPrefixWhileTyping(benchmark::State& state) {
    searchFor(state, {latinWord(1000).left(3)}, 60, true);
}
BENCHMARK(BM_SearchPrefixWhileTyping)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SearchChineseWord(benchmark::State& state) {
    searchFor(state, {chineseWord(200)}, 1000);
}
BENCHMARK(BM_SearchChineseWord)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The worst case: two of the most common words, in nearly every capture; the command prints at most a
// thousand.
void BM_SearchCommonWords(benchmark::State& state) {
    searchFor(state, {latinWord(1), latinWord(2)}, 1000);
}
BENCHMARK(BM_SearchCommonWords)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
