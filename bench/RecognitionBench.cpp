#include "BenchImages.h"
#include "recognition/EditorTextRecognition.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

using namespace pegwillow;

namespace {

// The lines read, as a counter, so that a faster run that reads less shows it.
void recognizeEach(benchmark::State& state, const QImage& image, std::optional<QRectF> region) {
    qsizetype lines = 0;
    for (auto _ : state) {
        const auto result = EditorTextRecognition::recognize(image, region);
        if (const auto* failure = std::get_if<EditorTextRecognition::Failure>(&result)) {
            state.SkipWithError(failure->message.toStdString().c_str());
            return;
        }
        const QString& text = std::get<QString>(result);
        lines = text.isEmpty() ? 0 : text.count('\n') + 1;
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["lines"] = double(lines);
}

// A Retina-size screenshot with a few windows of ordinary text: a menu bar, a document with ten lines, a
// note with four.
QImage screenshotWithText() {
    QImage image(2880, 1800, QImage::Format_RGB32);
    image.fill(QColor(52, 101, 164));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(28);
    painter.setFont(font);
    painter.fillRect(0, 0, 2880, 48, QColor(236, 236, 236));
    painter.setPen(QColor(25, 25, 25));
    painter.drawText(40, 34, "Finder    File    Edit    View    Go    Window    Help");
    painter.fillRect(200, 200, 1500, 900, Qt::white);
    painter.fillRect(200, 200, 1500, 56, QColor(214, 214, 214));
    painter.drawText(240, 238, "Meeting notes.txt");
    for (int i = 0; i < 10; ++i)
        painter.drawText(240, 330 + i * 56,
                         QStringLiteral("%1. The quarterly review moves to Thursday at %2 in room %3.")
                             .arg(i + 1)
                             .arg(9 + i % 8)
                             .arg(400 + i * 7));
    painter.fillRect(1900, 900, 800, 400, QColor(255, 250, 205));
    for (int i = 0; i < 4; ++i)
        painter.drawText(1940, 980 + i * 56, QStringLiteral("Reminder %1: call the printer shop").arg(i + 1));
    return image;
}

// The engines loaded (a whole recognition), so that timing starts with them ready.
void warm(const QImage& image) {
    benchmark::DoNotOptimize(EditorTextRecognition::recognize(image, std::nullopt));
}

// The editor's whole-image case. The engines are loaded before timing starts; their load is measured on
// their own below.
void BM_RecognizeScreenshot(benchmark::State& state) {
    const QImage image = screenshotWithText();
    warm(image);
    recognizeEach(state, image, std::nullopt);
}
BENCHMARK(BM_RecognizeScreenshot)->Unit(benchmark::kMillisecond);

// The worst case: overlapping windows with text on every line (about a hundred lines of code).
void BM_RecognizeDenseScreenshot(benchmark::State& state) {
    const QImage image = bench::screenshot(QSize(2880, 1800));
    warm(image);
    recognizeEach(state, image, std::nullopt);
}
BENCHMARK(BM_RecognizeDenseScreenshot)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 600 × 200 region dragged out over three lines of the document, cut off at the right.
void BM_RecognizeRegion(benchmark::State& state) {
    const QImage image = screenshotWithText();
    warm(image);
    recognizeEach(state, image, QRectF(230, 290, 600, 200));
}
BENCHMARK(BM_RecognizeRegion)->Unit(benchmark::kMillisecond);

// The first recognition after the engines were released: loading chi_sim, chi_tra and eng, then a small
// region.
void BM_RecognitionEngineLoad(benchmark::State& state) {
    const QImage image = bench::screenshot(QSize(2880, 1800));
    const QRectF region(120, 230, 600, 40);
    for (auto _ : state) {
        state.PauseTiming();
        EditorTextRecognition::releaseEngine();
        state.ResumeTiming();
        benchmark::DoNotOptimize(EditorTextRecognition::recognize(image, region));
    }
}
BENCHMARK(BM_RecognitionEngineLoad)->Unit(benchmark::kMillisecond);

// Forty lines of English and Chinese (simplified and traditional) in two windows of a Retina-size screenshot,
// as a user would extract them; each line is known, so that what is read can be counted.
// clang-format off
const QStringList mixedLines = {
    "The quarterly review moves to Thursday morning",
    QStringLiteral("今天下午三点在会议室开会"),
    "Please send the final draft before noon",
    QStringLiteral("请把报告发到我的邮箱"),
    "Invoice number 4711 was paid on Monday",
    QStringLiteral("这个版本修复了截图的问题"),
    "Screenshots are kept on the line for later",
    QStringLiteral("明天的天气预报说会下雨"),
    "The build server restarts every night at two",
    QStringLiteral("我们需要更多的测试数据"),
    "Remember to water the plants in the office",
    QStringLiteral("文件已经保存到桌面上了"),
    "Our team meets in room 305 after lunch",
    QStringLiteral("新的设计稿下周一交付"),
    "The printer on the third floor is out of paper",
    QStringLiteral("请检查一下网络连接是否正常"),
    "Text recognition reads the whole image",
    QStringLiteral("项目进度比计划提前两天"),
    "Drag a region to read only part of it",
    QStringLiteral("欢迎使用文字识别功能"),
    QStringLiteral("图片中的文字可以直接复制"),
    "The release notes list every change in detail",
    QStringLiteral("周末的活动改到室内举行"),
    "Copy all text puts it on the clipboard",
    QStringLiteral("购物清单上还有牛奶和面包"),
    "Backups run each Sunday at midnight",
    QStringLiteral("服务器将在今晚十点维护"),
    "The new laptop arrives next Wednesday",
    QStringLiteral("這是一個繁體中文的句子"),
    "Train tickets for the trip are booked",
    QStringLiteral("請在下班前完成這份文件"),
    "Mark the hidden parts with a mosaic first",
    QStringLiteral("圖書館的開放時間延長了"),
    "The meeting ended earlier than planned",
    QStringLiteral("我們明年會去臺灣旅行"),
    "Fresh coffee is ready in the kitchen",
    QStringLiteral("電腦的記憶體已經不夠用"),
    "Update the address book before Friday",
    QStringLiteral("感謝您對我們產品的支持"),
    "Thanks for reviewing the pull request",
};
// clang-format on

bool isChinese(const QString& line) {
    return std::any_of(line.begin(), line.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

// Twenty lines in each of two windows on a desktop; Latin lines in DejaVu Sans, Chinese ones in Noto Sans
// CJK.
QImage mixedScreenshot() {
    QImage image(2880, 1800, QImage::Format_RGB32);
    image.fill(QColor(52, 101, 164));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont latin("DejaVu Sans");
    latin.setPixelSize(30);
    QFont chinese("Noto Sans CJK SC");
    chinese.setPixelSize(32);
    const int top = 140, pitch = 76, rows = int(mixedLines.size()) / 2;
    for (int window = 0; window < 2; ++window) {
        const int left = 100 + window * 1380;
        painter.fillRect(left, top - 60, 1300, 60, QColor(214, 214, 214));
        painter.fillRect(left, top, 1300, rows * pitch + 40, Qt::white);
        painter.setPen(QColor(25, 25, 25));
        for (int row = 0; row < rows; ++row) {
            const QString& line = mixedLines[window * rows + row];
            painter.setFont(isChinese(line) ? chinese : latin);
            painter.drawText(left + 40, top + 56 + row * pitch, line);
        }
    }
    return image;
}

// The words of a text as counted: Latin words as separated by white space; Chinese, written without spaces
// (and read with or without them), character by character.
std::map<QString, int> words(const QString& text) {
    std::map<QString, int> counted;
    for (const QString& token : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        QString latin;
        for (const QChar c : token) {
            if (c.script() == QChar::Script_Han) {
                if (!latin.isEmpty())
                    ++counted[std::exchange(latin, {})];
                ++counted[QString(c)];
            } else {
                latin += c;
            }
        }
        if (!latin.isEmpty())
            ++counted[latin];
    }
    return counted;
}

// The words of `read` that are in the fixture's text, each at most as often as there; and how many of them
// are Chinese characters.
struct Right {
    int words = 0;
    int chinese = 0;
};
Right wordsRight(const QString& read) {
    const auto expected = words(mixedLines.join('\n'));
    Right right;
    for (const auto& [word, count] : words(read)) {
        const auto it = expected.find(word);
        if (it == expected.end())
            continue;
        const int matched = std::min(count, it->second);
        right.words += matched;
        if (word.front().script() == QChar::Script_Han)
            right.chinese += matched;
    }
    return right;
}

void countWords(benchmark::State& state, const QString& read) {
    const Right right = wordsRight(read);
    int total = 0;
    for (const auto& [word, count] : words(mixedLines.join('\n')))
        total += count;
    state.counters["words_right"] = right.words;
    state.counters["chinese_right"] = right.chinese;
    state.counters["words_total"] = total;
}

// The process's resident memory now and at its peak (the whole run so far, the larger images of the other
// benchmarks included).
void countMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024;
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                state.counters["rss_MB"] = line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
}

// The target: against the command below, at least twice as fast with at least as many words right.
void BM_RecognizeMixedScreenshot(benchmark::State& state) {
    const QImage image = mixedScreenshot();
    warm(image);
    QString read;
    for (auto _ : state) {
        const auto result = EditorTextRecognition::recognize(image, std::nullopt);
        if (const auto* failure = std::get_if<EditorTextRecognition::Failure>(&result)) {
            state.SkipWithError(failure->message.toStdString().c_str());
            return;
        }
        read = std::get<QString>(result);
    }
    countWords(state, read);
    state.counters["engines"] = EditorTextRecognition::engineCount();
    countMemory(state);
}
// CPU time of the whole process (all engine threads), to compare with the command's own.
BENCHMARK(BM_RecognizeMixedScreenshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

// As above with the engines loaded afresh each time, as the command does.
void BM_RecognizeMixedScreenshotCold(benchmark::State& state) {
    const QImage image = mixedScreenshot();
    QString read;
    for (auto _ : state) {
        state.PauseTiming();
        EditorTextRecognition::releaseEngine();
        state.ResumeTiming();
        const auto result = EditorTextRecognition::recognize(image, std::nullopt);
        if (const auto* failure = std::get_if<EditorTextRecognition::Failure>(&result)) {
            state.SkipWithError(failure->message.toStdString().c_str());
            return;
        }
        read = std::get<QString>(result);
    }
    countWords(state, read);
    state.counters["engines"] = EditorTextRecognition::engineCount();
    countMemory(state);
}
BENCHMARK(BM_RecognizeMixedScreenshotCold)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// The tesseract command on the same image as a PNG, with the same languages: as it comes (its OpenMP
// threads), and with OMP_THREAD_LIMIT=1 (argument 1), the baseline of the CPU time. The command's CPU time
// and peak memory are counters, as the timer sees only this process.
void BM_TesseractCommandMixedScreenshot(benchmark::State& state) {
    const QString program = QStandardPaths::findExecutable("tesseract");
    if (program.isEmpty()) {
        state.SkipWithError("the tesseract command is not installed (apt-get install tesseract-ocr)");
        return;
    }
    QTemporaryDir folder;
    const QString png = folder.filePath("mixed.png");
    if (!mixedScreenshot().save(png)) {
        state.SkipWithError("could not write the PNG");
        return;
    }
    const QStringList arguments = {png, "stdout", "-l", EditorTextRecognition::engineLanguages.join('+')};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (state.range(0) == 1)
        environment.insert("OMP_THREAD_LIMIT", "1");
    QString read;
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        QProcess tesseract;
        tesseract.setProcessEnvironment(environment);
        tesseract.start(program, arguments);
        if (!tesseract.waitForFinished(-1) || tesseract.exitCode() != 0) {
            state.SkipWithError(tesseract.readAllStandardError().toStdString().c_str());
            return;
        }
        read = QString::fromUtf8(tesseract.readAllStandardOutput());
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);
    state.counters["command_cpu_s"] = cpu / double(state.iterations());
    state.counters["command_peak_rss_MB"] = double(after.ru_maxrss) / 1024;
    countWords(state, read);
}
BENCHMARK(BM_TesseractCommandMixedScreenshot)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Iterations(3);

} // namespace

namespace {

double residentMB() {
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

// The capture index's reading: the same forty lines on the indexer's one engine. The target is the CPU time
// (at most 1.5 s of one core); the engine's load is left out, as it happens once per batch. The resident
// memory is counted with the engine loaded and after it was freed, as the indexer does after 30 s idle.
void BM_IndexScreenshot(benchmark::State& state) {
    const QImage image = mixedScreenshot();
    EditorTextRecognition::releaseEngine(); // the editor's engines, from the benchmarks above
    const double before = residentMB();
    EditorTextRecognition::Reader reader(1);
    benchmark::DoNotOptimize(reader.read(image));
    QString read;
    for (auto _ : state) {
        const auto result = reader.read(image);
        if (const auto* failure = std::get_if<EditorTextRecognition::Failure>(&result)) {
            state.SkipWithError(failure->message.toStdString().c_str());
            return;
        }
        QStringList lines;
        for (const auto& observation : std::get<std::vector<EditorTextRecognition::Observation>>(result))
            lines << observation.text;
        read = lines.join('\n');
    }
    countWords(state, read);
    state.counters["rss_MB_before"] = before;
    state.counters["rss_MB_reading"] = residentMB();
    reader.release();
    state.counters["rss_MB_freed"] = residentMB();
}
BENCHMARK(BM_IndexScreenshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

} // namespace
