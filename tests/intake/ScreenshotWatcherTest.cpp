#include "intake/ScreenshotWatcher.h"
#include "media/ImageLimits.h"
#include "platform/Defaults.h"
#include "platform/FileDates.h"
#include "platform/FolderEvents.h"
#include "platform/WorkQueue.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

Seconds realNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QByteArray fs(const QString& path) {
    return QFile::encodeName(path);
}

int openDescriptors() {
    return int(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// Holds every background thread while it lives (or until opened), so a listing waits in the queue.
class BackgroundGate {
public:
    BackgroundGate() {
        std::shared_future<void> opened = promise_.get_future().share();
        for (int i = 0; i < 64; ++i)
            WorkQueue::global().async([opened] { opened.wait(); });
    }
    ~BackgroundGate() { open(); }
    void open() {
        if (!std::exchange(opened_, true))
            promise_.set_value();
    }

private:
    std::promise<void> promise_;
    bool opened_ = false;
};

// Real folder events, virtual time: events are pumped from the kernel, the 0.2 s debounce runs on the
// manual clock, and the background listing is waited for.
class WatcherTest : public ::testing::Test {
public:
    void TearDown() override {
        if (watcher)
            watcher->stop();
        settle();
        watcher.reset();
    }

    // A watcher whose creation time is behind the file system's clock, so that every file made after it
    // counts as created after it.
    void make(const std::optional<QString>& folder, bool anyImage = true) {
        watcher = ScreenshotWatcher::create(
            folder, anyImage,
            [this](const QString& path) {
                reported << path;
                sizeWhenReported[path] = QFileInfo(path).size();
                return takes(path);
            },
            [this] { ++changes; });
        fileClockAfter(clock.now());
    }

    // Runs queued background and main-queue work until both are quiet.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            WorkQueue::global().drain();
            clock.runPending();
        }
    }

    void startAndSettle() {
        watcher->start();
        settle();
    }

    // Pumps events, letting each debounce run out and each listing finish, until `done` holds or five
    // real seconds passed. Without `runOut` only the folder events are delivered.
    bool pumpUntil(const std::function<bool()>& done, bool runOut = true) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 5000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (runOut) {
                clock.advance(0.2);
                settle();
            }
        }
        return true;
    }

    bool nextScan() {
        const int before = changes;
        return pumpUntil([&] { return changes > before; });
    }

    // Delivers pending folder events to the watcher without moving time, so a debounce is armed.
    bool armDebounce() {
        return pumpUntil([&] { return clock.scheduledCount() > 0; }, false);
    }

    // Moves the clock to just after `path` was created: it then counts as made before a new watcher.
    void launchAfter(const QString& path) {
        clock.advance(fileClockAfter(*creationDate(path)) - clock.now());
    }

    // Spins until a file made now is stamped later than `t` (time stamps are coarser than the clock).
    Seconds fileClockAfter(Seconds t) {
        const QByteArray probe = fs(env.root() + "/clock-probe");
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            ::unlink(probe.constData());
            ::close(::open(probe.constData(), O_CREAT | O_WRONLY, 0644));
            const std::optional<Seconds> stamp = creationDate(QFile::decodeName(probe));
            if (stamp && *stamp > t)
                return *stamp;
            if (timer.elapsed() > 5000) {
                ADD_FAILURE() << "file time stamps do not advance";
                return t;
            }
        }
    }

    // A finished file arriving by rename, as the system screenshot tool saves: one event. Each one is
    // stamped later than the one before, so the oldest-first order is the order of the calls.
    QString put(const QString& folder, const QString& name, bool tagged = false,
                const QByteArray& data = "x") {
        fileClockAfter(lastPut);
        const QString staged = env.makeFolder("staging") + "/" + QString::number(++staging);
        QFile file(staged);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        lastPut = creationDate(staged).value_or(lastPut);
        if (tagged) {
            EXPECT_EQ(::setxattr(fs(staged).constData(), "user.com.apple.metadata:kMDItemIsScreenCapture", "",
                                 0, 0),
                      0);
        }
        const QString path = folder + "/" + name;
        EXPECT_EQ(::rename(fs(staged).constData(), fs(path).constData()), 0) << path.toStdString();
        return path;
    }

    TestEnvironment env;
    ManualClock clock{realNow()};
    LogCapture log;
    QStringList reported;
    std::map<QString, qint64> sizeWhenReported;
    // What the receiver of the reports can take; everything, unless a test says otherwise.
    std::function<bool(const QString&)> takes = [](const QString&) { return true; };
    int changes = 0;
    int staging = 0;
    Seconds lastPut = distantPast;
    std::shared_ptr<ScreenshotWatcher> watcher;
};

} // namespace

