#include "app/AppDelegate.h"
#include "app/Reveal.h"

#include "app/LinePanel.h"
#include "line/CaptureFlight.h"

#include "editor/ImageEditor.h"
#include "export/ExportCaptureFilter.h"
#include "export/ImageExport.h"
#include "intake/ScreenshotWatcher.h"
#include "items/Markup.h"
#include "items/QuickLook.h"
#include "items/Trim.h"
#include "platform/Defaults.h"
#include "platform/FileChanges.h"
#include "platform/WorkQueue.h"
#include "support/Decodes.h"
#include "support/EventLoop.h"
#include "support/FakePasteboard.h"
#include "support/FakeScreens.h"
#include "support/FakeSounds.h"
#include "support/Installed.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/xattr.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        screens.screens = {FakeScreens::make("main", {0, 0, 1440, 900})};
        screens.pointer = {700, 450};
        PreferencesDomain("com.apple.screencapture").set("location", shots);
    }
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakeScreens screens;
    QString shots = env.makeFolder("shots");
    // Captures are written outside the watched folders, so that only the test hangs them.
    QString captures = env.makeFolder("captures");

    QString capture(const QString& name) {
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = captures + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    void welcomed() { Defaults::standard().set("welcomed", true); }
    // The item-list subscription is delivered on the main run loop.
    void deliver() {
        QCoreApplication::processEvents();
        clock.runPending();
    }
};

TEST_F(AppDelegateTest, CapacityFollowsThePanelWidthAndTheKeepSetting) {
    welcomed();
    struct Row {
        double width;
        const char* size;
        std::optional<int> keep;
        int visible, max;
    };
    const Row rows[] = {{1000, "medium", {}, 4, 4},  {1000, "medium", 25, 4, 25},   {300, "medium", {}, 3, 3},
                        {4000, "small", {}, 12, 12}, {4000, "small", 100, 12, 100}, {1440, "large", {}, 5, 5},
                        {1440, "medium", 30, 7, 7}};
    for (const Row& r : rows) {
        screens.screens = {FakeScreens::make("s", {0, 0, r.width, 900})};
        Defaults::standard().set("lineSize", r.size);
        if (r.keep)
            Defaults::standard().set("keepOnLine", *r.keep);
        else
            Defaults::standard().remove("keepOnLine");
        AppDelegate app;
        app.applicationDidFinishLaunching();
        EXPECT_EQ(app.panel()->frame().width(), r.width);
        EXPECT_EQ(app.line().visibleCount, r.visible) << r.width << " " << r.size;
        EXPECT_EQ(app.line().maxItems, r.max) << r.width << " " << r.size;
    }
}

TEST_F(AppDelegateTest, FirstRunShowsTheLinePinnedForFiveSecondsOnce) {
    {
        AppDelegate app;
        app.applicationDidFinishLaunching();
        EXPECT_TRUE(Defaults::standard().boolean("welcomed"));
        EXPECT_TRUE(app.isPresent());
        EXPECT_TRUE(app.reveal().isRevealed());
        EXPECT_TRUE(app.line().revealed());
        EXPECT_TRUE(app.keepOpen());
        clock.advance(4.9);
        EXPECT_TRUE(app.reveal().isRevealed());
        clock.advance(0.2);
        EXPECT_FALSE(app.wanted());
        EXPECT_FALSE(app.keepOpen());
        EXPECT_FALSE(app.isPresent());
        EXPECT_FALSE(app.reveal().isRevealed());
    }
    AppDelegate second;
    second.applicationDidFinishLaunching();
    EXPECT_FALSE(second.isPresent());
    EXPECT_FALSE(second.reveal().isRevealed());
}

TEST_F(AppDelegateTest, SomethingHungDuringTheWelcomeKeepsTheLineOpen) {
    AppDelegate app;
    app.applicationDidFinishLaunching();
    clock.advance(1);
    app.hangCapture(capture("during.png"), true);
    settleDecodes(clock);
    clock.advance(10);
    deliver();
    EXPECT_TRUE(app.keepOpen());
    EXPECT_TRUE(app.wanted());
    EXPECT_TRUE(app.isPresent());
}

