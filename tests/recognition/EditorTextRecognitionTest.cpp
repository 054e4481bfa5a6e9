#include "recognition/EditorTextRecognition.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::EditorTextRecognition;

namespace {

// A box by its left edge, vertical centre and height (normalised, y up), as the ordering sees it.
Observation at(const char* text, double minX, double midY, double height = 0.05) {
    return {QRectF(minX, midY - height / 2, 0.1, height), QString::fromUtf8(text)};
}

TEST(EditorTextRecognitionOrder, Table) {
    const struct {
        const char* what;
        std::vector<Observation> observations;
        const char* expected;
    } cases[] = {
        {"nothing", {}, ""},
        {"top to bottom",
         {at("third", 0.1, 0.2), at("first", 0.1, 0.8), at("second", 0.1, 0.5)},
         "first\nsecond\nthird"},
        // The right word sits 0.01 higher: within 0.4 × 0.05 = 0.02, so one line, read left to right.
        {"same line, slightly different centres",
         {at("right", 0.6, 0.51), at("left", 0.1, 0.50)},
         "left\nright"},
        // 0.03 lower is beyond the tolerance: a line of its own, after the higher word, although it is left.
        {"lower and to the left", {at("lower", 0.1, 0.47), at("upper", 0.6, 0.50)}, "upper\nlower"},
        {"equal centres, left first", {at("b", 0.5, 0.5), at("a", 0.2, 0.5), at("c", 0.8, 0.5)}, "a\nb\nc"},
        {"equal boxes keep their order", {at("one", 0.2, 0.5), at("two", 0.2, 0.5)}, "one\ntwo"},
        // Heights of 0.01 give 0.004; the floor of 0.01 decides.
        {"floor joins", {at("right", 0.6, 0.508, 0.01), at("left", 0.1, 0.5, 0.01)}, "left\nright"},
        {"floor separates", {at("right", 0.6, 0.512, 0.01), at("left", 0.1, 0.5, 0.01)}, "right\nleft"},
        // The smaller of the two heights counts: 0.4 × 0.02 is below the floor, and 0.03 is beyond it,
        // although the tall box alone would allow 0.08.
        {"smaller height", {at("small", 0.1, 0.47, 0.02), at("tall", 0.6, 0.50, 0.2)}, "tall\nsmall"},
        // Compared with the line's first observation, not its last: C is within 0.02 of B but not of A.
        {"no chaining", {at("A", 0.5, 0.50), at("B", 0.3, 0.485), at("C", 0.1, 0.47)}, "B\nA\nC"},
        // The observation without a candidate still heads its line: A joins it and B does not; dropped first,
        // B would join A and come before it.
        {"no candidate is skipped but still orders",
         {at("", 0.1, 0.50), at("A", 0.5, 0.485), at("B", 0.1, 0.47)},
         "A\nB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ordered(c.observations).toStdString(), c.expected);
    }
}

TEST(EditorTextRecognitionLanguages, PreferredInOrderElseTheFirstInstalled) {
    const struct {
        QStringList installed;
        QStringList expected;
    } cases[] = {
        {{"chi_sim", "chi_tra", "eng"}, {"chi_sim", "chi_tra", "eng"}},
        {{"deu", "eng", "chi_tra"}, {"chi_tra", "eng"}},
        {{"eng"}, {"eng"}},
        {{"deu", "fra"}, {"deu"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.join(',').toStdString());
        EXPECT_EQ(languages(c.installed), c.expected);
    }
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name)
        , saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv() {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

TEST(EditorTextRecognitionLanguages, InstalledDataAndWhereItLies) {
    QTemporaryDir folder;
    for (const char* name :
         {"eng.traineddata", "osd.traineddata", "chi_sim.traineddata", "notes.txt", "deu.traineddata.bak"}) {
        QFile file(folder.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/fra.traineddata")); // a folder is no data
    EXPECT_EQ(installedLanguages(folder.path()), QStringList({"chi_sim", "eng"}));
    EXPECT_EQ(installedLanguages(folder.path() + "/missing"), QStringList());
    {
        const ScopedEnv env("TESSDATA_PREFIX", folder.path());
        EXPECT_EQ(dataPath(), folder.path());
    }
    {
        const ScopedEnv env("TESSDATA_PREFIX", "");
        EXPECT_EQ(dataPath(), "/usr/share/tesseract-ocr/5/tessdata");
    }
}

// Recognition with the real engine, on text the tests draw themselves.
class EditorTextRecognitionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QStringList installed = installedLanguages(dataPath());
        for (const auto& [language, package] :
             {std::pair{"eng", "tesseract-ocr-eng"}, std::pair{"chi_sim", "tesseract-ocr-chi-sim"},
              std::pair{"chi_tra", "tesseract-ocr-chi-tra"}})
            if (!installed.contains(language))
                missing += std::string(package) + " ";
        if (!QFontDatabase::families().contains("Noto Sans CJK SC"))
            missing += "fonts-noto-cjk ";
    }
    void SetUp() override {
        if (!missing.empty())
            FAIL() << "text recognition tests need: apt-get install " << missing
                   << "(language data looked for in " << dataPath().toStdString() << ")";
    }

    // Lines of text, black on white, in the editor's rendered format.
    static QImage page(QSize size, const QStringList& lines, const QString& family = "DejaVu Sans",
                       int pixels = 32) {
        QImage image(size, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        QFont font(family);
        font.setPixelSize(pixels);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(40, 60 + i * pixels * 2, lines[i]);
        return image;
    }

    static std::string textOf(const Result& result) {
        if (const auto* failure = std::get_if<Failure>(&result)) {
            ADD_FAILURE() << "recognition failed: " << failure->message.toStdString();
            return {};
        }
        return std::get<QString>(result).toStdString();
    }

    inline static std::string missing;
};

TEST_F(EditorTextRecognitionTest, ReadsEnglishLinesInOrder) {
    const QStringList lines = {"Pegwillow keeps captures", "within reach on the line", "Invoice number 4711"};
    EXPECT_EQ(textOf(recognize(page(QSize(900, 260), lines), std::nullopt)), lines.join('\n').toStdString());
}

TEST_F(EditorTextRecognitionTest, ReadsChinese) {
    const QImage image =
        page(QSize(600, 200), {QStringLiteral("你好世界"), "Hello world"}, "Noto Sans CJK SC", 48);
    const std::string text = textOf(recognize(image, std::nullopt));
    EXPECT_NE(text.find("你好世界"), std::string::npos) << text;
    EXPECT_NE(text.find("Hello world"), std::string::npos) << text;
}

TEST_F(EditorTextRecognitionTest, ARegionPartlyOutsideIsCroppedToTheImage) {
    const QImage image = page(QSize(900, 300), {"First line up here", "", "", "Second line down below"});
    // From above the second line to far past the right and bottom edges.
    EXPECT_EQ(textOf(recognize(image, QRectF(-50.4, 200.5, 5000, 5000))), "Second line down below");
    // Nothing left after cropping.
    EXPECT_EQ(textOf(recognize(image, QRectF(1000, 10, 100, 100))), "");
    EXPECT_EQ(textOf(recognize(image, QRectF(10, -300, 100, 299.5))), "");
}

// Monospaced code with wide gaps: read as a page, the engine splits such lines into columns and drops some;
// a region is read as one block of whole lines.
TEST_F(EditorTextRecognitionTest, ARegionKeepsWideSpacedLinesWhole) {
    QStringList lines;
    for (int i = 1; i <= 4; ++i)
        lines.append(QStringLiteral("%1  let offset = layout.cardOffset(index: %2)").arg(i, 3).arg(i * 3));
    const QImage image = page(QSize(1000, 400), lines, "DejaVu Sans Mono", 26);
    const QString text = QString::fromStdString(textOf(recognize(image, QRectF(20, 20, 900, 300))));
    const QStringList read = text.split('\n');
    ASSERT_EQ(read.size(), 4) << text.toStdString();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(read[i].startsWith(QString::number(i + 1))) << read[i].toStdString();
        EXPECT_TRUE(read[i].contains("let offset =")) << read[i].toStdString();
        EXPECT_TRUE(read[i].endsWith(QStringLiteral("(index: %1)").arg(i * 3 + 3))) << read[i].toStdString();
    }
}

TEST_F(EditorTextRecognitionTest, AnImageWithoutTextGivesNothing) {
    QImage image(1200, 800, QImage::Format_RGBA8888_Premultiplied);
    image.fill(QColor(236, 239, 244));
    QPainter painter(&image);
    painter.fillRect(100, 80, 700, 500, QColor(255, 255, 255));
    painter.fillRect(100, 80, 700, 40, QColor(210, 214, 220));
    painter.setBrush(QColor(90, 140, 220));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(950, 600), 120, 120);
    painter.end();
    EXPECT_EQ(textOf(recognize(image, std::nullopt)), "");
    EXPECT_EQ(textOf(recognize(QImage(800, 600, QImage::Format_ARGB32_Premultiplied), std::nullopt)), "")
        << "a fully transparent image";
}

TEST_F(EditorTextRecognitionTest, TextUnderASolidBlockIsNotRead) {
    QImage image = page(QSize(900, 200), {"Visible words stay", "Password SECRET42"});
    QFont font("DejaVu Sans");
    font.setPixelSize(32);
    const QFontMetrics metrics(font);
    // Over "SECRET42" on the second line (baseline 124, drawn from x = 40), a few pixels to spare.
    const QRect secret =
        metrics.boundingRect("SECRET42").translated(40 + metrics.horizontalAdvance("Password "), 124);
    QPainter painter(&image);
    painter.fillRect(secret.adjusted(-4, -4, 4, 4), Qt::black);
    painter.end();
    const std::string text = textOf(recognize(image, std::nullopt));
    EXPECT_NE(text.find("Visible words stay"), std::string::npos) << text;
    EXPECT_NE(text.find("assword"), std::string::npos) << text; // its capital is sometimes read small
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("42"), std::string::npos) << text;
}

// The loaded engine is kept between calls; a kept engine must give what a fresh one gives, and callers on
// several threads must each get their own image's text.
TEST_F(EditorTextRecognitionTest, AKeptEngineServesEveryCallAndThread) {
    const QImage first = page(QSize(700, 120), {"Alpha bravo charlie"});
    const QImage second = page(QSize(700, 120), {"Delta echo foxtrot"});
    releaseEngine();
    const std::string fresh = textOf(recognize(first, std::nullopt));
    EXPECT_EQ(fresh, "Alpha bravo charlie");
    EXPECT_EQ(textOf(recognize(second, std::nullopt)), "Delta echo foxtrot");
    EXPECT_EQ(textOf(recognize(first, std::nullopt)), fresh);

    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            const Result result = recognize(i % 2 ? second : first, std::nullopt);
            results[i] =
                std::holds_alternative<QString>(result) ? std::get<QString>(result).toStdString() : "failed";
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<std::string>({fresh, "Delta echo foxtrot", fresh, "Delta echo foxtrot"}));
}

// English and Chinese lines taking turns in one block: each line is read in its own language, although the
// engine tries English first and the language of the line before.
TEST_F(EditorTextRecognitionTest, AlternatingScriptsKeepTheirOrder) {
    const QStringList lines = {"Meeting moves to noon",    QStringLiteral("今天下午开会"),
                               "Invoice number 4711",      QStringLiteral("请把报告发给我"),
                               "Thanks for the review",    QStringLiteral("文件已经保存"),
                               "Backups run every Sunday", QStringLiteral("欢迎使用")};
    const QImage image = page(QSize(1000, 1400), lines, "Noto Sans CJK SC", 40);
    EXPECT_EQ(textOf(recognize(image, std::nullopt)), lines.join('\n').toStdString());
}

// A HiDPI screenshot, read by the editor's engines and by a reader of its own (the index's): the same text,
// and boxes where the lines are, in normalised units.
TEST_F(EditorTextRecognitionTest, ALargeScreenshotGivesTheLinesWithTheirBoxes) {
    const QStringList lines = {"Quarterly review moves to Thursday", "Please send the final draft"};
    const int pixels = 56;
    const QSize size(3400, 1400);
    const QImage image = page(size, lines, "DejaVu Sans", pixels);
    QFont font("DejaVu Sans");
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);

