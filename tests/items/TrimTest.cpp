#include "items/Trim.h"

#include "items/TrimRangeBar.h"
#include "platform/SafeFile.h"
#include "support/CountingMovie.h"
#include "support/EventLoop.h"
#include "support/FakeSounds.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// The player needs Qt's FFmpeg media backend (the GStreamer one has no demuxers in this build's
// packages), and Qt picks the backend once, at the first media object of the process.
const bool ffmpegBackend = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
}();

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList workingFiles(const QString& folder) {
    return QDir(folder).entryList({".trimming-*"}, QDir::Files | QDir::Hidden);
}

class TrimTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved.clear();
        Trim::shared().onSaved = [this](const QString& url) { saved << url; };
    }
    void TearDown() override {
        if (TrimWindow* window = Trim::shared().window())
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Trim::shared().onSaved = nullptr;
        SafeFile::systemCalls() = SafeFile::SystemCalls::real();
    }
    QString folder() const { return env.root(); }
    QString path(const QString& name) const { return env.root() + "/" + name; }
    // Runs the export to its end and hands its result to the main thread.
    void finishExports(ManualClock& clock) {
        Trim::shared().exportQueue().drain();
        clock.runPending();
    }

    TestEnvironment env;
    FakeSounds sounds;
    QStringList saved;
};

TEST_F(TrimTest, WindowFitsWithinTheBoundsWithTheThumbnailsProportions) {
    const struct {
        QSizeF thumbnail;
        QSize window;
    } cases[] = {
        {{1920, 1080}, {720, 405}}, {{1080, 1920}, {293, 520}}, {{100, 50}, {720, 360}},
        {{0, 0}, {720, 450}},       {{300, 0}, {720, 450}},     {{-40, 30}, {720, 450}},
        {{720, 520}, {720, 520}},   {{7, 5}, {720, 514}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trim::contentSize(c.thumbnail), c.window)
            << c.thumbnail.width() << " × " << c.thumbnail.height();
}

TEST_F(TrimTest, WorkingFileIsHiddenBesideTheRecordingWithItsExtension) {
    const QString a = Trim::workingURL("/home/u/Screen Recording.mov");
    const QString b = Trim::workingURL("/home/u/Screen Recording.mov");
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression("^/home/u/\\.trimming-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                   "[0-9A-F]{12}\\.mov$")
                    .match(a)
                    .hasMatch())
        << a.toStdString();
    EXPECT_TRUE(Trim::workingURL("/r/clip.MP4").endsWith(".MP4"));
}

TEST_F(TrimTest, OneWindowAtATimeSizedAndTitledForItsRecording) {
    const QString first = path("first.mov");
    const QString second = path("Second one.mp4");
    ASSERT_TRUE(CountingMovie::write(first, {"mpeg4", 30, 30, 30, 0, false}));
    ASSERT_TRUE(CountingMovie::write(second, {"mpeg4", 30, 30, 30, 0, false}));

    Trim::shared().edit(first, {1920, 1080});
    QPointer<TrimWindow> one = Trim::shared().window();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), QSize(720, 405));
    EXPECT_EQ(one->windowTitle(), "first.mov");
    EXPECT_TRUE(one->isVisible());

    Trim::shared().edit(second, {1080, 1920});
    QPointer<TrimWindow> two = Trim::shared().window();
    ASSERT_TRUE(two);
    EXPECT_NE(two, one);
    EXPECT_EQ(two->size(), QSize(293, 520));
    EXPECT_EQ(two->windowTitle(), "Second one.mp4");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(one) << "the first window is closed and gone";
    EXPECT_TRUE(two->isVisible());

    // A notification from a window that is not the open one changes nothing; the open one's clears it.
    Trim::shared().windowWillClose(nullptr);
    EXPECT_EQ(Trim::shared().window(), two.data());
    two->close();
    EXPECT_EQ(Trim::shared().window(), nullptr);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(contents(first).size() > 0, true);
}