TEST_F(AppDelegateTest, LaunchWithRestoredItemsPeeksForTwoAndAHalfSeconds) {
    welcomed();
    const QString a = capture("a.png");
    Defaults::standard().set("pegged", QJsonArray{a});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.line().liveCount(), 1);
    EXPECT_TRUE(app.isPresent());
    EXPECT_TRUE(app.reveal().isRevealed());
    EXPECT_DOUBLE_EQ(app.reveal().peekUntil(), clock.now() + 2.5);
}

TEST_F(AppDelegateTest, HangCaptureLowersTheLineUnlessQuiet) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    EXPECT_FALSE(app.isPresent());

    Defaults::standard().set("quietHang", true);
    app.hangCapture(capture("quiet.png"), true);
    settleDecodes(clock);
    EXPECT_EQ(app.line().liveCount(), 1);
    EXPECT_TRUE(app.wanted());
    EXPECT_TRUE(app.isPresent());
    EXPECT_FALSE(app.reveal().isRevealed());

    Defaults::standard().set("quietHang", false);
    app.hangCapture(capture("loud.png"), false);
    settleDecodes(clock);
    EXPECT_EQ(app.line().liveCount(), 2);
    EXPECT_TRUE(app.reveal().isRevealed());
    EXPECT_DOUBLE_EQ(app.reveal().peekUntil(), clock.now() + 2.5);
}

TEST_F(AppDelegateTest, TheSameFileTwiceHangsOnceButRenewsThePeek) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    const QString a = capture("twice.png");
    EXPECT_TRUE(app.hangCapture(a, true));
    settleDecodes(clock);
    clock.advance(2);
    EXPECT_TRUE(app.hangCapture(a, false)); // on the line already: nothing to report again
    EXPECT_EQ(app.line().items().size(), 1u);
    EXPECT_DOUBLE_EQ(app.reveal().peekUntil(), clock.now() + 2.5);
}

TEST_F(AppDelegateTest, EachCaptureHungOrNotSaysSoOnceWithTheReason) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    const QString good = capture("good.png");
    const QString bad = captures + "/bad.png";
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no image here");
    file.close();
    const QString exported = captures + "/exported.png";
    ExportCaptureFilter::shared().begin(exported);
    // What the launch logs is out of the way: each watcher opens its folder on the global queue, then on the
    // main queue watches it (or says it cannot) and lists it on the global queue again.
    for (int round = 0; round < 3; ++round) {
        WorkQueue::global().drain();
        settleDecodes(clock);
    }
    const std::pair<QString, QString> cases[] = {
        {good, "Hung " + good},
        {good, "Not hung, already on the line: " + good},
        {bad, "Not hung, not an image or movie that can be read: " + bad},
        {exported, "Not hung, a copy the program is writing: " + exported},
    };
    for (const auto& [path, said] : cases) {
        LogCapture log;
        app.hangCapture(path, false);
        settleDecodes(clock);
        EXPECT_EQ(log.infos, QStringList{said});
        EXPECT_EQ(log.lines, QStringList{said}) << "one line, at the info level";
    }
    ExportCaptureFilter::shared().finish(exported, std::nullopt);
}