TEST_F(WatcherTest, FirstScanAdoptsEarlierFilesAndReportsLaterOnes) {
    const QString folder = env.makeFolder("Shots");
    for (int i = 0; i < 100; ++i)
        put(folder, QString("Screenshot %1.png").arg(i));
    launchAfter(folder + "/Screenshot 99.png");
    make(folder);
    const QString between = put(folder, "between.png"); // after creation, before the first scan
    startAndSettle();
    EXPECT_EQ(reported, QStringList{between});
    EXPECT_EQ(changes, 0); // no change is announced for the first scan

    const QString later = put(folder, "later.png");
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, (QStringList{between, later}));
    EXPECT_EQ(changes, 1);
}

TEST_F(WatcherTest, ABurstOfEventsIsOneScanAfterTheLastOneOldestFirst) {
    const QString folder = env.makeFolder("Shots");
    make(folder);
    startAndSettle();
    int observed = 0;
    FolderEvents observer(FolderEvents::open(folder), [&](const FolderEvents::Event&) { ++observed; });
    // The watcher reads its events in the same loop pass as this observer.
    const auto deliver = [&] {
        const int before = observed;
        return pumpUntil([&] { return observed > before; }, false);
    };

    const QString first = put(folder, "zz first.png");
    ASSERT_TRUE(deliver());
    clock.advance(0.15);
    settle();
    const QString second = put(folder, "aa second.png");
    ASSERT_TRUE(deliver());
    clock.advance(0.15); // 0.3 s after the first event, but only 0.15 s after the last
    settle();
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(changes, 0);
    clock.advance(0.05);
    settle();
    EXPECT_EQ(reported, (QStringList{first, second}));
    EXPECT_EQ(changes, 1);
}

namespace {

enum class Where { extraFolder, desktop, inbox };
struct FilterCase {
    const char* name;
    Where where;
    bool anyImage;
    bool tagged;
    bool counts;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    const char* where[] = {"in an extra folder", "on the Desktop", "in the inbox"};
    *os << '"' << c.name << "\" " << where[int(c.where)] << (c.anyImage ? ", any image" : "")
        << (c.tagged ? ", marked" : "");
}

std::string caseName(const ::testing::TestParamInfo<FilterCase>& info) {
    const char* where[] = {"InExtraFolder", "OnDesktop", "InInbox"};
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return std::to_string(info.index) + "_" + name + where[int(info.param.where)] +
           (info.param.anyImage ? "AnyImage" : "") + (info.param.tagged ? "Marked" : "");
}

class WatcherFilterTest : public WatcherTest, public ::testing::WithParamInterface<FilterCase> {};

} // namespace

