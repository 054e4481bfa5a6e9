#include "search/CaptureIndexer.h"

#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QImage page(const QStringList& lines) {
    QImage image(QSize(900, 80 + 70 * int(lines.size())), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(32);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(40, 70 + i * 70, lines[i]);
    return image;
}

QStringList names(const std::vector<CaptureIndex::Match>& matches) {
    QStringList out;
    for (const CaptureIndex::Match& m : matches)
        out << QFileInfo(m.path).fileName();
    return out;
}

// Waits for the indexer to run out of work, by its own report.
bool settle(CaptureIndexer& indexer, int& idles) {
    const int before = idles;
    return spinUntil([&] { return idles > before && !indexer.isReading(); }, 60'000);
}

} // namespace

TEST(CaptureIndexer, ReadsFolderFollowsChangesAndWaitsWhileBusy) {
    TestEnvironment env;
    const QString folder = env.makeFolder("shots");
    ASSERT_TRUE(ImageFixtures::write(page({"Invoice 20931 overdue", "Contact billing"}),
                                     folder + "/invoice.png", "PNG"));
    ASSERT_TRUE(ImageFixtures::writeBytes(folder + "/broken.png", "not a picture"));

    int idles = 0;
    bool busy = true;
    CaptureIndexer indexer(CaptureIndex::standardPath(), CaptureIndexer::Priority::normal);
    indexer.onIdle = [&] { ++idles; };
    indexer.busy = [&] { return busy; };
    indexer.setFolders({{folder, true}});
    indexer.start();
    indexer.drain();
    // The scan is done, but nothing is read while busy.
    QCoreApplication::processEvents();
    EXPECT_FALSE(indexer.isReading());
    EXPECT_FALSE(indexer.engineLoaded());
    EXPECT_TRUE(indexer.find({"invoice"}, 10).empty());

    busy = false;
    ASSERT_TRUE(settle(indexer, idles));
    EXPECT_EQ(names(indexer.find({"invoice", "billing"}, 10)), QStringList({"invoice.png"}));
    EXPECT_TRUE(indexer.engineLoaded());
    {
        // A file that is no image is read once and recorded as such.
        auto index = CaptureIndex::openToRead(CaptureIndex::standardPath());
        EXPECT_EQ(index->entry(folder + "/broken.png")->state, CaptureIndex::Entry::State::unreadable);
        EXPECT_EQ(index->waitingCount(), 0);
    }

    // A new file, then a deletion, as the folder's watcher reports them.
    ASSERT_TRUE(ImageFixtures::write(page({"Meeting moved to Thursday"}), folder + "/meeting.png", "PNG"));
    indexer.folderChanged(folder);
    ASSERT_TRUE(settle(indexer, idles));
    EXPECT_EQ(names(indexer.find({"thursday"}, 10)), QStringList({"meeting.png"}));
    ASSERT_TRUE(QFile::remove(folder + "/invoice.png"));
    indexer.folderChanged(folder);
    indexer.drain();
    EXPECT_TRUE(indexer.find({"invoice"}, 10).empty());

    // Forgetting deletes the database; what is in the folders is read again into a new one.
    indexer.forget();
    indexer.drain();
    QCoreApplication::processEvents();
    EXPECT_TRUE(indexer.find({"thursday"}, 10).empty());
    ASSERT_TRUE(settle(indexer, idles));
    EXPECT_EQ(names(indexer.find({"thursday"}, 10)), QStringList({"meeting.png"}));
}

TEST(CaptureIndexer, ReadsOnALowPriorityThread) {
    TestEnvironment env;
    CaptureIndexer indexer;
    indexer.start();
    indexer.drain();
    // The thread's own nice value, from the task list of this process.
    int lowest = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QList<QByteArray> fields = ImageFixtures::readBytes("/proc/self/task/" + task + "/stat")
                                             .split(')')
                                             .last()
                                             .trimmed()
                                             .split(' ');
        // After the name: state is field 3, nice field 19.
        if (fields.size() > 16)
            lowest = std::max(lowest, fields[16].toInt());
    }
    EXPECT_EQ(lowest, 19);
}

TEST(CaptureIndexer, CarriesOnAfterARestartWithoutReadingAgain) {
    TestEnvironment env;
    const QString folder = env.makeFolder("shots");
    ASSERT_TRUE(ImageFixtures::write(page({"Alpha release notes"}), folder + "/a.png", "PNG"));
    int idles = 0;
    {
        CaptureIndexer indexer(CaptureIndex::standardPath(), CaptureIndexer::Priority::normal);
        indexer.onIdle = [&] { ++idles; };
        indexer.setFolders({{folder, true}});
        indexer.start();
        ASSERT_TRUE(settle(indexer, idles));
    }
    ASSERT_TRUE(ImageFixtures::write(page({"Beta release notes"}), folder + "/b.png", "PNG"));
    auto index = CaptureIndex::open(CaptureIndex::standardPath());
    const std::int64_t readAt = [&] {
        auto e = index->entry(folder + "/a.png");
        return e ? e->capturedMs : -1;
    }();
    ASSERT_GE(readAt, 0);
    index.reset();

    CaptureIndexer indexer(CaptureIndex::standardPath(), CaptureIndexer::Priority::normal);
    indexer.onIdle = [&] { ++idles; };
    indexer.setFolders({{folder, true}});
    indexer.start();
    ASSERT_TRUE(settle(indexer, idles));
    EXPECT_EQ(names(indexer.find({"release"}, 10)).size(), 2);
    index = CaptureIndex::open(CaptureIndex::standardPath());
    EXPECT_EQ(index->entry(folder + "/a.png")->state, CaptureIndex::Entry::State::read);
    EXPECT_EQ(index->waitingCount(), 0);
}

// On virtual time: the engine stays loaded while there may be more to read, and goes 30 s after the last.
TEST(CaptureIndexer, FreesItsEngineAfterThirtySecondsIdle) {
    TestEnvironment env;
    ManualClock clock;
    const QString folder = env.makeFolder("shots");
    ASSERT_TRUE(ImageFixtures::write(page({"Release the engine"}), folder + "/a.png", "PNG"));
    int idles = 0;
    CaptureIndexer indexer(CaptureIndex::standardPath(), CaptureIndexer::Priority::normal);
    indexer.onIdle = [&] { ++idles; };
    indexer.setFolders({{folder, true}});
    indexer.start();
    // Each round: the indexer's thread finishes what it was given, its answer runs on the main queue.
    for (int round = 0; round < 20 && idles == 0; ++round) {
        indexer.drain();
        clock.runPending();
    }
    ASSERT_EQ(idles, 1);
    EXPECT_TRUE(indexer.engineLoaded());
    clock.advance(CaptureIndexer::releaseAfter - 1);
    indexer.drain();
    clock.runPending();
    EXPECT_TRUE(indexer.engineLoaded());
    clock.advance(1);
    indexer.drain();
    clock.runPending();
    EXPECT_FALSE(indexer.engineLoaded());
    // New work loads it again.
    ASSERT_TRUE(ImageFixtures::write(page({"Second capture"}), folder + "/b.png", "PNG"));
    indexer.folderChanged(folder);
    for (int round = 0; round < 20 && idles == 1; ++round) {
        indexer.drain();
        clock.runPending();
    }
    EXPECT_EQ(idles, 2);
    EXPECT_TRUE(indexer.engineLoaded());
    EXPECT_EQ(names(indexer.find({"second"}, 10)), QStringList({"b.png"}));
}