TEST_F(AppDelegateTest, CapturesHangInTheOrderTheyArrivedWhicheverIsDecodedFirst) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    const QString big = captures + "/big.png";
    QImage picture(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) // noise, so that it takes a while to decode
        for (int x = 0; x < picture.width(); x += 7)
            picture.setPixel(x, y, qRgb(x * y % 251, y % 253, x % 247));
    ASSERT_TRUE(picture.save(big, "PNG"));
    const QString small = capture("small.png");
    app.hangCapture(big, false);
    app.hangCapture(small, false);
    EXPECT_TRUE(app.line().items().empty()) << "nothing decoded on the main thread";
    EXPECT_TRUE(app.isPresent()) << "the line comes down at once";
    ASSERT_TRUE(spinUntil([&] {
        clock.runPending();
        const auto& items = app.line().items();
        EXPECT_TRUE(items.empty() || items.front().url == big) << "the small one waits for the big one";
        return items.size() == 2;
    }));
    EXPECT_EQ(app.line().items()[1].url, small);
    EXPECT_EQ(app.waitingCount(), 0);
}

TEST_F(AppDelegateTest, ABurstDecodesOnlyWhatTheLineWillShow) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    settleDecodes(clock);
    const int capacity = app.line().maxItems;
    QStringList paths;
    for (int i = 0; i < capacity + 3; ++i)
        paths << capture(QString("burst %1.png").arg(i));
    LogCapture log;
    for (const QString& path : paths)
        app.hangCapture(path, false);
    settleDecodes(clock);
    QStringList hung;
    for (const Pegged& item : app.line().items()) {
        EXPECT_FALSE(item.falling) << "none hung only to fall";
        hung << item.url;
    }
    EXPECT_EQ(hung, paths.mid(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.infos.contains("Not hung, later captures fill the line: " + paths[i]));
    clock.advance(0.3);
    EXPECT_EQ(Defaults::standard().stringArray("pegged"), paths.mid(3)) << "written once the burst is over";
}

TEST_F(AppDelegateTest, ABurstOfFallsOpensABoundedNumberOfWindows) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    for (int i = 0; i < app.line().maxItems; ++i)
        app.hangCapture(capture(QString("card %1.png").arg(i)), true);
    settleDecodes(clock);
    deliver();
    ASSERT_TRUE(app.reveal().isRevealed());
    app.line().takeDown(app.line().items());
    std::size_t most = 0;
    for (int step = 0; step < 100; ++step) {
        clock.advance(0.01);
        most = std::max(most, CaptureFlight::current().size());
    }
    EXPECT_GT(most, 0u) << "cards still fall";
    EXPECT_LE(most, 6u);
    clock.advance(1);
}

TEST_F(AppDelegateTest, AnUnhangableCaptureLetsTheEmptyLineGoAfterSevenTenths) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    QFile bad(captures + "/bad.png");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("no image here");
    bad.close();
    EXPECT_FALSE(app.hangCapture(bad.fileName(), true)); // worth another try once the file changed
    EXPECT_TRUE(app.isPresent());                        // comeDown happened before the hang failed
    clock.advance(0.69);
    EXPECT_TRUE(app.wanted());
    clock.advance(0.02);
    EXPECT_FALSE(app.wanted());
    EXPECT_FALSE(app.isPresent());
}

TEST_F(AppDelegateTest, TakingEverythingDownDismissesThePanel) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    app.hangCapture(capture("x.png"), true);
    settleDecodes(clock);
    app.hangCapture(capture("y.png"), true);
    settleDecodes(clock);
    deliver();
    app.line().clear();
    clock.advance(0.1); // both dropped
    deliver();
    EXPECT_EQ(app.line().liveCount(), 0);
    clock.advance(0.65);
    deliver();
    EXPECT_TRUE(app.wanted());
    clock.advance(0.1);
    EXPECT_FALSE(app.wanted());
    EXPECT_FALSE(app.reveal().isRevealed());
}