TEST_P(WatcherFilterTest, OnlyCapturesAreReported) {
    const FilterCase c = GetParam();
    const QString folder = c.where == Where::desktop ? env.desktop()
                           : c.where == Where::inbox ? env.inbox()
                                                     : env.makeFolder("Extra");
    QDir().mkpath(folder);
    make(folder, c.anyImage);
    startAndSettle();
    const QString path = put(folder, QString::fromUtf8(c.name), c.tagged);
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, c.counts ? QStringList{path} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatcherFilterTest,
    ::testing::Values(FilterCase{"IMG.JPG", Where::extraFolder, true, false, true},
                      FilterCase{"Screenshot 2024-05-01 at 10.00.00.png", Where::extraFolder, true, false,
                                 true},
                      FilterCase{"Bildschirmfoto äöü 屏幕截图.heic", Where::extraFolder, true, false, true},
                      FilterCase{"two\nlines.webp", Where::extraFolder, true, false, true},
                      FilterCase{"scan.TIFF", Where::extraFolder, true, false, true},
                      FilterCase{"notes.txt", Where::extraFolder, true, false, false},
                      FilterCase{"png", Where::extraFolder, true, false, false},
                      FilterCase{".hidden.png", Where::extraFolder, true, false, false},
                      FilterCase{"clip.mov", Where::extraFolder, true, false, false},
                      FilterCase{"clip.mov", Where::inbox, false, false, true},
                      FilterCase{"clip.MP4", Where::inbox, false, false, true},
                      FilterCase{"untagged.png", Where::inbox, false, false, true},
                      FilterCase{"clip.mov", Where::desktop, false, true, false},
                      FilterCase{"untagged.png", Where::desktop, false, false, false},
                      FilterCase{"tagged.png", Where::desktop, false, true, true},
                      FilterCase{"tagged.txt", Where::desktop, false, true, false},
                      FilterCase{"untagged.png", Where::desktop, true, false, true}),
    caseName);

TEST_F(WatcherTest, TheKindOfFolderIsFixedAtCreation) {
    QDir().mkpath(env.inbox());
    const QString extra = env.makeFolder("Extra");
    struct Case {
        QString folder;
        bool anyImage;
        bool onlyTagged;
        bool recordings;
    };
    const std::vector<Case> cases{
        {env.desktop(), false, true, false},
        {env.desktop() + "/", false, true, false},
        {env.home() + "/./Desktop", false, true, false},
        {env.desktop(), true, false, false},
        {env.inbox(), false, false, true},
        {env.inbox() + "/../Screenshots", true, false, true},
        {extra, false, false, false},
    };
    for (const Case& c : cases) {
        make(c.folder, c.anyImage);
        EXPECT_EQ(watcher->onlyTaggedScreenshots(), c.onlyTagged) << c.folder.toStdString();
        EXPECT_EQ(watcher->acceptsRecordings(), c.recordings) << c.folder.toStdString();
        EXPECT_EQ(watcher->folder(), QDir::cleanPath(c.folder));
    }
    EXPECT_EQ(ImageLimits::fileExtensions(),
              (QSet<QString>{"png", "jpg", "jpeg", "heic", "tif", "tiff", "gif", "webp"}));
}

TEST_F(WatcherTest, ANewNameIsANewFileAndAPathIsNewOnlyIfAScanSawItGone) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();
    const QString notes = put(folder, "notes.txt");
    ASSERT_TRUE(nextScan());
    EXPECT_TRUE(reported.isEmpty());

    ASSERT_EQ(::rename(fs(notes), fs(folder + "/notes.png")), 0);
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, QStringList{folder + "/notes.png"});

    ASSERT_EQ(::rename(fs(folder + "/notes.png"), fs(folder + "/final.png")), 0);
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, (QStringList{folder + "/notes.png", folder + "/final.png"}));

    // Deleted and saved again before any scan: the same path, nothing new.
    ASSERT_TRUE(QFile::remove(folder + "/final.png"));
    put(folder, "final.png");
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported.size(), 2);

    // A scan in between sees it gone, so it is new when it returns.
    ASSERT_TRUE(QFile::remove(folder + "/final.png"));
    ASSERT_TRUE(nextScan());
    put(folder, "final.png");
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, (QStringList{folder + "/notes.png", folder + "/final.png", folder + "/final.png"}));
}