    EXPECT_EQ(textOf(recognize(image, std::nullopt)), lines.join('\n').toStdString());

    Reader reader(1);
    const Lines read = reader.read(image);
    ASSERT_TRUE(std::holds_alternative<std::vector<Observation>>(read));
    const auto& observations = std::get<std::vector<Observation>>(read);
    ASSERT_EQ(observations.size(), size_t(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(observations[i].text, lines[i]);
        // Where page() drew it, in the normalised units with y up, within a few pixels.
        const QRect ink = metrics.tightBoundingRect(lines[i]).translated(40, 60 + i * pixels * 2);
        const QRectF box = observations[i].box;
        EXPECT_NEAR(box.left() * size.width(), ink.left(), 8);
        EXPECT_NEAR(box.right() * size.width(), ink.right(), 8);
        EXPECT_NEAR((1 - box.bottom()) * size.height(), ink.top(), 8);
        EXPECT_NEAR((1 - box.top()) * size.height(), ink.bottom(), 8);
    }
    reader.release();
    EXPECT_FALSE(reader.loaded());
}

// Two columns far apart with their rows staggered, a heading and a Chinese line: blocks the layout analysis
// finds apart, read by several engines at once and put back in reading order.
QImage twoColumns() {
    QImage image(2000, 1000, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont latin("DejaVu Sans");
    latin.setPixelSize(32);
    painter.setFont(latin);
    painter.drawText(60, 70, "Quarterly figures");
    const QStringList left = {"Apples sold well", "Pears went down", "Plums stayed even"};
    const QStringList right = {"North office", "South office", "West office"};
    for (int i = 0; i < 3; ++i) {
        painter.drawText(60, 260 + i * 120, left[i]);
        painter.drawText(1300, 320 + i * 120, right[i]);
    }
    QFont chinese("Noto Sans CJK SC");
    chinese.setPixelSize(48);
    painter.setFont(chinese);
    painter.drawText(700, 880, QStringLiteral("你好世界"));
    return image;
}
const char* const twoColumnsText = "Quarterly figures\n"
                                   "Apples sold well\nNorth office\n"
                                   "Pears went down\nSouth office\n"
                                   "Plums stayed even\nWest office\n"
                                   "你好世界";

TEST_F(EditorTextRecognitionTest, BlocksReadApartComeBackInReadingOrder) {
    ASSERT_GE(engineCount(), 1u);
    EXPECT_LE(engineCount(), maximumEngines);
    EXPECT_EQ(textOf(recognize(twoColumns(), std::nullopt)), twoColumnsText);
    // A region over the right column only.
    EXPECT_EQ(textOf(recognize(twoColumns(), QRectF(1250, 250, 750, 420))),
              "North office\nSouth office\nWest office");
}

// Recognitions from several threads at once, one of them releasing the engines in between: each caller
// gets its own image's text, whole.
TEST_F(EditorTextRecognitionTest, ConcurrentCallersEachGetTheirOwnText) {
    const QImage columns = twoColumns();
    const QImage single = page(QSize(700, 120), {"Delta echo foxtrot"});
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            if (i == 3)
                releaseEngine();
            const Result result = recognize(i % 2 ? single : columns, std::nullopt);
            results[i] =
                std::holds_alternative<QString>(result) ? std::get<QString>(result).toStdString() : "failed";
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(results[i], i % 2 ? "Delta echo foxtrot" : twoColumnsText) << "caller " << i;
}

// The threads of this process named `name` (a new thread takes its creator's name, so an engine's own
// OpenMP threads carry the engine thread's name).
int threadsNamed(const QByteArray& name) {
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// One thread per engine and none besides: the engine's OpenMP would otherwise start three more threads for
// each engine, which only spin against each other. The threads are counted while recognitions that take
// their time run on another thread, engines loading included.
TEST_F(EditorTextRecognitionTest, EachEngineRunsOnOneThread) {
    const QImage image = twoColumns();
    releaseEngine();
    std::atomic<bool> done = false;
    std::string text;
    std::thread recognition([&] {
        text = textOf(recognize(image, std::nullopt));
        text = textOf(recognize(image, QRectF(1250, 250, 750, 420))) + "|" + text;
        done = true;
    });
    int most = 0;
    while (!done) {
        most = std::max(most, threadsNamed(engineThreadName));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recognition.join();
    EXPECT_EQ(text, std::string("North office\nSouth office\nWest office|") + twoColumnsText);
    ASSERT_GE(most, 1) << "no engine thread was seen";
    EXPECT_LE(most, int(engineCount()));
}

// As many engines as cores the process may use, up to the maximum: a process pinned to fewer cores than the
// machine has gets fewer.
TEST_F(EditorTextRecognitionTest, EnginesFollowTheCoresTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(coresAvailable(), cpus.size());
    EXPECT_EQ(engineCount(), std::min<unsigned>(unsigned(cpus.size()), maximumEngines));
    for (const size_t pinned : {size_t(1), size_t(2), size_t(3), size_t(maximumEngines + 1)}) {
        if (pinned > cpus.size())
            continue;
        // On a thread of its own, which starts with this one's affinity: this thread keeps its own.
        unsigned cores = 0, engines = 0;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = 0; i < pinned; ++i)
                CPU_SET(cpus[i], &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0)
                return;
            cores = coresAvailable();
            engines = engineCount();
        }).join();
        EXPECT_EQ(cores, pinned);
        EXPECT_EQ(engines, std::min<unsigned>(unsigned(pinned), maximumEngines)) << pinned << " cores";
    }
}

// With no language data at all the engine cannot run; that a tiny region still gives the empty string shows
// it is answered before the engine is asked for anything.
TEST_F(EditorTextRecognitionTest, ATinyRegionNeverReachesTheEngine) {
    QTemporaryDir empty;
    const ScopedEnv env("TESSDATA_PREFIX", empty.path());
    const QImage image = page(QSize(400, 120), {"Some text"});

    const Result whole = recognize(image, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Failure>(whole));
    EXPECT_NE(std::get<Failure>(whole).message.indexOf(empty.path()), -1)
        << std::get<Failure>(whole).message.toStdString();

    // 10.2…10.8 rounds out to one pixel wide, 50 high.
    const Result thin = recognize(image, QRectF(10.2, 20, 0.6, 50));
    ASSERT_TRUE(std::holds_alternative<QString>(thin)) << std::get<Failure>(thin).message.toStdString();
    EXPECT_EQ(std::get<QString>(thin), "");
    const Result tinyImage = recognize(QImage(1, 1, QImage::Format_RGB32), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<QString>(tinyImage));
    EXPECT_EQ(std::get<QString>(tinyImage), "");
    // 1.5 × 1.5 rounds out to 2 × 2 (or 3 × 3): large enough to reach the engine.
    EXPECT_TRUE(std::holds_alternative<Failure>(recognize(image, QRectF(10.5, 20.5, 1.5, 1.5))));
}

} // namespace