TEST_F(AppDelegateTest, WatchersCoverTheScreenshotFolderTheDesktopAndExtraFolders) {
    welcomed();
    const QString extraA = env.makeFolder("extra A"), extraB = env.makeFolder("extra B");
    Defaults::standard().set("extraFolders", QJsonArray{extraA, env.root() + "/gone", shots, extraB});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(app.watcher());
    EXPECT_EQ(app.watcher()->folder(), shots);
    auto watched = [&] {
        QStringList out;
        for (const auto& w : app.captureWatchers())
            out << w.watcher->folder() + (w.watcher->onlyTaggedScreenshots() ? " (marked)" : "") +
                       (w.watcher->acceptsRecordings() ? " (recordings)" : "");
        return out;
    };
    EXPECT_EQ(watched(),
              (QStringList{shots, env.home() + "/Screenshots", env.home() + "/Screencasts (recordings)",
                           env.desktop() + " (marked)"}));
    QStringList folders;
    for (const auto& w : app.folderWatchers())
        folders << w->folder();
    EXPECT_EQ(folders, (QStringList{extraA, shots, extraB}));

    // A change of where screenshots go restarts only the watcher that moved.
    const ScreenshotWatcher* desktop = app.captureWatchers().back().watcher.get();
    const QString other = env.makeFolder("home/Other");
    PreferencesDomain("com.apple.screencapture").set("location", other);
    app.startWatcher();
    EXPECT_EQ(app.watcher()->folder(), other);
    EXPECT_EQ(app.captureWatchers().back().watcher.get(), desktop);
    EXPECT_EQ(watched().front(), other);
    EXPECT_FALSE(watched().contains(shots));

    // With the screenshot folder on the Desktop it is watched once, for marked images only.
    PreferencesDomain("com.apple.screencapture").set("location", env.desktop());
    app.startWatcher();
    EXPECT_EQ(app.watcher()->folder(), env.desktop());
    EXPECT_EQ(watched().count(env.desktop() + " (marked)"), 1);
}

TEST_F(AppDelegateTest, AToolPointedElsewhereWhileRunningMovesItsWatcher) {
    welcomed();
    PreferencesDomain("com.apple.screencapture").remove("location");
    const QString ini = env.root() + "/config/flameshot/flameshot.ini";
    QDir().mkpath(QFileInfo(ini).path());
    QFile(ini).open(QIODevice::WriteOnly); // Flameshot's first run leaves it empty: it saves into Pictures
    env.installTools({"flameshot"});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    auto watching = [&](const QString& folder) {
        return std::any_of(app.captureWatchers().begin(), app.captureWatchers().end(),
                           [&](const auto& w) { return w.watcher->folder() == folder; });
    };
    ASSERT_TRUE(watching(env.home() + "/Pictures"));

    // The user picks another folder in Flameshot's own settings.
    const QString flames = env.makeFolder("home/Flames");
    {
        QSaveFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nsavePath=" + QFile::encodeName(flames) + "\n");
        ASSERT_TRUE(file.commit());
    }
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(FileChanges::settle);
        return watching(flames);
    }));
    EXPECT_FALSE(watching(env.home() + "/Pictures"));
}

TEST_F(AppDelegateTest, ALineSavedOnAWiderScreenIsTrimmedToThisOneAtLaunch) {
    welcomed();
    screens.screens = {FakeScreens::make("narrow", {0, 0, 1000, 800})}; // room for 4 medium cards
    QJsonArray stored;
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << capture(QString("shot %1.png").arg(i));
        stored.append(paths.last());
    }
    Defaults::standard().set("pegged", stored);
    AppDelegate app;
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.line().liveCount(), 4);
    app.line().flushSave();
    EXPECT_EQ(Defaults::standard().stringArray("pegged"), paths.mid(8));
    for (const QString& path : paths)
        EXPECT_TRUE(QFile::exists(path)) << "only inbox captures go to the Trash";
}

TEST_F(AppDelegateTest, AnExtraFolderWrittenWithATildeIsWatched) {
    welcomed();
    const QString extra = env.makeFolder("home/Extra");
    Defaults::standard().set("extraFolders", QJsonArray{"~/Extra"});
    EXPECT_EQ(AppDelegate::extraFolders(), QStringList{extra});
    AppDelegate app;
    app.applicationDidFinishLaunching();
    ASSERT_EQ(app.folderWatchers().size(), 1u);
    EXPECT_EQ(app.folderWatchers().front()->folder(), extra);
}

