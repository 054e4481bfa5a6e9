#include "export/SaveDirectoryMemory.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class SaveDirectoryMemoryTest : public ::testing::Test {
protected:
    TestEnvironment env;
    QString pictures = env.makeFolder("home/Pictures");
    SaveDirectoryMemory memory{&Defaults::standard, {pictures, env.home()}};

    std::optional<QString> opensIn() const { return SaveDirectoryMemory::resolve(memory.candidates()); }
};

TEST_F(SaveDirectoryMemoryTest, FirstSaveOpensInPicturesThenInTheFolderLastSavedTo) {
    EXPECT_EQ(memory.candidates(), (QStringList{pictures, env.home()}));
    EXPECT_EQ(opensIn(), pictures);

    const QString elsewhere = env.makeFolder("home/Work");
    memory.remember(elsewhere + "/copy.png");
    EXPECT_EQ(Defaults::standard().string("lastSuccessfulSaveDirectory"), elsewhere);
    EXPECT_EQ(memory.candidates().first(), elsewhere);
    EXPECT_EQ(opensIn(), elsewhere);
}

TEST_F(SaveDirectoryMemoryTest, RemembersTheFolderWithSymbolicLinksResolved) {
    const QString real = env.makeFolder("home/Real");
    ASSERT_TRUE(QFile::link(real, env.home() + "/Linked"));
    memory.remember(env.home() + "/Linked/./copy.png");
    EXPECT_EQ(Defaults::standard().string("lastSuccessfulSaveDirectory"), QDir(real).canonicalPath());
}

TEST_F(SaveDirectoryMemoryTest, FallsBackWhenTheRememberedFolderIsGoneOrUnusable) {
    const QString work = env.makeFolder("home/Work");
    memory.remember(work + "/copy.png");
    ASSERT_TRUE(QDir(work).removeRecursively());
    EXPECT_EQ(opensIn(), pictures);

    // Something that is not a folder at either place: the home folder is left.
    ASSERT_TRUE(QDir(pictures).removeRecursively());
    QFile file(pictures);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(opensIn(), env.home());

    EXPECT_EQ(SaveDirectoryMemory::resolve({env.root() + "/missing", pictures}), std::nullopt);
}

TEST_F(SaveDirectoryMemoryTest, IgnoresARememberedPathThatIsNotAbsolute) {
    Defaults::standard().set("lastSuccessfulSaveDirectory", "Work");
    EXPECT_EQ(memory.candidates(), (QStringList{pictures, env.home()}));
    Defaults::standard().set("lastSuccessfulSaveDirectory", 7);
    EXPECT_EQ(memory.candidates(), (QStringList{pictures, env.home()}));
}

TEST_F(SaveDirectoryMemoryTest, StandardFallbacksAreTheXdgPicturesFolderThenHome) {
    const QString bilder = env.makeFolder("home/Bilder");
    QFile dirs(env.root() + "/config/user-dirs.dirs");
    ASSERT_TRUE(QDir().mkpath(env.root() + "/config"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    dirs.close();
    EXPECT_EQ(SaveDirectoryMemory::standard().fallbackFolders, (QStringList{bilder, env.home()}));
}

} // namespace