TEST_F(TrimTest, SaveReplacesTheRecordingWithTheChosenRange) {
    ManualClock clock;
    LogCapture log;
    const CountingMovie::Spec h264{"libx264", 90, 30, 30, 2, true};
    const CountingMovie::Spec vp8{"libvpx", 90, 30, 30, 0, false};
    // The container is the recording's own: its brand for QuickTime and MPEG-4, its EBML document type
    // for WebM and Matroska. Those two have no edit lists and keep the part from the key frame at or
    // before the start (a key frame every second).
    const struct {
        const char* name;
        CountingMovie::Spec spec;
        TrimItem item;
        int firstFrame, lastFrame;
        QByteArray brand, docType;
    } cases[] = {
        {"clip.mp4", h264, {1.25, 2.5, 3.0}, 37, 74, "isom", ""},
        {"clip.mov", h264, {1.25, 2.5, 3.0}, 37, 74, "qt  ", ""},
        {"start only.mov", h264, {2.0, std::nullopt, 3.0}, 60, 89, "qt  ", ""},
        {"untouched.mp4", h264, {std::nullopt, std::nullopt, 3.0}, 0, 89, "isom", ""},
        {"Screencast from 2026-12-18 18-52-15.webm", vp8, {1.25, 2.5, 3.0}, 30, 74, "", "webm"},
        {"upper.WEBM", vp8, {std::nullopt, 1.5, 3.0}, 0, 44, "", "webm"},
        {"recording.mkv", h264, {1.25, 2.5, 3.0}, 30, 74, "", "matroska"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        log.lines.clear();
        const QString url = path(c.name);
        ASSERT_TRUE(CountingMovie::write(url, c.spec));
        Trim::shared().save(c.item, url);
        finishExports(clock);

        EXPECT_EQ(saved, QStringList{url});
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("Trimmed ") + c.name});
        EXPECT_TRUE(log.errors.isEmpty());
        EXPECT_TRUE(workingFiles(folder()).isEmpty());
        const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(url);
        ASSERT_TRUE(decoded);
        ASSERT_FALSE(decoded->frames.empty());
        EXPECT_EQ(decoded->frames.front(), c.firstFrame);
        EXPECT_EQ(decoded->frames.back(), c.lastFrame);
        EXPECT_EQ(decoded->majorBrand, c.brand);
        EXPECT_EQ(decoded->docType, c.docType);
        QFile::remove(url);
    }
    EXPECT_EQ(sounds.beeps, 0);
}