TEST_F(WatcherTest, StopDropsARunningScanAndStartReportsWhatAppearedMeanwhile) {
    const QString folder = env.makeFolder("Extra");
    launchAfter(put(folder, "known.png"));
    make(folder);
    startAndSettle();
    ASSERT_TRUE(reported.isEmpty());

    const QString during = put(folder, "during.png");
    ASSERT_TRUE(armDebounce());
    {
        BackgroundGate gate;
        clock.advance(0.2); // the scan starts
    }
    WorkQueue::global().drain(); // and has listed the folder
    watcher->stop();
    clock.runPending(); // its result arrives after the stop
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(changes, 0);

    const QString meanwhile = put(folder, "meanwhile.png");
    QCoreApplication::processEvents();
    clock.advance(1);
    settle();
    EXPECT_TRUE(reported.isEmpty()); // stopped: nothing is watched

    startAndSettle();
    EXPECT_EQ(reported, (QStringList{during, meanwhile})); // compared with the listing before the stop
    EXPECT_EQ(changes, 1);
}

TEST_F(WatcherTest, StopWhileOpeningClosesTheFolderAndAStartAfterwardsWorks) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    const int before = openDescriptors();
    watcher->start();
    WorkQueue::global().drain(); // opened in the background
    watcher->stop();
    settle();
    EXPECT_EQ(openDescriptors(), before);

    startAndSettle();
    const QString shot = put(folder, "shot.png");
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, QStringList{shot});
    watcher->stop();
    settle();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(WatcherTest, RequestsDuringAListingFoldIntoOneMoreScan) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();

    BackgroundGate gate;
    const QString a = put(folder, "a.png");
    ASSERT_TRUE(armDebounce());
    clock.advance(0.2); // the listing is queued
    for (const char* name : {"b.png", "c.png", "d.png"}) {
        put(folder, name);
        ASSERT_TRUE(armDebounce());
        clock.advance(0.2); // another request while the listing is in flight
    }
    gate.open();
    settle();
    EXPECT_EQ(reported, (QStringList{a, folder + "/b.png", folder + "/c.png", folder + "/d.png"}));
    EXPECT_EQ(changes, 2); // the listing, then one more for all three requests
}

TEST_F(WatcherTest, ScreenshotFolderFollowsTheScreenshotSettings) {
    const QString shots = env.makeFolder("home/Shots");
    const QString other = env.makeFolder("home/Other");
    const QString absolute = env.makeFolder("elsewhere/abs");
    QFile(env.home() + "/file.png").open(QIODevice::WriteOnly);
    const QString desktop = env.desktop();
    const QString domainFile = PreferencesDomain::pathFor("com.apple.screencapture");
    QDir().mkpath(QFileInfo(domainFile).path());
    struct Case {
        const char* what;
        std::optional<QByteArray> file; // absent: no settings at all
        QString expected;
    };
    const std::vector<Case> cases{
        {"no settings", std::nullopt, desktop},
        {"a folder", R"({"location": "~/Shots"})", shots},
        {"empty", R"({"location": ""})", desktop},
        {"not a string", R"({"location": 42})", desktop},
        {"missing folder", R"({"location": "~/Missing"})", desktop},
        {"a file", R"({"location": "~/file.png"})", desktop},
        {"untidy path", R"({"location": "~/Shots/../Shots/"})", shots},
        {"absolute path", QByteArray(R"({"location": ")") + fs(absolute) + "\"}", absolute},
        {"screenshot location first", R"({"location-screenshot": "~/Other", "location": "~/Shots"})", other},
        {"screenshot location not a string", R"({"location-screenshot": 7, "location": "~/Shots"})", shots},
        {"screenshot location empty", R"({"location-screenshot": "", "location": "~/Shots"})", desktop},
        {"screenshot location missing", R"({"location-screenshot": "~/Gone", "location": "~/Shots"})",
         desktop},
        {"unreadable settings", "{\"location\": \"~/Shots\"", desktop},
    };
    for (const Case& c : cases) {
        QFile::remove(domainFile);
        if (c.file) {
            QFile file(domainFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.file);
        }
        EXPECT_EQ(ScreenshotWatcher::screenshotFolder(), c.expected) << c.what;
    }

    QFile::remove(domainFile);
    make(std::nullopt, false);
    EXPECT_EQ(watcher->folder(), desktop);
    EXPECT_TRUE(watcher->onlyTaggedScreenshots());
    PreferencesDomain("com.apple.screencapture").set("location", "~/Shots");
    make(std::nullopt, false);
    EXPECT_EQ(watcher->folder(), shots);
    EXPECT_FALSE(watcher->onlyTaggedScreenshots());
}

