#include "items/QuickLook.h"

#include "items/QuickLookPanel.h"
#include "support/CountingMovie.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMediaPlayer>

#include <gtest/gtest.h>

#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const std::vector<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};

class QuickLookTest : public ::testing::Test {
protected:
    TestEnvironment env;
    QString folder = env.makeFolder("shots");
    QuickLook& quickLook = QuickLook::shared();
    QuickLookPanel* panel = QuickLookPanel::sharedPreviewPanel();

    void TearDown() override {
        panel->close();
        quickLook.urls.clear();
    }

    // Files of one flat colour each, in the order of `colours`.
    QStringList files(int count) {
        QStringList out;
        for (int i = 0; i < count; ++i) {
            const QString path = folder + QStringLiteral("/shot %1.png").arg(i + 1);
            const QColor c = colours[std::size_t(i)];
            EXPECT_TRUE(ImageFixtures::write(ImageFixtures::quadrants({64, 48}, c, c, c, c), path, "png"));
            out << path;
        }
        return out;
    }

    // Sends a key to the window as the window system would and says whether it was taken.
    bool press(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(panel, &event);
        return event.isAccepted();
    }

    bool loaded() {
        return spinUntil([&] { return !panel->isLoading(); });
    }
    QColor shownColour() { return panel->image().pixelColor(panel->image().rect().center()); }
};

struct ArrowCase {
    const char* name;
    int count;
    int start;
    std::vector<int> keys;
    std::vector<int> indexes; // after each key
};