TEST_F(AppDelegateTest, ACaptureWithARectangleMovesThePanelToItsScreenAndFliesFromThere) {
    welcomed();
    screens.screens = {FakeScreens::make("left", {0, 0, 1440, 900}),
                       FakeScreens::make("right", {1440, 0, 1280, 800}, 2)};
    screens.pointer = {100, 100};
    AppDelegate app;
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.panel()->screen()->name, "left");

    const QString shot = capture("Screenshot right.png");
    // 300 x 200 points at (1600, 100) from the top left of the primary screen, on the right-hand screen.
    plist_t array = plist_new_array();
    for (double v : {1600.0, 100.0, 300.0, 200.0})
        plist_array_append_item(array, plist_new_real(v));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bin, &length);
    ASSERT_EQ(::setxattr(QFile::encodeName(shot).constData(),
                         "user.com.apple.metadata:kMDItemScreenCaptureGlobalRect", bin, length, 0),
              0);
    plist_to_bin_free(bin);
    plist_free(array);

    app.hangCapture(shot, true);
    settleDecodes(clock);
    EXPECT_EQ(app.panel()->screen()->name, "right");
    EXPECT_EQ(app.panel()->frame(), QRectF(1440, 776 - 210, 1280, 210));
    ASSERT_EQ(app.line().items().size(), 1u);
    const Pegged item = app.line().items().front();
    EXPECT_TRUE(item.flying);
    EXPECT_TRUE(CaptureFlight::current().empty());

    clock.advance(0.03);
    ASSERT_EQ(CaptureFlight::arrivingCount(), 1);
    const auto flight = CaptureFlight::current().front();
    EXPECT_EQ(flight->course().from, QRectF(1600, 900 - 100 - 200, 300, 200));
    EXPECT_EQ(flight->course().to, *app.cardFrame(item.id));
    clock.advance(0.7);
    EXPECT_TRUE(CaptureFlight::current().empty());
    EXPECT_FALSE(app.line().items().front().flying); // landed
    clock.advance(1);
}

TEST_F(AppDelegateTest, ThirdArrivalAndHiddenLinesLandAtOnce) {
    welcomed();
    AppDelegate app;
    app.applicationDidFinishLaunching();
    std::vector<QUuid> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(*app.line().hang(capture(QString("f%1.png").arg(i)), true, true));
    const QRectF from(100, 100, 400, 300);
    app.fly(ids[0], from); // the line is not shown: lands at once
    EXPECT_FALSE(app.line().items()[0].flying);
    EXPECT_TRUE(CaptureFlight::current().empty());

    app.comeDown(std::nullopt);
    app.fly(ids[1], from);
    app.fly(ids[2], from);
    EXPECT_EQ(CaptureFlight::arrivingCount(), 2);
    const QUuid fourth = *app.line().hang(capture("f3.png"), true, true);
    app.fly(fourth, from);
    EXPECT_EQ(CaptureFlight::arrivingCount(), 2);
    EXPECT_FALSE(app.line().items().back().flying);
    app.fly(QUuid::createUuid(), from); // gone meanwhile: nothing happens
    clock.advance(1);
    EXPECT_TRUE(CaptureFlight::current().empty());
}