TEST_F(TrimTest, AFailedExportLeavesTheRecordingAndRemovesTheWorkingFile) {
    ManualClock clock;
    LogCapture log;
    const QString whole = path("whole.mp4");
    ASSERT_TRUE(CountingMovie::write(whole, {"libx264", 90, 30, 30, 0, true}));
    const QByteArray bytes = contents(whole);
    QFile truncated(path("truncated.mp4"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(bytes.left(bytes.size() / 2));
    truncated.close();
    // Names that promise WebM or Matroska over other contents.
    ASSERT_TRUE(QFile::copy(whole, path("mp4 inside.webm")));
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(Qt::blue);
    ASSERT_TRUE(still.save(path("picture.webm"), "PNG"));
    ASSERT_TRUE(QFile::copy(whole, path("mp4 inside.mkv")));

    const struct {
        QString name;
        TrimItem item;
    } cases[] = {
        {"truncated.mp4", {1.25, 2.5, 3.0}},   {"missing.mov", {1.25, 2.5, 3.0}},
        {"whole.mp4", {2.5, 1.0, 3.0}}, // a range the controls never give
        {"mp4 inside.webm", {1.25, 2.5, 3.0}}, {"picture.webm", {0, 1.0, 3.0}},
        {"mp4 inside.mkv", {1.25, 2.5, 3.0}},
    };
    int beeps = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        log.lines.clear();
        log.errors.clear();
        const QString url = path(c.name);
        const QByteArray before = contents(url);
        Trim::shared().save(c.item, url);
        finishExports(clock);

        EXPECT_TRUE(saved.isEmpty());
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_TRUE(log.errors.front().startsWith("Could not trim " + c.name + ": "))
            << log.errors.front().toStdString();
        EXPECT_GT(log.errors.front().size(), QString("Could not trim " + c.name + ": ").size());
        EXPECT_EQ(sounds.beeps, ++beeps);
        EXPECT_TRUE(workingFiles(folder()).isEmpty());
        EXPECT_EQ(contents(url), before);
        EXPECT_EQ(QFile::exists(url), !before.isEmpty());
    }
}

std::map<std::string, QByteArray> userAttributes(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    QByteArray names(4096, '\0');
    const ssize_t size = ::listxattr(p.constData(), names.data(), size_t(names.size()));
    std::map<std::string, QByteArray> found;
    for (const QByteArray& name : names.left(size < 0 ? 0 : size).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(256, '\0');
        const ssize_t got = ::getxattr(p.constData(), name.constData(), value.data(), size_t(value.size()));
        found[name.toStdString()] = value.left(got < 0 ? 0 : got);
    }
    return found;
}

// The trimmed file replaces the recording by exchange: its data and its folder entry must be flushed
// first, and it must carry the recording's markers and permissions, or the card stops counting as a
// capture (and a crash could leave an empty recording).
TEST_F(TrimTest, TheTrimmedFileIsFlushedAndKeepsTheRecordingsAttributesBeforeTheExchange) {
    ManualClock clock;
    LogCapture log;
    const QString url = path("Screen Recording.mov");
    ASSERT_TRUE(CountingMovie::write(url, {"mpeg4", 90, 30, 30, 0, false}));
    const std::map<std::string, QByteArray> markers{
        {"user.com.apple.metadata:kMDItemIsScreenCapture", "1"},
        {"user.com.apple.metadata:kMDItemScreenCaptureGlobalRect", "bplist00 rect"},
        {"user.xdg.origin.url", "file:///elsewhere"},
    };
    for (const auto& [name, value] : markers)
        ASSERT_EQ(::setxattr(QFile::encodeName(url).constData(), name.c_str(), value.constData(),
                             size_t(value.size()), 0),
                  0)
            << name;
    ASSERT_TRUE(QFile::setPermissions(url, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const auto fdPath = [](int fd) {
        return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    };

    QStringList events;
    std::mutex mutex; // the flush runs on the export queue
    auto& calls = SafeFile::systemCalls();
    const SafeFile::SystemCalls real = SafeFile::SystemCalls::real();
    calls.fsync = [&](int fd) {
        const QString flushed = fdPath(fd);
        std::lock_guard lock(mutex);
        if (flushed == QDir(folder()).canonicalPath())
            events << "flush folder";
        else if (QFileInfo(flushed).fileName().startsWith(".trimming-"))
            events << "flush working file with " + QString::number(userAttributes(flushed).size()) +
                          " attributes";
        else
            events << "flush " + flushed;
        return real.fsync(fd);
    };
    calls.renameat2 = [&](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
        {
            std::lock_guard lock(mutex);
            events << QStringLiteral("exchange %1 with %2")
                          .arg(QFileInfo(QString::fromLocal8Bit(from)).fileName().left(10),
                               QFileInfo(QString::fromLocal8Bit(to)).fileName())
                          .append(flags == RENAME_EXCHANGE ? "" : " (not an exchange)");
        }
        return real.renameat2(fromDir, from, toDir, to, flags);
    };
    Trim::shared().save({1.0, 2.0, 3.0}, url);
    finishExports(clock);

    EXPECT_EQ(saved, QStringList{url}) << log.errors.join(" | ").toStdString();
    EXPECT_EQ(events, (QStringList{"flush working file with 3 attributes", "flush folder",
                                   "exchange .trimming- with Screen Recording.mov"}));
    EXPECT_EQ(userAttributes(url), markers);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(url).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(url);
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(decoded->frames.empty());
    EXPECT_EQ(decoded->frames.front(), 30);
    EXPECT_TRUE(workingFiles(folder()).isEmpty());
}

TEST_F(TrimTest, AFlushThatFailsLeavesTheRecording) {
    ManualClock clock;
    LogCapture log;
    const QString url = path("full.mp4");
    ASSERT_TRUE(CountingMovie::write(url, {"mpeg4", 90, 30, 30, 0, false}));
    const QByteArray before = contents(url);
    SafeFile::systemCalls().fsync = [](int) {
        errno = ENOSPC;
        return -1;
    };
    Trim::shared().save({1.0, 2.0, 3.0}, url);
    finishExports(clock);

    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(log.errors,
              QStringList{"Could not trim full.mp4: " + QString::fromLocal8Bit(std::strerror(ENOSPC))});
    EXPECT_EQ(contents(url), before);
    EXPECT_TRUE(workingFiles(folder()).isEmpty());
    EXPECT_EQ(sounds.beeps, 1);
}

TEST_F(TrimTest, ARecordingChangedDuringTheExportIsNotReplaced) {
    ManualClock clock;
    LogCapture log;
    const QString url = path("busy.mov");
    ASSERT_TRUE(CountingMovie::write(url, {"mpeg4", 90, 30, 30, 0, false}));

    // The export waits until the recording has been rewritten behind its back.
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    Trim::shared().exportQueue().async([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return go; });
    });
    Trim::shared().save({1.0, 2.0, 3.0}, url);
    QFile file(url);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("appended by someone else");
    file.close();
    const QByteArray rewritten = contents(url);
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    finishExports(clock);

    EXPECT_TRUE(saved.isEmpty());
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors.front().startsWith("Could not trim busy.mov: "))
        << log.errors.front().toStdString();
    EXPECT_EQ(contents(url), rewritten);
    EXPECT_TRUE(workingFiles(folder()).isEmpty());
    EXPECT_EQ(sounds.beeps, 1);
}

