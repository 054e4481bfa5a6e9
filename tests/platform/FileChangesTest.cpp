#include "platform/FileChanges.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <functional>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class FileChangesTest : public ::testing::Test {
public:
    // Delivers folder events and lets the settling delay run out until `done` holds or five real seconds
    // pass.
    bool pumpUntil(const std::function<bool()>& done) {
        return spinUntil(
            [&] {
                clock.advance(FileChanges::settle);
                return done();
            },
            5000);
    }
    // Gives stray events a fair chance to arrive, then tells whether any change was reported.
    bool quiet() {
        const int before = changes;
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            clock.advance(FileChanges::settle);
        }
        return changes == before;
    }
    bool changed() {
        const int before = changes;
        return pumpUntil([&] { return changes > before; });
    }
    static void save(const QString& path, const QByteArray& data) {
        QSaveFile file(path); // a temporary file renamed into place, as settings are saved
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        ASSERT_TRUE(file.commit());
    }

    TestEnvironment env;
    ManualClock clock;
    int changes = 0;
};

} // namespace

TEST_F(FileChangesTest, ReportsWritesReplacementsAndRemovalsOfTheFilesOnly) {
    const QString config = env.makeFolder("config");
    const QString rc = config + "/spectaclerc";
    FileChanges watch({rc}, [this] { ++changes; });

    save(rc, "[Save]\n");
    ASSERT_TRUE(changed());
    {
        QFile file(rc); // written in place
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("defaultSaveLocation=file:///x\n");
    }
    ASSERT_TRUE(changed());
    save(config + "/otherrc", "x");
    EXPECT_TRUE(quiet());
    ASSERT_TRUE(QFile::remove(rc));
    ASSERT_TRUE(changed());
}

TEST_F(FileChangesTest, AFolderOnTheWayMadeLaterIsFollowed) {
    const QString config = env.makeFolder("config");
    const QString ini = config + "/flameshot/flameshot.ini";
    FileChanges watch({ini, config + "/ksnip/ksnip.conf"}, [this] { ++changes; });

    ASSERT_TRUE(QDir().mkpath(config + "/flameshot"));
    ASSERT_TRUE(changed()); // the folder itself may bring a file along
    save(ini, "[General]\nsavePath=/x\n");
    ASSERT_TRUE(changed());
    // A burst of writes is one change.
    const int before = changes;
    for (int i = 0; i < 5; ++i)
        save(ini, "[General]\nsavePath=/y\n");
    ASSERT_TRUE(changed());
    EXPECT_TRUE(quiet());
    EXPECT_LE(changes - before, 2);
}