// The controller works with whichever feature is installed when it launches, so a test can stand its own in.
TEST_F(AppDelegateTest, TheControllerTalksToTheInstalledFeatures) {
    welcomed();
    Installed<ExportCaptureFilter> captures;
    Installed<ImageExport> exports(*captures, SaveDirectoryMemory::standard(), ImageExport::Windows{},
                                   WorkQueue::global());
    Installed<ImageEditor> editor;
    Installed<Markup> markup;
    Installed<Trim> trim;
    Installed<QuickLook> quickLook;
    AppDelegate app;
    app.applicationDidFinishLaunching();

    // A file being written by the program itself is held back, not hung.
    const QString written = capture("written.png");
    captures->begin(written);
    EXPECT_TRUE(app.hangCapture(written, false));
    settleDecodes(clock);
    EXPECT_TRUE(app.line().items().empty());
    // The save-as flow's end hangs what was held back.
    const QStringList held = captures->finish(written, std::nullopt);
    ASSERT_EQ(held, QStringList{written});
    exports->onFinished(std::nullopt, held);
    settleDecodes(clock);
    ASSERT_EQ(app.line().items().size(), 1u);
    // An edited image hangs with the card's picture the editor made, nothing decoded; without one it is
    // decoded like any capture.
    const QString edited = capture("edited.png");
    ASSERT_TRUE(editor->onFinished);
    auto card = std::make_shared<const QImage>(QImage(32, 24, QImage::Format_RGB32));
    EXPECT_TRUE(editor->onFinished(edited, card));
    ASSERT_EQ(app.line().items().size(), 2u);
    EXPECT_EQ(app.line().items().back().thumb, card);
    EXPECT_TRUE(editor->onFinished(capture("edited again.png"), nullptr));
    settleDecodes(clock);
    ASSERT_EQ(app.line().items().size(), 3u);
    EXPECT_TRUE(app.line().items().back().thumb);
    // The editor's write goes through the installed filter: held back meanwhile, handed back on failure.
    const QString stored = capture("stored.png");
    editor->captures.begin(stored);
    EXPECT_TRUE(app.hangCapture(stored, false));
    settleDecodes(clock);
    EXPECT_EQ(app.line().items().size(), 3u);
    EXPECT_EQ(editor->captures.finish(stored, std::nullopt), QStringList{stored});

    // Markup and the trimmer give their saves back to the line, which draws the new picture.
    const struct {
        const char* what;
        std::function<void(const QString&)>& onSaved;
    } savers[] = {{"markup", markup->onSaved}, {"trim", trim->onSaved}};
    for (const auto& saver : savers) {
        SCOPED_TRACE(saver.what);
        ASSERT_TRUE(saver.onSaved);
        const std::shared_ptr<const QImage> before = app.line().items().front().thumb;
        QImage changed(300, 100, QImage::Format_RGB32);
        changed.fill(Qt::yellow);
        ASSERT_TRUE(changed.save(written, "PNG"));
        saver.onSaved(written);
        EXPECT_EQ(app.line().items().front().thumb, before); // until the new picture is decoded
        settleDecodes(clock);
        EXPECT_NE(app.line().items().front().thumb, before);
    }

    // The line's preview goes to the installed data source.
    app.line().handOffs.quickLook({written, edited}, 1);
    EXPECT_EQ(quickLook->urls, QStringList({written, edited}));
}

TEST_F(AppDelegateTest, CardFramesHangFromTheRopeInScreenCoordinates) {
    welcomed();
    screens.screens = {FakeScreens::make("main", {0, 0, 1000, 924})}; // visible frame 1000 x 900
    AppDelegate app;
    app.applicationDidFinishLaunching();
    QImage square(500, 500, QImage::Format_RGB32);
    square.fill(Qt::red);
    std::vector<QUuid> ids;
    for (int i = 0; i < 3; ++i) {
        const QString path = captures + QString("/sq%1.png").arg(i);
        square.save(path);
        ids.push_back(*app.line().hang(path, true, false));
    }
    // Panel 1000 wide from 690 to 900; the middle card centred at 500, its top 32.5 below the panel's top.
    const QRectF middle = *app.cardFrame(ids[1]);
    EXPECT_EQ(middle.size(), QSizeF(112, 112));
    EXPECT_DOUBLE_EQ(middle.center().x(), 500);
    EXPECT_DOUBLE_EQ(middle.y() + middle.height(), 900 - 32.5);
    EXPECT_DOUBLE_EQ(app.cardFrame(ids[0])->center().x(), 326);
    EXPECT_DOUBLE_EQ(app.cardFrame(ids[2])->center().x(), 674);
    EXPECT_FALSE(app.cardFrame(QUuid::createUuid()));
}