TEST_F(WatcherTest, AFileWrittenInPlaceIsReportedOnceWhenItIsComplete) {
    for (const qint64 writtenEarly : {qint64(0), qint64(5000)}) {
        SCOPED_TRACE(writtenEarly);
        reported.clear();
        const QString folder = env.makeFolder(QString("Extra%1").arg(writtenEarly));
        make(folder);
        startAndSettle();

        const QByteArray data(10000, 'p');
        QFile slow(folder + "/slow.png");
        ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
        slow.write(data.left(writtenEarly));
        slow.flush();
        const QString other =
            put(folder, "other.png"); // its event starts a scan while slow.png is unfinished
        ASSERT_TRUE(nextScan());
        EXPECT_EQ(reported, QStringList{other});

        slow.write(data.mid(writtenEarly));
        slow.close();
        ASSERT_TRUE(nextScan());
        EXPECT_EQ(reported, (QStringList{other, slow.fileName()}));
        EXPECT_EQ(sizeWhenReported[slow.fileName()], data.size());

        const QString third = put(folder, "third.png");
        ASSERT_TRUE(nextScan());
        EXPECT_EQ(reported, (QStringList{other, slow.fileName(), third}));
        watcher->stop();
    }
}

TEST_F(WatcherTest, AKnownFileRewrittenInPlaceIsNotNew) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();
    const QString known = put(folder, "known.png");
    ASSERT_TRUE(nextScan());
    ASSERT_EQ(reported, QStringList{known});

    QFile rewrite(known);
    ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rewrite.write("half");
    rewrite.flush();
    const QString other = put(folder, "other.png");
    ASSERT_TRUE(nextScan()); // runs while known.png is being written
    rewrite.write(" and the rest");
    rewrite.close();
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, (QStringList{known, other}));
}

TEST_F(WatcherTest, AFileLinkedInAlreadyWrittenIsReported) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();
    // Written unnamed, then given its name: the close that follows is reported under another name.
    const int fd = ::open(fs(folder).constData(), O_TMPFILE | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << "the temporary folder's file system must support O_TMPFILE";
    ASSERT_EQ(::write(fd, "complete", 8), 8);
    const QString shot = folder + "/linked.png";
    ASSERT_EQ(::linkat(fd, "", AT_FDCWD, fs(shot).constData(), AT_EMPTY_PATH), 0);
    ::close(fd);
    ASSERT_TRUE(pumpUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringList{shot});
}

TEST_F(WatcherTest, AFileFinishedWhileStoppedIsReportedAfterTheNextStart) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();
    QFile slow(folder + "/slow.png");
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write("half");
    slow.flush();
    const QString other = put(folder, "other.png");
    ASSERT_TRUE(nextScan());
    ASSERT_EQ(reported, QStringList{other});

    watcher->stop();
    slow.write(" and the rest");
    slow.close(); // nobody is listening for this
    startAndSettle();
    EXPECT_EQ(reported, (QStringList{other, slow.fileName()}));
}

