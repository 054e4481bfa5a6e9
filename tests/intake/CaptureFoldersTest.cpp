#include "intake/CaptureFolders.h"
#include "platform/Defaults.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

namespace pegwillow {
void PrintTo(const CaptureFolder& f, std::ostream* os) {
    *os << f.path.toStdString() << (f.anyImage ? " any image" : " marked only")
        << (f.acceptsRecordings ? " +recordings" : "") << " [" << f.sources.join(", ").toStdString() << "]";
}
} // namespace pegwillow

using namespace pegwillow;
using namespace pegwillow::testing;
using ImageFixtures::readBytes;
using ImageFixtures::writeBytes;

namespace {

QString config(const TestEnvironment& env) {
    return env.root() + "/config";
}

} // namespace

TEST(CaptureFoldersTest, WithoutToolsTheConventionalFoldersAndTheDesktop) {
    TestEnvironment env;
    // Without user-dirs.dirs GNOME (GLib) has no pictures or videos folder and takes home.
    const std::vector<CaptureFolder> expected{
        {env.home() + "/Screenshots", true, false, {"GNOME Shell"}},
        {env.home() + "/Screencasts", true, true, {"GNOME Shell"}},
        {env.desktop(), false, false, {"Desktop"}},
    };
    EXPECT_EQ(CaptureFolders::current(), expected);
    // Not made yet: the Desktop stands for all until the first capture makes it.
    EXPECT_EQ(CaptureFolders::primary(), env.desktop());
    QDir().mkpath(env.home() + "/Screenshots");
    EXPECT_EQ(CaptureFolders::primary(), env.home() + "/Screenshots");
}

TEST(CaptureFoldersTest, UserFoldersAreTheOnesUserDirsNamesInTheUsersLanguage) {
    TestEnvironment env;
    writeBytes(config(env) + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                "XDG_VIDEOS_DIR=\"$HOME/Videos/Filme\"\n");
    const std::vector<CaptureFolder> folders = CaptureFolders::current();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].path, env.home() + "/Bilder/Screenshots");
    EXPECT_EQ(folders[1].path, env.home() + "/Videos/Filme/Screencasts");
    EXPECT_EQ(folders[2], (CaptureFolder{env.home() + "/Schreibtisch", false, false, {"Desktop"}}));
}

TEST(CaptureFoldersTest, EachInstalledToolAddsWhereItSavesAndSharedFoldersCountOnlyMarkedImages) {
    TestEnvironment env;
    const QString shots = env.makeFolder("home/My Shots");
    writeBytes(config(env) + "/spectaclerc",
               "[General]\nlaunchAction=TakeFullscreenScreenshot\n\n[Save]\ndefaultSaveLocation=file://" +
                   QFile::encodeName(shots) + "/\n");
    writeBytes(config(env) + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    env.installTools({"spectacle", "flameshot", "ksnip", "scrot"});
    const QString pictures = env.home() + "/Pictures";
    // Outside GNOME (no XDG_CURRENT_DESKTOP here) its fixed folders come after the first real tool.
    const std::vector<CaptureFolder> expected{
        {shots, true, false, {"Spectacle"}},
        {pictures + "/Screenshots", true, false, {"GNOME Shell"}},
        {env.home() + "/Screencasts", true, true, {"GNOME Shell"}},
        {pictures, false, false, {"Flameshot"}},
        {env.home(), false, false, {"ksnip", "scrot"}},
        {env.desktop(), false, false, {"Desktop"}},
    };
    EXPECT_EQ(CaptureFolders::current(), expected);
    // A tool's own folder stands for all before a shared one.
    EXPECT_EQ(CaptureFolders::primary(), shots);
    EXPECT_TRUE(CaptureFolders::isInCaptureOnlyFolder(shots + "/Screenshot_20261218_185437.png"));
    EXPECT_FALSE(CaptureFolders::isInCaptureOnlyFolder(pictures + "/IMG_1.jpg"));
}

TEST(CaptureFoldersTest, TheUsersLocationWinsAndTheInboxTakesRecordings) {
    TestEnvironment env;
    const QString shots = env.makeFolder("home/Shots");
    PreferencesDomain("com.apple.screencapture").set("location", "~/Shots");
    std::vector<CaptureFolder> folders = CaptureFolders::current();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), (CaptureFolder{shots, true, false, {"location"}}));
    EXPECT_EQ(CaptureFolders::primary(), shots);

    QDir().mkpath(env.inbox());
    PreferencesDomain("com.apple.screencapture").set("location", env.inbox());
    PreferencesDomain("com.apple.screencapture").set("location-screenrecording", env.inbox());
    folders = CaptureFolders::current();
    EXPECT_EQ(folders.front(), (CaptureFolder{env.inbox(), true, true, {"location"}}));
    EXPECT_EQ(CaptureFolders::primary(), env.inbox());
}