TEST_F(AppDelegateTest, WheelEventsScrollTheLine) {
    welcomed();
    Defaults::standard().set("keepOnLine", 25);
    AppDelegate app;
    app.applicationDidFinishLaunching();
    for (int i = 0; i < 10; ++i)
        app.line().hang(capture(QString("w%1.png").arg(i)), true, false);
    ASSERT_EQ(app.line().visibleCount, 7);
    auto wheel = [&](QPoint pixels, QPoint angle) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(app.panel(), &event);
    };
    wheel({}, {0, 120}); // one notch of a wheel mouse: 12 points
    EXPECT_DOUBLE_EQ(app.line().scroll(), 12);
    wheel({30, -10}, {}); // a trackpad: the larger axis, as it is
    EXPECT_DOUBLE_EQ(app.line().scroll(), 42);
    wheel({-5, -20}, {});
    EXPECT_DOUBLE_EQ(app.line().scroll(), 22);
}

TEST_F(AppDelegateTest, ATaggedScreenshotFromTheSystemFolderIsCopiedAndItsCardSaysSo) {
    welcomed();
    FakePasteboard pasteboard;
    AppDelegate app;
    app.applicationDidFinishLaunching();
    const QString shot = capture("Screenshot tagged.png");
    ASSERT_EQ(::setxattr(QFile::encodeName(shot).constData(),
                         "user.com.apple.metadata:kMDItemIsScreenCapture", "1", 1, 0),
              0);
    const QString copied = capture("Copied image.png"); // not a screenshot: hangs, is not copied
    app.hangCapture(copied, false);
    settleDecodes(clock);
    app.hangCapture(shot, true);
    settleDecodes(clock);
    // The conversion runs on the auto-copy's own queue and delivers on the main one.
    for (int i = 0; i < 200 && pasteboard.writes == 0; ++i) {
        QCoreApplication::processEvents();
        clock.runPending();
        QThread::msleep(5);
    }
    ASSERT_EQ(pasteboard.writes, 1);
    ASSERT_EQ(pasteboard.items.size(), 1u);
    QFile file(shot);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(pasteboard.items.front().data(Pasteboard::png), file.readAll());
    EXPECT_TRUE(pasteboard.items.front()
                    .data(Pasteboard::fileURL)
                    .value_or(QByteArray())
                    .contains("Screenshot%20tagged.png"));
    EXPECT_EQ(app.line().copiedID(), app.line().items().back().id);
    // Reported again (changed on disk, or by a second watcher): neither a second card nor a second copy.
    EXPECT_TRUE(app.hangCapture(shot, true));
    settleDecodes(clock);
    EXPECT_EQ(app.line().items().size(), 2u);
    // Nothing further arrives for the copied image that is not a screenshot.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    clock.runPending();
    EXPECT_EQ(pasteboard.writes, 1);
}

TEST_F(AppDelegateTest, ATerminationSignalEndsTheProcessWithStatusZero) {
    welcomed();
    AppDelegate app;
    std::optional<int> status;
    std::optional<QStringList> storedAtExit;
    app.exitProcess = [&](int s) {
        status = s;
        storedAtExit = Defaults::standard().stringArray("pegged");
    };
    app.applicationDidFinishLaunching();
    const QString shot = capture("last.png");
    app.hangCapture(shot, false);
    settleDecodes(clock); // hung, its store still waiting for the burst to end
    // The signal stays pending while blocked; the signalfd reads it on the event loop.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Directed at this thread only, so no other thread of the test process can take it.
    ASSERT_EQ(::pthread_kill(::pthread_self(), SIGHUP), 0);
    for (int i = 0; i < 100 && !status; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(storedAtExit, QStringList{shot}) << "the waiting store is written before the end";
}

} // namespace