TEST_F(WatcherTest, AFileWhoseCloseWasLostInAnOverflowIsStillReported) {
    const QString folder = env.makeFolder("Extra");
    const QString a = put(folder, "flood-a.txt");
    const QString b = put(folder, "flood-b.txt");
    make(folder);
    startAndSettle();

    QFile slow(folder + "/slow.png");
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write("half");
    slow.flush();
    const QString other = put(folder, "other.png");
    ASSERT_TRUE(nextScan());
    ASSERT_EQ(reported, QStringList{other});

    QFile limit("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    const int maxQueued = limit.readAll().trimmed().toInt();
    for (int i = 0; i <= maxQueued; ++i)
        ASSERT_EQ(::chmod(fs(i % 2 ? a : b).constData(), 0644), 0);
    slow.write(" and the rest"); // these events no longer fit in the queue
    slow.close();
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported.last(), slow.fileName());
    EXPECT_EQ(sizeWhenReported[slow.fileName()], 17);
}

TEST_F(WatcherTest, AnUnwatchableFolderIsLoggedOnceAndWatchedWhenItAppears) {
    QFile(env.root() + "/plain").open(QIODevice::WriteOnly);
    // Missing, missing two levels down, and a file where the folder should be.
    for (const QString& path :
         {env.root() + "/missing", env.root() + "/a/b/Screenshots", env.root() + "/plain"}) {
        SCOPED_TRACE(path.toStdString());
        reported.clear();
        log.lines.clear();
        make(path);
        startAndSettle();
        EXPECT_EQ(log.lines, QStringList{"Pegwillow: cannot watch " + path});
        EXPECT_TRUE(reported.isEmpty());

        // Made by the tool at its first capture: no restart is needed.
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(path));
        const QString shot = put(path, "shot.png");
        ASSERT_TRUE(pumpUntil([&] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, QStringList{shot});
        const QString next = put(path, "next.png");
        ASSERT_TRUE(nextScan());
        EXPECT_EQ(reported, (QStringList{shot, next}));
        EXPECT_EQ(log.lines.size(), 1);
        watcher->stop();
    }
}

TEST_F(WatcherTest, AFolderThatGoesAwayIsWatchedAgainOnceItIsMadeAgain) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    const QString first = put(folder, "first.png");
    startAndSettle();
    ASSERT_EQ(reported, QStringList{first});

    // Renamed away: the listing by path finds nothing, and what is saved in the moved folder is not ours.
    const QString moved = env.root() + "/Moved";
    ASSERT_EQ(::rename(fs(folder), fs(moved)), 0);
    ASSERT_TRUE(nextScan());
    put(moved, "elsewhere.png");
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        clock.advance(0.2);
        settle();
    }
    EXPECT_EQ(reported, QStringList{first});

    // Made again at its path (the user deleted it, a tool made it anew): everything in it is new.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString again = put(folder, "first.png");
    const QString second = put(folder, "second.png");
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 3; }));
    EXPECT_EQ(reported, (QStringList{first, again, second}));
    EXPECT_EQ(log.lines, QStringList{"Pegwillow: watching " + folder + " again"});

    // Deleted, then a file stands at the path, then a folder again.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile(folder).open(QIODevice::WriteOnly);
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        clock.advance(0.2);
        settle();
    }
    QFile::remove(folder);
    QDir().mkpath(folder);
    const QString third = put(folder, "third.png");
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 4; }));
    EXPECT_EQ(reported.last(), third);
    EXPECT_EQ(log.lines.count("Pegwillow: watching " + folder + " again"), 2);
    EXPECT_FALSE(log.lines.contains("Pegwillow: cannot watch " + folder));
}

