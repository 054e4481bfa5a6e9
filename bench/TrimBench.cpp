// Trimming 30 s out of a 60 s 1080p recording without re-encoding, beside the ffmpeg command doing the
// same cut (`ffmpeg -ss 15 -t 30 -i in.mov -c copy out.mov`) on the same file.
// Target: ours within 2 × the ffmpeg command.

#include "items/MovieTrimExport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace pegwillow {
namespace {

constexpr double cutStart = 15;
constexpr double cutLength = 30;

// Exit status and error output of one ffmpeg run; an empty string means it succeeded.
QString runFfmpeg(const QString& ffmpeg, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel); // the error output is read below
    process.start(ffmpeg, QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (!process.waitForStarted(-1))
        return process.errorString();
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError()).trimmed() +
               QStringLiteral(" (ffmpeg exited with %1)").arg(process.exitCode());
    return {};
}

// The recording, made once per run: a 60 s, 1920 × 1080, 30 fps H.264 movie (MPEG-4 part 2 where
// libx264 is missing) with a key frame every 2 s and an AAC track. Encoding 1,800 full-HD frames takes
// long, so one 2 s group of pictures is encoded and repeated 30 times by stream copy; the audio is encoded
// over the whole minute in the same final pass.
struct Recording {
    QTemporaryDir dir;
    QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    QString path = dir.filePath("Screen Recording.mov");
    QString error;

    Recording() {
        if (ffmpeg.isEmpty()) {
            error = "the ffmpeg command is missing: install the Debian package ffmpeg";
            return;
        }
        const bool x264 = runFfmpeg(ffmpeg, {"-f", "lavfi", "-i", "nullsrc=size=64x64:duration=0.1", "-c:v",
                                             "libx264", "-f", "null", "-"})
                              .isEmpty();
        // About 3 Mbit/s, a screen recording's rate, kept by the encoder's buffer even over 2 s.
        const QStringList video =
            x264 ? QStringList{"-c:v", "libx264", "-preset", "ultrafast"} : QStringList{"-c:v", "mpeg4"};
        const QStringList rate{"-b:v", "3M", "-maxrate", "3M", "-bufsize", "3M"};
        const QString group = dir.filePath("group.mov");
        error = runFfmpeg(ffmpeg, QStringList{"-f", "lavfi", "-i",
                                              "testsrc2=size=1920x1080:rate=30:duration=2,format=yuv420p"} +
                                      video + rate + QStringList{"-g", "60", "-keyint_min", "60", group});
        if (!error.isEmpty())
            return;
        const QString list = dir.filePath("groups.txt");
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly)) {
            error = file.errorString();
            return;
        }
        for (int i = 0; i < 30; ++i)
            file.write("file 'group.mov'\n");
        file.close();
        const QStringList groups{"-f", "concat", "-safe", "0", "-i", list};
        const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60"};
        error = runFfmpeg(ffmpeg, groups + tone +
                                      QStringList{"-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac",
                                                  "-b:a", "96k", path});
    }
};

const Recording& recording() {
    static const Recording made;
    return made;
}

void BM_TrimExport(benchmark::State& state) {
    const Recording& source = recording();
    if (!source.error.isEmpty()) {
        state.SkipWithError(source.error.toStdString().c_str());
        return;
    }
    const QString output = source.dir.filePath("Trimmed by us.mov");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(output);
        state.ResumeTiming();
        const MovieTrimResult result =
            MovieTrimExport(source.path, output, MovieTrimExport::FileType::quickTimeMovie, cutStart,
                            cutStart + cutLength)
                .run();
        if (!result.completed) {
            state.SkipWithError(result.errorDescription.toStdString().c_str());
            return;
        }
    }
    state.counters["output MB"] = double(QFile(output).size()) / 1e6;
}
BENCHMARK(BM_TrimExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same cut by the ffmpeg command, started as its own process as a user would run it.
void BM_FfmpegCopy(benchmark::State& state) {
    const Recording& source = recording();
    if (!source.error.isEmpty()) {
        state.SkipWithError(source.error.toStdString().c_str());
        return;
    }
    const QString output = source.dir.filePath("Trimmed by ffmpeg.mov");
    const QStringList arguments{
        "-ss", QString::number(cutStart), "-t", QString::number(cutLength), "-i", source.path, "-c", "copy",
        output};
    for (auto _ : state) {
        if (const QString error = runFfmpeg(source.ffmpeg, arguments); !error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    state.counters["output MB"] = double(QFile(output).size()) / 1e6;
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace pegwillow