// The real player from here on: it opens the recording in its own time.
class TrimPlayerTest : public TrimTest {
protected:
    TrimWindow* openForTrimming(const QString& url) {
        Trim::shared().edit(url, {320, 240});
        TrimWindow* window = Trim::shared().window();
        if (!window)
            return nullptr;
        const bool began = spinUntil([&] { return window->trimButton()->isVisibleTo(window); }, 20'000);
        if (!began) {
            ADD_FAILURE() << "trimming never began; player status " << int(window->player()->mediaStatus())
                          << " (Qt's FFmpeg media backend is needed: QT_MEDIA_BACKEND=ffmpeg)";
            return nullptr;
        }
        return window;
    }
    static void press(QWidget* widget, QEvent::Type type, QPointF at) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    // The frame number the picture area paints, read back from the window: the movie's 4:3 picture
    // fitted in on black.
    static std::optional<int> paintedFrame(TrimWindow* window) {
        QWidget* view = window->pictureView();
        const QImage painted = view->grab().toImage();
        const QSizeF fitted = QSizeF(4, 3).scaled(QSizeF(view->size()), Qt::KeepAspectRatio);
        const QRectF shown(
            QPointF((view->width() - fitted.width()) / 2, (view->height() - fitted.height()) / 2), fitted);
        const double scale = painted.devicePixelRatio();
        const QRect pixels = QRectF(shown.topLeft() * scale, shown.size() * scale).toRect();
        return CountingMovie::frameNumber(painted.copy(pixels));
    }
    static void drag(TrimRangeBar* bar, double fromX, double toX) {
        press(bar, QEvent::MouseButtonPress, {fromX, bar->height() / 2.0});
        press(bar, QEvent::MouseMove, {(fromX + toX) / 2, bar->height() / 2.0});
        press(bar, QEvent::MouseMove, {toX, bar->height() / 2.0});
        press(bar, QEvent::MouseButtonRelease, {toX, bar->height() / 2.0});
    }
};

TEST_F(TrimPlayerTest, DraggingTheStartShowsItsFrameAndTrimReplacesTheFile) {
    LogCapture log;
    const QString url = path("Screen Recording.mov");
    ASSERT_TRUE(CountingMovie::write(url, {"libx264", 90, 30, 30, 0, true}));
    TrimWindow* window = openForTrimming(url);
    ASSERT_TRUE(window);
    TrimRangeBar* bar = window->rangeBar();
    EXPECT_NEAR(bar->duration(), 3.0, 0.05);
    EXPECT_EQ(bar->start(), 0);
    EXPECT_NEAR(bar->end(), bar->duration(), 1e-9);

    // The start handle sits just left of time zero; drag its inner edge to 1.5 s.
    const double handle = bar->xForTime(0) - TrimRangeBar::handleWidth / 2;
    drag(bar, handle, bar->xForTime(1.5) - TrimRangeBar::handleWidth / 2);
    const double chosen = bar->start();
    EXPECT_NEAR(chosen, 1.5, 3.0 / bar->width() * 2);
    const int expected = int(chosen * 30);
    EXPECT_TRUE(spinUntil([&] { return CountingMovie::frameNumber(window->currentFrame()) == expected; }))
        << "the picture shows frame " << CountingMovie::frameNumber(window->currentFrame()).value_or(-1)
        << ", not the one under the handle, " << expected;

    QPointer<TrimWindow> closing(window);
    window->trimButton()->click();
    EXPECT_EQ(Trim::shared().window(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closing);
    ASSERT_TRUE(spinUntil([&] { return !saved.isEmpty() || !log.errors.isEmpty(); }, 20'000));
    EXPECT_EQ(saved, QStringList{url}) << log.errors.join(" | ").toStdString();
    EXPECT_TRUE(log.contains("Trimmed Screen Recording.mov"));
    const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(url);
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(decoded->frames.empty());
    EXPECT_EQ(decoded->frames.front(), expected);
    EXPECT_EQ(decoded->frames.back(), 89);
    EXPECT_TRUE(workingFiles(folder()).isEmpty());
}

// Qt's player opens and plays WebM and Matroska recordings, and the trim keeps their container.
TEST_F(TrimPlayerTest, WebMAndMatroskaRecordingsPlayAndAreTrimmedInTheirContainer) {
    const struct {
        const char* name;
        CountingMovie::Spec spec;
        QByteArray docType;
    } cases[] = {
        {"Screencast from 2026-12-18 18-52-15.webm", {"libvpx", 90, 30, 30, 0, false}, "webm"},
        {"Recording.mkv", {"libx264", 90, 30, 30, 2, true}, "matroska"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        saved.clear();
        const QString url = path(c.name);
        ASSERT_TRUE(CountingMovie::write(url, c.spec));
        TrimWindow* window = openForTrimming(url);
        ASSERT_TRUE(window);
        TrimRangeBar* bar = window->rangeBar();
        EXPECT_NEAR(bar->duration(), 3.0, 0.05);

        // Playing shows the player's own frames, counting up.
        window->playButton()->click();
        EXPECT_TRUE(spinUntil([&] { return paintedFrame(window).value_or(0) >= 15; }, 20'000))
            << "playing, the picture shows frame " << paintedFrame(window).value_or(-1);

        const double handle = bar->xForTime(0) - TrimRangeBar::handleWidth / 2;
        drag(bar, handle, bar->xForTime(1.5) - TrimRangeBar::handleWidth / 2);
        EXPECT_NEAR(bar->start(), 1.5, 3.0 / bar->width() * 2);
        window->trimButton()->click();
        ASSERT_TRUE(spinUntil([&] { return !saved.isEmpty() || !log.errors.isEmpty(); }, 20'000));
        EXPECT_EQ(saved, QStringList{url}) << log.errors.join(" | ").toStdString();
        const std::optional<CountingMovie::Decoded> decoded = CountingMovie::decode(url);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->docType, c.docType);
        ASSERT_FALSE(decoded->frames.empty());
        EXPECT_EQ(decoded->frames.front(), 30) << "the key frame before the chosen start";
        EXPECT_EQ(decoded->frames.back(), 89);
        EXPECT_TRUE(workingFiles(folder()).isEmpty());
    }
}

TEST_F(TrimPlayerTest, AHeldHandleShowsItsFrameUntilPlaybackResumes) {
    const QString url = path("held.mov");
    ASSERT_TRUE(CountingMovie::write(url, {"libx264", 90, 30, 30, 0, true}));
    TrimWindow* window = openForTrimming(url);
    ASSERT_TRUE(window);
    TrimRangeBar* bar = window->rangeBar();
    QMediaPlayer* player = window->player();
    bool played = false;
    // The window outlives this body (it closes at tear-down): the connection must not.
    QObject listening;
    QObject::connect(
        player, &QMediaPlayer::playbackStateChanged, &listening,
        [&](QMediaPlayer::PlaybackState state) { played |= state == QMediaPlayer::PlayingState; });

    // The end handle sits just right of the end; held by its middle, it goes to 2.0 s in steps, so that
    // a frame decoded for an earlier point of the drag must not be the one left on show.
    const double row = bar->height() / 2.0;
    const double grip = TrimRangeBar::handleWidth / 2;
    press(bar, QEvent::MouseButtonPress, {bar->xForTime(bar->end()) + grip, row});
    for (const double time : {2.9, 2.8, 2.7, 2.6, 2.5, 2.4, 2.3, 2.2, 2.1, 2.0}) {
        press(bar, QEvent::MouseMove, {bar->xForTime(time) + grip, row});
        // A pointer moves in its own time: the player gets each seek while still busy with the last (the
        // player alone then shows no frame for the last seek).
        QElapsedTimer moving;
        moving.start();
        spinUntil([&] { return moving.elapsed() >= 15; });
    }
    const double chosen = bar->end();
    EXPECT_NEAR(chosen, 2.0, 3.0 / bar->width() * 2);
    const int expected = int(std::floor(chosen * 30 + 1e-6));
    EXPECT_TRUE(spinUntil([&] { return paintedFrame(window) == expected; }))
        << "while the handle is held the picture shows frame " << paintedFrame(window).value_or(-1)
        << ", not the one under the handle, " << expected;
    EXPECT_EQ(CountingMovie::frameNumber(window->currentFrame()), expected);
    press(bar, QEvent::MouseButtonRelease, {bar->xForTime(2.0) + grip, row});
    EXPECT_EQ(paintedFrame(window), expected) << "released, the handle's frame stays";
    EXPECT_FALSE(played) << "moving a handle never plays";
    EXPECT_TRUE(spinUntil([&] { return std::abs(player->position() - qint64(chosen * 1000)) <= 1; }))
        << "the player is at " << player->position() << " ms, not at the handle";

    // Playing again shows the player's own frames: from the start of the kept range up to its end.
    window->playButton()->click();
    EXPECT_TRUE(spinUntil([&] { return paintedFrame(window).value_or(expected) < expected - 10; }, 20'000))
        << "playing, the picture still shows frame " << paintedFrame(window).value_or(-1);
    EXPECT_TRUE(played);
}

TEST_F(TrimPlayerTest, CancelClosesTheWindowAndWritesNothing) {
    LogCapture log;
    const QString url = path("keep.mp4");
    ASSERT_TRUE(CountingMovie::write(url, {"mpeg4", 60, 30, 30, 0, false}));
    const QByteArray before = contents(url);
    TrimWindow* window = openForTrimming(url);
    ASSERT_TRUE(window);
    TrimRangeBar* bar = window->rangeBar();
    drag(bar, bar->xForTime(bar->end()) + TrimRangeBar::handleWidth / 2, bar->xForTime(1.0));
    EXPECT_LT(bar->end(), 1.2);
    window->cancelButton()->click();
    EXPECT_EQ(Trim::shared().window(), nullptr);
    Trim::shared().exportQueue().drain();
    QCoreApplication::processEvents();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(contents(url), before);
    EXPECT_TRUE(workingFiles(folder()).isEmpty());
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(" | ").toStdString();
}

TEST_F(TrimPlayerTest, ARecordingThatCannotPlayStaysAPlainPlayer) {
    LogCapture log;
    const QString url = path("broken.mov");
    QFile file(url);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Not a movie at all.\n");
    file.close();
    Trim::shared().edit(url, {320, 240});
    TrimWindow* window = Trim::shared().window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(spinUntil([&] { return log.contains("Could not trim broken.mov"); }, 20'000));
    EXPECT_EQ(log.errors, QStringList{"Could not trim broken.mov"});
    EXPECT_EQ(Trim::shared().window(), window);
    EXPECT_FALSE(window->trimButton()->isVisibleTo(window));
    EXPECT_EQ(contents(url), QByteArray("Not a movie at all.\n"));
}

} // namespace
