#include "platform/Paths.h"
#include "platform/screenshots/Flameshot.h"
#include "platform/screenshots/GnomeScreenshot.h"
#include "platform/screenshots/GnomeShell.h"
#include "platform/screenshots/KdeScreenshooter.h"
#include "platform/screenshots/Ksnip.h"
#include "platform/screenshots/XfceScreenshooter.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pegwillow;
using namespace pegwillow::testing;
using ImageFixtures::readBytes;
using ImageFixtures::writeBytes;

namespace {

using Make = std::function<std::unique_ptr<SettingsFileTool>()>;
template <typename T> Make make() {
    return [] { return std::make_unique<T>(); };
}

} // namespace

TEST(ScreenshotToolsTest, EachToolReadsItsFolderFromItsOwnFileAsTheToolWritesIt) {
    TestEnvironment env;
    LogCapture log;
    const QString pictures = env.home() + "/Pictures";
    const QByteArray u = "/x/inbox \xc3\xbc"; // a space and a letter outside ASCII
    struct Case {
        const char* what;
        Make tool;
        QByteArray file; // "-" for no file at all
        QString expected;
    };
    const std::vector<Case> cases{
        {"Spectacle, never run", make<KdeScreenshooter>(), "-", pictures},
        {"Spectacle, only its last save", make<KdeScreenshooter>(),
         "[Save]\nlastSaveLocation=file:///x/Screenshot_20261218_201738.png\n", pictures},
        {"Spectacle, a readable URI", make<KdeScreenshooter>(),
         "[General]\nclipboardGroup=PostScreenshotCopyImage\n\n[Save]\ndefaultSaveLocation=file://" + u +
             "/\n",
         QString::fromUtf8(u)},
        {"Spectacle, an encoded URI", make<KdeScreenshooter>(),
         "[Save]\ndefaultSaveLocation=file:///x/inbox%20%C3%BC\n", QString::fromUtf8(u)},
        {"Spectacle, a plain path", make<KdeScreenshooter>(), "[Save]\ndefaultSaveLocation=" + u + "\n",
         QString::fromUtf8(u)},
        {"Spectacle, the key in another group", make<KdeScreenshooter>(),
         "[GuiConfig]\ndefaultSaveLocation=file:///y\n", pictures},
        {"Spectacle, empty", make<KdeScreenshooter>(), "[Save]\ndefaultSaveLocation=\n", pictures},
        {"Spectacle, not a local folder", make<KdeScreenshooter>(),
         "[Save]\ndefaultSaveLocation=smb://nas/shots\n", pictures},
        {"Flameshot, an empty file (its first run)", make<Flameshot>(), "", pictures},
        {"Flameshot, as Qt 5 escapes it", make<Flameshot>(), "[General]\nsavePath=/x/inbox \\xfc\n",
         QString::fromUtf8(u)},
        {"Flameshot, keys before any group", make<Flameshot>(), "savePath=/x/top\n", "/x/top"},
        {"Xfce, as it writes it", make<XfceScreenshooter>(),
         "app=none\nlast_user=\nscreenshot_dir=file:" + u + "\nenable_imgur_upload=true\n",
         QString::fromUtf8(u)},
        {"Xfce, an encoded URI", make<XfceScreenshooter>(), "screenshot_dir=file:///x/inbox%20%C3%BC\n",
         QString::fromUtf8(u)},
        {"Xfce, never run: GLib's home", make<XfceScreenshooter>(), "-", env.home()},
        {"ksnip", make<Ksnip>(), "[Application]\nSaveDirectory=/x/k\n", "/x/k"},
        {"ksnip, never set: home", make<Ksnip>(), "[Application]\nSaveFilename=ksnip_$Y$M$D-$T\n",
         env.home()},
        {"ksnip, a binary file", make<Ksnip>(), QByteArray("\x00\x01\x02[Application]\n", 17), env.home()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tool = c.tool();
        QFile::remove(tool->path());
        if (c.file != "-")
            writeBytes(tool->path(), c.file);
        EXPECT_EQ(tool->screenshotFolder(), c.expected);
        if (c.file != "-") {
            EXPECT_EQ(readBytes(tool->path()), c.file) << "reading never changes the file";
        }
    }
    EXPECT_TRUE(log.contains(Ksnip().path())); // the binary file is said, once
}

TEST(ScreenshotToolsTest, PointingAToolAtAFolderAndBackChangesOnlyItsKeys) {
    TestEnvironment env;
    const QString target = QString::fromUtf8("/x/inbox \xc3\xbc");
    struct Case {
        const char* what;
        Make tool;
        QByteArray original;
        QByteArray pointed; // the file while it saves into `target`
    };
    const std::vector<Case> cases{
        {"Spectacle", make<KdeScreenshooter>(),
         "# by hand\n[General]\nonLaunchAction=DoNotTakeScreenshot\n\n[Save]\n"
         "defaultSaveLocation=file:///home/me/Pictures/\nlastSaveLocation=file:///a.png\n",
         "# by hand\n[General]\nonLaunchAction=DoNotTakeScreenshot\n\n[Save]\n"
         "defaultSaveLocation=file:///x/inbox \xc3\xbc\nlastSaveLocation=file:///a.png\n"},
        {"Xfce", make<XfceScreenshooter>(), "app=none\nscreenshot_dir=file:/home/me/Bilder\naction=1\n",
         "app=none\nscreenshot_dir=file:///x/inbox%20%C3%BC\naction=1\n"},
        {"ksnip", make<Ksnip>(), "[Application]\nSaveDirectory=/home/me\nSaveFormat=png\n",
         "[Application]\nSaveDirectory=/x/inbox \\xfc\nSaveFormat=png\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tool = c.tool();
        writeBytes(tool->path(), c.original);
        const std::optional<QJsonObject> before = tool->saveSettings();
        ASSERT_TRUE(before);
        ASSERT_TRUE(tool->writeSaveSettings(tool->saveSettingsFor(target)));
        EXPECT_EQ(readBytes(tool->path()), c.pointed);
        EXPECT_EQ(tool->screenshotFolder(), target);
        ASSERT_TRUE(tool->writeSaveSettings(*before));
        EXPECT_EQ(readBytes(tool->path()), c.original);
    }

    // Flameshot gets its folder and saves there without asking; both keys go away again when they were
    // absent.
    Flameshot flameshot;
    writeBytes(flameshot.path(), "[General]\ncontrastOpacity=188\n");
    const std::optional<QJsonObject> before = flameshot.saveSettings();
    ASSERT_EQ(before, QJsonObject());
    ASSERT_TRUE(flameshot.writeSaveSettings(flameshot.saveSettingsFor(target)));
    const QByteArray pointed = readBytes(flameshot.path());
    EXPECT_TRUE(pointed.contains("\nsavePath=/x/inbox \\xfc\n")) << pointed.toStdString();
    EXPECT_TRUE(pointed.contains("\nsavePathFixed=true\n")) << pointed.toStdString();
    EXPECT_EQ(flameshot.screenshotFolder(), target);
    ASSERT_TRUE(flameshot.writeSaveSettings(*before));
    EXPECT_EQ(readBytes(flameshot.path()), "[General]\ncontrastOpacity=188\n");
}

TEST(ScreenshotToolsTest, NoFileIsMadeAndNoLinkIsFollowedForAToolLeftAlone) {
    TestEnvironment env;
    LogCapture log;
    KdeScreenshooter spectacle;
    EXPECT_EQ(spectacle.saveSettings(), std::nullopt); // never run: no file
    EXPECT_FALSE(QFile::exists(spectacle.path()));

    const QString real = env.root() + "/shared-rc";
    writeBytes(real, "[Save]\ndefaultSaveLocation=file:///home/me/Shots\n");
    QDir().mkpath(QFileInfo(spectacle.path()).path());
    ASSERT_TRUE(QFile::link(real, spectacle.path()));
    EXPECT_EQ(spectacle.saveSettings(), std::nullopt);
    EXPECT_FALSE(spectacle.writeSaveSettings(spectacle.saveSettingsFor("/x")));
    EXPECT_EQ(readBytes(real), "[Save]\ndefaultSaveLocation=file:///home/me/Shots\n");
    EXPECT_TRUE(log.contains(spectacle.path()));
}

TEST(ScreenshotToolsTest, GnomeShellNamesItsFoldersInsideTheUsersFolders) {
    TestEnvironment env;
    writeBytes(env.root() + "/config/user-dirs.dirs",
               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"/srv/Filme\"\n");
    GnomeShell shell;
    EXPECT_EQ(shell.screenshotFolder(), env.home() + "/Bilder/Screenshots");
    EXPECT_EQ(shell.recordingFolder(), "/srv/Filme/Screencasts");
    EXPECT_EQ(shell.saveSettings(), std::nullopt); // it has no setting to change
}

// GSettings reads its schema sources and backend once per process: this is the only test that uses them.
TEST(ScreenshotToolsTest, GnomeScreenshotKeepsItsFolderInGSettings) {
    TestEnvironment env;
    const QString schemas = env.makeFolder("schemas");
    writeBytes(schemas + "/org.gnome.gnome-screenshot.gschema.xml",
               R"(<schemalist><schema id="org.gnome.gnome-screenshot" path="/org/gnome/gnome-screenshot/">
                 <key name="auto-save-directory" type="s"><default>''</default></key>
                 <key name="last-save-directory" type="s"><default>''</default></key>
                 </schema></schemalist>)");
    QProcess compile;
    compile.start("glib-compile-schemas", {schemas});
    ASSERT_TRUE(compile.waitForFinished())
        << "needs glib-compile-schemas: install the Debian package libglib2.0-bin";
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    qputenv("GSETTINGS_SCHEMA_DIR", schemas.toLocal8Bit());
    qputenv("XDG_DATA_DIRS", env.makeFolder("no-data").toLocal8Bit()); // the machine's own schemas stay out
    qputenv("GSETTINGS_BACKEND", "keyfile");                           // a real store, in XDG_CONFIG_HOME

    GnomeScreenshot tool;
    EXPECT_EQ(tool.screenshotFolder(), env.home()); // no pictures folder in GLib's sense
    EXPECT_EQ(tool.saveSettings(), QJsonObject());  // at its default: nothing of the user's to keep
    const QString target = QString::fromUtf8("/x/inbox \xc3\xbc");
    ASSERT_TRUE(tool.writeSaveSettings(tool.saveSettingsFor(target)));
    EXPECT_EQ(tool.screenshotFolder(), target);
    EXPECT_EQ(tool.saveSettings(), (QJsonObject{{"auto-save-directory", "file:///x/inbox%20%C3%BC"}}));
    const QByteArray keyfile = readBytes(env.root() + "/config/glib-2.0/settings/keyfile");
    EXPECT_TRUE(keyfile.contains("auto-save-directory='file:///x/inbox%20%C3%BC'")) << keyfile.toStdString();

    // A plain path is taken too; back to the default removes the user's value.
    ASSERT_TRUE(tool.writeSaveSettings({{"auto-save-directory", "/x/plain"}}));
    EXPECT_EQ(tool.screenshotFolder(), "/x/plain");
    ASSERT_TRUE(tool.writeSaveSettings({}));
    EXPECT_EQ(tool.saveSettings(), QJsonObject());
    EXPECT_EQ(tool.screenshotFolder(), env.home());
}