class QuickLookArrowTest : public QuickLookTest, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(QuickLookArrowTest, ArrowsStepWithoutWrappingAndAreConsumed) {
    const ArrowCase& c = GetParam();
    quickLook.show(files(c.count), c.start);
    ASSERT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->currentPreviewItemIndex(), c.start);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        EXPECT_TRUE(press(c.keys[i]));
        EXPECT_EQ(panel->currentPreviewItemIndex(), c.indexes[i]) << "after key " << i;
    }
    ASSERT_TRUE(loaded());
    EXPECT_EQ(shownColour(), colours[std::size_t(c.indexes.back())]);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("shot %1.png").arg(c.indexes.back() + 1));
    EXPECT_TRUE(panel->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuickLookArrowTest,
    ::testing::Values(
        ArrowCase{"onlyCard", 1, 0, {Qt::Key_Right, Qt::Key_Left}, {0, 0}},
        ArrowCase{"thirdOfFive", 5, 2, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, {3, 4, 4}},
        ArrowCase{"firstDoesNotWrap", 3, 0, {Qt::Key_Left, Qt::Key_Right, Qt::Key_Left}, {0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickLookTest, TheDelegateAnswersOnlyForArrowKeyPresses) {
    quickLook.show(files(3), 1);
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    const QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    const QEvent notAKey(QEvent::MouseButtonPress);
    const QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    EXPECT_FALSE(quickLook.handle(panel, release));
    EXPECT_FALSE(quickLook.handle(panel, other));
    EXPECT_FALSE(quickLook.handle(panel, notAKey));
    EXPECT_FALSE(quickLook.handle(nullptr, right));
    EXPECT_EQ(panel->currentPreviewItemIndex(), 1);
    EXPECT_TRUE(quickLook.handle(panel, right));
    EXPECT_EQ(panel->currentPreviewItemIndex(), 2);
}

TEST_F(QuickLookTest, ClosingEmptiesTheListAndALaterShowSetsANewOne) {
    const QStringList first = files(3);
    quickLook.show(first, 0);
    EXPECT_EQ(quickLook.urls, first);
    EXPECT_EQ(panel->dataSource, &quickLook);
    EXPECT_EQ(panel->delegate, &quickLook);

    for (int key : {Qt::Key_Escape, Qt::Key_Space}) {
        quickLook.show(first, 0);
        EXPECT_TRUE(press(key));
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(quickLook.urls.isEmpty());
        EXPECT_EQ(panel->dataSource, nullptr);
        EXPECT_EQ(panel->delegate, nullptr);
        EXPECT_FALSE(press(Qt::Key_Right)); // nobody steers a closed window
    }

    const QStringList second = first.mid(1);
    quickLook.show(second, 1);
    EXPECT_EQ(quickLook.urls, second);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(shownColour(), colours[2]);
}

TEST_F(QuickLookTest, AnEmptyListShowsNothing) {
    quickLook.show({}, 0);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(quickLook.urls.isEmpty());
    EXPECT_EQ(panel->dataSource, nullptr);
}

TEST_F(QuickLookTest, AnIndexOutOfRangeShowsTheNearestFileAndTheSourceAnswersNothingThere) {
    const QStringList urls = files(3);
    quickLook.show(urls, 7);
    EXPECT_EQ(panel->currentPreviewItemIndex(), 2);
    EXPECT_EQ(panel->currentFile(), urls[2]);
    quickLook.show(urls, -4);
    EXPECT_EQ(panel->currentPreviewItemIndex(), 0);
    EXPECT_EQ(quickLook.numberOfPreviewItems(), 3);
    EXPECT_EQ(quickLook.previewItem(2), urls[2]);
    EXPECT_EQ(quickLook.previewItem(3), std::nullopt);
    EXPECT_EQ(quickLook.previewItem(-1), std::nullopt);
}

TEST_F(QuickLookTest, AFileGoneOrUndecodableSaysSoAndTheOthersStillShow) {
    QStringList urls = files(3);
    const QString garbage = folder + "/garbage.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(garbage, "\x89PNG\r\n\x1a\nnot really"));
    urls.insert(1, garbage);
    quickLook.show(urls, 0);
    ASSERT_TRUE(QFile::remove(urls[0]));
    ASSERT_TRUE(press(Qt::Key_Right));
    ASSERT_TRUE(press(Qt::Key_Left)); // back to the deleted one
    EXPECT_EQ(panel->message(), "This file can no longer be previewed.");
    EXPECT_TRUE(panel->image().isNull());

    ASSERT_TRUE(press(Qt::Key_Right));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(panel->message(), "This file can no longer be previewed.");
    EXPECT_EQ(panel->windowTitle(), "garbage.png");

    ASSERT_TRUE(press(Qt::Key_Right));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(panel->message(), "");
    EXPECT_EQ(shownColour(), colours[1]);
}

TEST_F(QuickLookTest, ALargeImageIsDecodedToFitTheScreenOnce) {
    const QString big = folder + "/big.png";
    ASSERT_TRUE(ImageFixtures::write(ImageFixtures::screenshot({6000, 1500}), big, "png"));
    quickLook.show({big}, 0);
    ASSERT_TRUE(loaded());
    const QSize screen = panel->screen()->availableGeometry().size() * panel->screen()->devicePixelRatio();
    EXPECT_EQ(panel->image().width(), std::max(screen.width(), screen.height()));
    EXPECT_EQ(panel->image().height(), panel->image().width() / 4);
}

TEST_F(QuickLookTest, AMovieIsPlayedAndAMissingOneSaysSo) {
    // Qt's GStreamer backend crashes in its player's constructor when GStreamer's plugins are missing.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    const QString movie = folder + "/recording.mov";
    ASSERT_TRUE(ImageFixtures::writeMovie(ImageFixtures::screenshot({64, 48}), movie));
    // GNOME Shell's screencasts; this one with sound (a machine without an audio device still plays it).
    const QString screencast = folder + "/Screencast from 2026-12-18 18-52-15.webm";
    ASSERT_TRUE(CountingMovie::write(screencast, {"libvpx", 60, 30, 30, 0, true}));
    const QString matroska = folder + "/recording.mkv";
    ASSERT_TRUE(CountingMovie::write(matroska, {"libx264", 60, 30, 30, 0, true}));
    const QStringList urls{movie, screencast, matroska, folder + "/gone.mp4"};
    quickLook.show(urls, 0);
    EXPECT_TRUE(panel->isShowingMovie());
    EXPECT_EQ(panel->windowTitle(), "recording.mov");
    for (const QString& next : {screencast, matroska}) {
        ASSERT_TRUE(press(Qt::Key_Right));
        EXPECT_TRUE(panel->isShowingMovie());
        EXPECT_EQ(panel->windowTitle(), QFileInfo(next).fileName());
        ASSERT_TRUE(panel->moviePlayer());
        EXPECT_TRUE(spinUntil([&] { return panel->moviePlayer()->position() >= 500; }, 20'000))
            << QFileInfo(next).fileName().toStdString() << " does not play: status "
            << int(panel->moviePlayer()->mediaStatus()) << ", position " << panel->moviePlayer()->position();
    }
    ASSERT_TRUE(press(Qt::Key_Right));
    EXPECT_FALSE(panel->isShowingMovie());
    EXPECT_EQ(panel->message(), "This file can no longer be previewed.");
}

TEST_F(QuickLookTest, AMovieUnderAFolderNamedOutsideAsciiPlays) {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    const QString home = folder + QString::fromUtf8("/J\u00fcrgen M\u00fcller");
    QDir().mkpath(home);
    const QString screencast =
        home + QString::fromUtf8("/Bildschirmaufzeichnung vom 2026-12-18 18-52-15.webm");
    ASSERT_TRUE(CountingMovie::write(screencast, {"libvpx", 60, 30, 30, 0, false}));
    quickLook.show({screencast}, 0);
    ASSERT_TRUE(panel->moviePlayer());
    EXPECT_TRUE(spinUntil([&] { return panel->moviePlayer()->position() >= 500; }, 20'000))
        << "status " << int(panel->moviePlayer()->mediaStatus()) << ", error "
        << panel->moviePlayer()->errorString().toStdString();
}

} // namespace
