#include "platform/FolderEvents.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;
using Kind = FolderEvents::Kind;

namespace {

QByteArray fs(const QString& path) {
    return QFile::encodeName(path);
}

// Pumps the event loop until `done` holds or five seconds of real time have passed.
bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void writeFile(const QByteArray& path, const QByteArray& data = "data") {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

struct Recorder {
    std::vector<FolderEvents::Event> events;
    FolderEvents::Handler handler() {
        return [this](const FolderEvents::Event& e) { events.push_back(e); };
    }
    bool has(Kind kind, const QByteArray& name) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const auto& e) { return e.kind == kind && e.name == name; });
    }
    // The kinds reported for `name`, in order.
    std::vector<Kind> kindsFor(const QByteArray& name) const {
        std::vector<Kind> kinds;
        for (const auto& e : events)
            if (e.name == name)
                kinds.push_back(e.kind);
        return kinds;
    }
};

class FolderEventsTest : public ::testing::Test {
public:
    void SetUp() override {
        folder = env.makeFolder("watched");
        elsewhere = env.makeFolder("elsewhere");
        const int fd = FolderEvents::open(folder);
        ASSERT_GE(fd, 0);
        source = std::make_unique<FolderEvents>(fd, recorder.handler());
    }
    QByteArray in(const QByteArray& name) const { return fs(folder) + "/" + name; }

    TestEnvironment env;
    QString folder, elsewhere;
    Recorder recorder;
    std::unique_ptr<FolderEvents> source;
};

} // namespace

TEST_F(FolderEventsTest, EachChangeOfAnEntryIsReportedWithItsName) {
    using History = std::pair<QByteArray, std::vector<Kind>>; // every event of one name so far, in order
    struct Case {
        const char* what;
        std::function<void(FolderEventsTest&)> act;
        std::vector<History> expected;
    };
    const std::vector<Case> cases{
        {"written in place",
         [](auto& t) { writeFile(t.in("a.png")); },
         {{"a.png", {Kind::Created, Kind::Modified, Kind::ClosedWrite}}}},
        {"renamed",
         [](auto& t) { ::rename(t.in("a.png"), t.in("b.png")); },
         {{"a.png", {Kind::Created, Kind::Modified, Kind::ClosedWrite, Kind::MovedOut}},
          {"b.png", {Kind::MovedIn}}}},
        {"moved in from elsewhere",
         [](auto& t) {
             writeFile(fs(t.elsewhere) + "/c.png");
             ::rename(fs(t.elsewhere) + "/c.png", t.in("c.png"));
         },
         {{"c.png", {Kind::MovedIn}}}},
        {"marked",
         [](auto& t) {
             ::setxattr(t.in("c.png"), "user.com.apple.metadata:kMDItemIsScreenCapture", "1", 1, 0);
         },
         {{"c.png", {Kind::MovedIn, Kind::AttributesChanged}}}},
        {"deleted", [](auto& t) { ::unlink(t.in("b.png")); }, {{"b.png", {Kind::MovedIn, Kind::Deleted}}}},
        {"hard link", [](auto& t) { ::link(t.in("c.png"), t.in("d.png")); }, {{"d.png", {Kind::Created}}}},
        {"name with a newline and bytes that are not UTF-8",
         [](auto& t) { writeFile(t.in("odd\nname \xff.png")); },
         {{"odd\nname \xff.png", {Kind::Created, Kind::Modified, Kind::ClosedWrite}}}},
        // (removed here: the temporary folder cannot delete a name that is not valid UTF-8)
        {"deleted by its bytes",
         [](auto& t) { ::unlink(t.in("odd\nname \xff.png")); },
         {{"odd\nname \xff.png", {Kind::Created, Kind::Modified, Kind::ClosedWrite, Kind::Deleted}}}},
    };
    for (const Case& c : cases) {
        c.act(*this);
        for (const History& history : c.expected) {
            // No structured binding: clang 14 cannot capture one.
            const QByteArray& name = history.first;
            EXPECT_TRUE(pumpUntil([&] { return recorder.kindsFor(name) == history.second; }))
                << c.what << ": " << name.constData() << " has " << recorder.kindsFor(name).size()
                << " events";
        }
    }

    ASSERT_EQ(::mkdir(in("sub"), 0755), 0);
    ASSERT_TRUE(pumpUntil([&] { return recorder.has(Kind::Created, "sub"); }));
    EXPECT_TRUE(recorder.events.back().isDirectory);
    EXPECT_FALSE(recorder.events.front().isDirectory);
}

TEST_F(FolderEventsTest, TheFolderGoingAwayIsReportedAndTheSourceSurvivesIt) {
    const QString moved = env.root() + "/moved";
    ASSERT_EQ(::rename(fs(folder), fs(moved)), 0);
    ASSERT_TRUE(pumpUntil([&] { return recorder.has(Kind::FolderGone, ""); }));

    // Still bound to the directory that was opened, wherever it now is.
    writeFile(fs(moved) + "/late.png");
    ASSERT_TRUE(pumpUntil([&] { return recorder.has(Kind::ClosedWrite, "late.png"); }));

    recorder.events.clear();
    ASSERT_TRUE(QDir(moved).removeRecursively());
    ASSERT_TRUE(pumpUntil([&] { return recorder.has(Kind::FolderGone, ""); }));
    EXPECT_TRUE(recorder.has(Kind::Deleted, "late.png"));
    EXPECT_FALSE(source->isCancelled());
}

TEST_F(FolderEventsTest, AFullKernelQueueIsReportedAsOverflow) {
    QFile limit("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    const int maxQueued = limit.readAll().trimmed().toInt();
    ASSERT_GT(maxQueued, 0);
    writeFile(in("a"));
    writeFile(in("b"));
    // Alternating names keep the kernel from merging the events; nothing is read until the loop runs.
    for (int i = 0; i <= maxQueued; ++i)
        ASSERT_EQ(::chmod(in(i % 2 ? "a" : "b"), 0644), 0);
    ASSERT_TRUE(pumpUntil([&] { return recorder.has(Kind::Overflow, ""); }));
}

TEST_F(FolderEventsTest, CancellingStopsEventsEvenFromInsideTheHandler) {
    int seen = 0;
    source = std::make_unique<FolderEvents>(FolderEvents::open(folder), [&](const FolderEvents::Event&) {
        ++seen;
        source->cancel();
    });
    writeFile(in("a.png"));
    writeFile(in("b.png"));
    ASSERT_TRUE(pumpUntil([&] { return seen > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, 1); // the rest of the batch is not delivered
    EXPECT_TRUE(source->isCancelled());

    // Destroying the source from its own handler is safe too.
    seen = 0;
    source = std::make_unique<FolderEvents>(FolderEvents::open(folder), [&](const FolderEvents::Event&) {
        ++seen;
        source.reset();
    });
    writeFile(in("c.png"));
    ASSERT_TRUE(pumpUntil([&] { return seen > 0; }));
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(seen, 1);
}

TEST(FolderEventsOpenTest, OnlyAnExistingDirectoryCanBeWatched) {
    TestEnvironment env;
    const QString file = env.root() + "/file.png";
    writeFile(fs(file));
    ::symlink(fs(env.root()).constData(), fs(env.root() + "/link").constData());
    const std::vector<std::pair<QString, bool>> cases{
        {env.root(), true}, {env.root() + "/link", true}, {env.root() + "/missing", false}, {file, false}};
    for (const auto& [path, watchable] : cases) {
        const int fd = FolderEvents::open(path);
        EXPECT_EQ(fd >= 0, watchable) << path.toStdString();
        FolderEvents::discard(fd);
    }
}