TEST_F(WatcherTest, InASharedFolderOnlyWhatAToolRecognisablyMadeCounts) {
    const QString pictures = env.makeFolder("home/Pictures");
    make(pictures, false);
    EXPECT_TRUE(watcher->onlyTaggedScreenshots());
    startAndSettle();
    auto png = [](const char* software) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        if (software)
            image.setText("Software", software);
        return ImageFixtures::encoded(image);
    };
    put(pictures, "IMG_20261218_120000.jpg");
    const QString named = put(pictures, "Screenshot from 2026-12-18 18-52-15.png", false, png(nullptr));
    put(pictures, "holiday.png", false, png("GIMP 2.10"));
    const QString software = put(pictures, "Capture.png", false, png("gnome-screenshot"));
    const QString tagged = put(pictures, "anything.png", true);
    const QString scrot = put(pictures, "2026-12-18-185152_1440x900_scrot.png");
    // Reports come oldest first, so once the last one is in, every earlier file has been judged.
    ASSERT_TRUE(pumpUntil([&] { return reported.contains(scrot); }));
    EXPECT_EQ(reported, (QStringList{named, software, tagged, scrot}));
}

TEST_F(WatcherTest, RecordingsOfLinuxRecordersCountWhereRecordingsDo) {
    const QString casts = env.makeFolder("home/Videos/Screencasts");
    const QString shots = env.makeFolder("Shots");
    for (const auto& [folder, recordings] : {std::pair{casts, true}, std::pair{shots, false}}) {
        SCOPED_TRACE(folder.toStdString());
        reported.clear();
        watcher = ScreenshotWatcher::create(
            folder, false, recordings,
            [this](const QString& path) {
                reported << path;
                return true;
            },
            [this] { ++changes; });
        fileClockAfter(clock.now());
        startAndSettle();
        QStringList made;
        for (const char* name :
             {"Screencast from 2026-12-18 18-52-15.webm", "take.MKV", "clip.mp4", "old.mov"})
            made << put(folder, name);
        const QString image = put(folder, "still.png");
        ASSERT_TRUE(pumpUntil([&] { return reported.contains(image); }));
        EXPECT_EQ(reported, recordings ? made + QStringList{image} : QStringList{image});
        watcher->stop();
    }
}

