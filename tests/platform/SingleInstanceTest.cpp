#include "platform/SingleInstance.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

TEST(SingleInstanceTest, TheLockIsHeldByOneClaimAtATime) {
    TestEnvironment env;
    const QString path = env.root() + "/runtime/pegwillow.lock";
    std::unique_ptr<SingleInstance> first = SingleInstance::claimLock(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->onBus());
    // flock locks belong to the open file, so a second open in the same process is refused like another
    // process.
    EXPECT_FALSE(SingleInstance::claimLock(path));
    first.reset();
    EXPECT_TRUE(SingleInstance::claimLock(path));
    EXPECT_EQ(QFileInfo(env.root() + "/runtime").permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              0);
}

TEST(SingleInstanceTest, AKilledInstanceLeavesNoClaimBehind) {
    TestEnvironment env;
    const QString path = env.root() + "/runtime/pegwillow.lock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies holding the lock, without any destructor running.
        const bool claimed = SingleInstance::claimLock(path) != nullptr;
        ::_exit(claimed ? 9 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the child could not claim the lock";
    EXPECT_TRUE(QFileInfo::exists(path)); // the file stays, the lock does not
    EXPECT_TRUE(SingleInstance::claimLock(path));
}

TEST(SingleInstanceTest, EachWorldHasItsOwnLock) {
    struct Row {
        bool runtimeSet;
        bool runtimeExists;
        const char* expected; // relative to the world's root
    };
    const Row rows[] = {
        {true, true, "/runtime/pegwillow.lock"},
        // Without a runtime folder, the settings folder: never a path shared between users or worlds.
        {false, false, "/config/Pegwillow/instance.lock"},
        {true, false, "/config/Pegwillow/instance.lock"},
    };
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    for (const Row& r : rows) {
        TestEnvironment env;
        if (r.runtimeExists)
            QDir().mkpath(env.root() + "/runtime");
        if (r.runtimeSet)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(env.root() + "/runtime"));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstance::lockPath(), env.root() + r.expected);
        // Two worlds at once: a claim in one does not stop a claim in the other.
        TestEnvironment other;
        if (!r.runtimeSet || !r.runtimeExists) {
            std::unique_ptr<SingleInstance> mine = SingleInstance::claimLock(env.root() + r.expected);
            ASSERT_TRUE(mine);
            EXPECT_TRUE(SingleInstance::claimLock(SingleInstance::lockPath()));
        }
    }
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace
