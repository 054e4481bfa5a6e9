#include "export/ImageCopy.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pegwillow;

extern char** environ;

namespace {

constexpr int fileSize = 64 * 1024 * 1024;

// A 64 MiB source beside the destinations, so both programs copy within one file system.
struct Fixture {
    QTemporaryDir dir;
    QString source = dir.path() + "/Recording.png";
    QString destination = dir.path() + "/Copy.png";

    Fixture() {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + (i >> 9));
        for (int i = 0; i < fileSize / block.size(); ++i) {
            block[0] = static_cast<char>(i);
            file.write(block);
        }
        file.close();
        ::sync();
    }
};

bool run(const char* program, std::vector<QByteArray> arguments) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The safe copy of a new file: staging, checks, exclusive commit, file and folder flushed.
void BM_ImageCopy(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        const ImageCopyResult result = ImageCopy::copy(fixture.source, fixture.destination, std::nullopt);
        benchmark::DoNotOptimize(result.snapshot.size);
        state.PauseTiming();
        QFile::remove(fixture.destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// The baseline: cp of the same file, then sync of the copy.
void BM_CpThenSync(benchmark::State& state) {
    Fixture fixture;
    const QByteArray source = QFile::encodeName(fixture.source);
    const QByteArray destination = QFile::encodeName(fixture.destination);
    for (auto _ : state) {
        if (!run("/bin/cp", {source, destination}) || !run("/bin/sync", {destination})) {
            state.SkipWithError("cp or sync failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(fixture.destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

} // namespace

BENCHMARK(BM_ImageCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CpThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