TEST_F(WatcherTest, TenThousandEarlierFilesAreAdoptedSilently) {
    const QString folder = env.makeFolder("Many");
    const QByteArray prefix = fs(folder) + "/Screenshot ";
    for (int i = 0; i < 10000; ++i) {
        const int fd =
            ::open((prefix + QByteArray::number(i) + ".png").constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    launchAfter(folder + "/Screenshot 9999.png");
    make(folder);
    startAndSettle();
    EXPECT_TRUE(reported.isEmpty());
    const QString shot = put(folder, "new.png");
    ASSERT_TRUE(nextScan());
    EXPECT_EQ(reported, QStringList{shot});
}

TEST_F(WatcherTest, AReleasedWatcherReportsNothing) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();
    put(folder, "shot.png");
    ASSERT_TRUE(armDebounce());
    {
        BackgroundGate gate;
        clock.advance(0.2);
    }
    WorkQueue::global().drain(); // the result is on its way to the main queue
    std::weak_ptr<ScreenshotWatcher> weak = watcher;
    watcher.reset();
    EXPECT_TRUE(weak.expired());
    settle();
    put(folder, "later.png");
    QCoreApplication::processEvents();
    clock.advance(1);
    settle();
    EXPECT_TRUE(reported.isEmpty());
}

TEST(SystemScreenshotTest, AFolderOnlyScreenshotToolsWriteMarksEveryImageInIt) {
    TestEnvironment env;
    const QString screenshots = env.makeFolder("home/Bilder/Screenshots");
    const QString pictures = env.home() + "/Bilder";
    QFile dirs(env.makeFolder("config") + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    dirs.close();
    for (const QString& folder : {screenshots, pictures, env.desktop()}) {
        QFile file(folder + "/maim.png");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(isSystemScreenshot(screenshots + "/maim.png"));
    EXPECT_FALSE(isSystemScreenshot(pictures + "/maim.png"));
    EXPECT_FALSE(isSystemScreenshot(env.desktop() + "/maim.png"));
}

TEST(SystemScreenshotTest, TheMarkerIsAnExtendedAttributeOfAnyValue) {
    TestEnvironment env;
    const QString file = env.root() + "/shot.png";
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(isSystemScreenshot(file));
    ASSERT_EQ(::setxattr(fs(file).constData(), "user.com.apple.metadata:kMDItemIsScreenCapture", "", 0, 0),
              0);
    EXPECT_TRUE(isSystemScreenshot(file));
    EXPECT_FALSE(isSystemScreenshot(env.root() + "/missing.png"));
}

namespace {

QByteArray pngBytes() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return ImageFixtures::encoded(image);
}

// One open of the file, written and closed, as a tool that saves in several goes does.
bool writeInOneOpen(const QString& path, int flags, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && written;
}

Seconds modified(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

} // namespace

TEST_F(WatcherTest, ACaptureRefusedWhileIncompleteIsReportedAgainOnceItChanged) {
    const QByteArray png = pngBytes();
    const qsizetype half = png.size() / 2;
    struct Case {
        const char* what;
        QByteArray first;
        int secondFlags;
        QByteArray second;
    };
    const std::vector<Case> cases{
        {"created empty", "", O_TRUNC, png},
        {"half written, then the rest", png.left(half), O_APPEND, png.mid(half)},
        {"written over at the same size", QByteArray(png.size(), 'x'), 0, png},
    };
    int n = 0;
    // Refused at once, or taken and refused later (its picture, decoded afterwards, failed).
    for (const bool later : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(later ? "refused later" : "refused at once");
            reported.clear();
            const QString folder = env.makeFolder(QString("Extra%1").arg(++n));
            make(folder);
            QStringList failed;
            takes = [&failed, later](const QString& path) {
                const bool good = !QImage(path).isNull();
                if (!good && later)
                    failed << path;
                return good || later;
            };
            startAndSettle();

            const QString shot = folder + "/shot.png";
            ASSERT_TRUE(writeInOneOpen(shot, 0, c.first));
            ASSERT_TRUE(pumpUntil([&] { return !reported.isEmpty(); }));
            EXPECT_EQ(reported, QStringList{shot});
            for (const QString& path : std::exchange(failed, {}))
                watcher->refuse(path);
            // Unchanged, it is not reported again by a later scan.
            const QString other = put(folder, "other.png", false, png);
            ASSERT_TRUE(pumpUntil([&] { return reported.contains(other); }));
            EXPECT_EQ(reported, (QStringList{shot, other}));

            fileClockAfter(modified(shot));
            ASSERT_TRUE(writeInOneOpen(shot, c.secondFlags, c.second));
            ASSERT_TRUE(pumpUntil([&] { return reported.size() == 3; }));
            EXPECT_EQ(reported, (QStringList{shot, other, shot}));
            EXPECT_EQ(sizeWhenReported[shot], png.size());

            // Taken now: changing it again makes no new capture.
            fileClockAfter(modified(shot));
            ASSERT_TRUE(writeInOneOpen(shot, O_APPEND, "more"));
            const QString last = put(folder, "last.png", false, png);
            ASSERT_TRUE(pumpUntil([&] { return reported.contains(last); }));
            EXPECT_EQ(reported, (QStringList{shot, other, shot, last}));
            watcher->stop();
        }
}

TEST_F(WatcherTest, ACaptureWhoseNameIsNotUtf8IsLoggedOnce) {
    const QString folder = env.makeFolder("Extra");
    make(folder);
    startAndSettle();
    const QByteArray name = "Screenshot \xff\xfe.png";
    const int fd = ::open((fs(folder) + "/" + name).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("not valid UTF-8"); }));
    const QString later = put(folder, "later.png");
    ASSERT_TRUE(pumpUntil([&] { return reported.contains(later); }));
    EXPECT_EQ(reported, QStringList{later});
    EXPECT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors.value(0).contains(QFile::decodeName(name))) << log.errors.value(0).toStdString();
}
