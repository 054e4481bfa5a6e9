#include "intake/Inbox.h"
#include "intake/ScreenshotWatcher.h"
#include "platform/Defaults.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TinyDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <vector>

// Readable failures: the JSON instead of the object's bytes.
void PrintTo(const QJsonObject& object, std::ostream* os) {
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

using namespace pegwillow;
using namespace pegwillow::testing;
using ImageFixtures::readBytes;
using ImageFixtures::writeBytes;

namespace {

QString domainPath() {
    return PreferencesDomain::pathFor(Inbox::domain);
}

void writeDomain(const QJsonObject& object) {
    writeBytes(domainPath(), QJsonDocument(object).toJson());
}

// What is on disk, not what a cached store holds.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject readDomain() {
    return readJson(domainPath());
}

std::optional<QJsonObject> savedSettings() {
    const QJsonObject defaults = readJson(Defaults::standardPath());
    if (!defaults.contains(Inbox::savedSettingsKey))
        return std::nullopt;
    return defaults.value(Inbox::savedSettingsKey).toObject();
}

QString str(const QJsonValue& v) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

// The seven keys as inbox mode writes them, over `others`.
QJsonObject inboxValues(const QString& inbox, QJsonObject others = {}) {
    for (const QString& key : {Inbox::locationKey, Inbox::screenshotLocationKey, Inbox::recordingLocationKey})
        others.insert(key, inbox);
    for (const QString& key : {Inbox::targetKey, Inbox::screenshotTargetKey, Inbox::recordingTargetKey})
        others.insert(key, "file");
    others.insert(Inbox::thumbnailKey, false);
    return others;
}

const QJsonObject markers{{"recordingSaved", true}, {"targetSaved", true}};

QJsonObject withMarkers(QJsonObject entries) {
    for (auto it = markers.begin(); it != markers.end(); ++it)
        entries.insert(it.key(), it.value());
    return entries;
}

// The paths of the copies kept beside `path` of what was there when it could not be read.
QStringList keptBeside(const QString& path) {
    const QFileInfo info(path);
    QStringList kept;
    for (const QString& name : QDir(info.path()).entryList({info.fileName() + ".unreadable-*"}, QDir::Files))
        kept << info.path() + "/" + name;
    return kept;
}

TEST(InboxTest, ApplyTakesOverAndRestorePutsBackWhatWasThere) {
    struct Case {
        const char* name;
        QByteArray domainFile; // empty: no file at all
        QJsonObject saved;     // the dictionary apply must remember
        QJsonObject restored;  // the domain after restore
    };
    const QJsonObject full{{"location", "/Users/me/Shots"},
                           {"location-screenshot", "/Users/me/Shots/Still"},
                           {"show-thumbnail", true},
                           {"location-screenrecording", "/Users/me/Movies"},
                           {"target", "clipboard"},
                           {"target-screenshot", "preview"},
                           {"target-screenrecording", "mail"},
                           {"style", "selection"}};
    const QJsonObject wrongTypes{{"location", 5},
                                 {"location-screenshot", true},
                                 {"show-thumbnail", "no"},
                                 {"location-screenrecording", QJsonArray{"a"}},
                                 {"target", 1},
                                 {"target-screenshot", QJsonObject{}},
                                 {"target-screenrecording", false}};
    const std::vector<Case> cases{
        {"nothing set", "", markers, {}},
        {"an empty domain", "{}", markers, {}},
        {"a corrupt domain file", "{ not json", markers, {}},
        {"a domain file with comments", "// mine\n{\"location\": \"/Users/me/Shots\"}", markers, {}},
        {"every key set, and a key of its own", QJsonDocument(full).toJson(),
         withMarkers({{"location", "/Users/me/Shots"},
                      {"locationScreenshot", "/Users/me/Shots/Still"},
                      {"thumbnail", true},
                      {"locationRecording", "/Users/me/Movies"},
                      {"target", "clipboard"},
                      {"targetScreenshot", "preview"},
                      {"targetRecording", "mail"}}),
         full},
        {"a location under ~, kept as written",
         QJsonDocument(QJsonObject{{"location", "~/Pictures/Shots"}}).toJson(),
         withMarkers({{"location", "~/Pictures/Shots"}}), QJsonObject{{"location", "~/Pictures/Shots"}}},
        {"values of the wrong type", QJsonDocument(wrongTypes).toJson(), markers, {}},
        {"a thumbnail setting stored as 1", QJsonDocument(QJsonObject{{"show-thumbnail", 1}}).toJson(),
         withMarkers({{"thumbnail", true}}), QJsonObject{{"show-thumbnail", true}}},
        {"a thumbnail setting stored as 0", QJsonDocument(QJsonObject{{"show-thumbnail", 0}}).toJson(),
         withMarkers({{"thumbnail", false}}), QJsonObject{{"show-thumbnail", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        LogCapture log; // the corrupt file is reported by the store
        if (!c.domainFile.isEmpty())
            writeBytes(domainPath(), c.domainFile);
        ASSERT_FALSE(Inbox::isApplied());

        Inbox::apply();
        EXPECT_TRUE(Inbox::isApplied());
        QJsonObject untouched = c.restored; // keys inbox mode does not own stay as they were
        for (const QString& key : inboxValues("").keys())
            untouched.remove(key);
        EXPECT_EQ(readDomain(), inboxValues(env.inbox(), untouched));
        EXPECT_EQ(savedSettings(), c.saved);
        // A file that could not be read is not overwritten before its bytes are kept beside it.
        const bool unreadable = !c.domainFile.isEmpty() && !QJsonDocument::fromJson(c.domainFile).isObject();
        const QStringList kept = keptBeside(domainPath());
        ASSERT_EQ(kept.size(), unreadable ? 1 : 0);
        if (unreadable) {
            EXPECT_EQ(readBytes(kept[0]), c.domainFile);
        }
        // The system tool (and the watcher, which follows it) can save there at once.
        EXPECT_TRUE(QFileInfo(env.inbox()).isDir());
        EXPECT_EQ(QFileInfo(env.inbox()).permissions() & 0x0777,
                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        EXPECT_EQ(ScreenshotWatcher::screenshotFolder(), env.inbox());

        Inbox::restore();
        EXPECT_FALSE(Inbox::isApplied());
        const QJsonObject restored = readDomain();
        EXPECT_EQ(restored, c.restored);
        for (auto it = restored.begin(); it != restored.end(); ++it)
            EXPECT_EQ(str(it.value()), str(c.restored.value(it.key())))
                << it.key().toStdString(); // types too
        EXPECT_EQ(savedSettings(), std::nullopt);
    }
}

TEST(InboxTest, ApplyingAgainWhileAppliedKeepsTheFirstSavedSettings) {
    TestEnvironment env;
    const QJsonObject user{
        {"location", "~/Pictures/Shots"}, {"show-thumbnail", true}, {"target", "clipboard"}};
    writeDomain(user);
    Inbox::apply();
    const std::optional<QJsonObject> first = savedSettings();
    ASSERT_TRUE(first);

    // The program died in inbox mode; the next launch applies again.
    Inbox::apply();
    EXPECT_EQ(savedSettings(), first);
    EXPECT_EQ(readDomain(), inboxValues(env.inbox()));

    Inbox::restore();
    EXPECT_EQ(readDomain(), user);
}

TEST(InboxTest, SavedSettingsWithoutRecordingOrTargetsGainThemOnce) {
    TestEnvironment env;
    QJsonObject system{{"location", env.inbox()},
                       {"location-screenrecording", "/Users/me/Movies"},
                       {"target", "clipboard"},
                       {"target-screenrecording", 7}};
    writeDomain(system);
    Defaults::standard().set(Inbox::savedSettingsKey, QJsonObject{{"location", "/old"}, {"thumbnail", true}});

    Inbox::apply();
    const QJsonObject gained = withMarkers({{"location", "/old"},
                                            {"thumbnail", true},
                                            {"locationRecording", "/Users/me/Movies"},
                                            {"target", "clipboard"}});
    EXPECT_EQ(savedSettings(), gained);

    // Captured at most once: the inbox values now in the system do not replace them.
    Inbox::apply();
    EXPECT_EQ(savedSettings(), gained);
}

TEST(InboxTest, RestoreLeavesASystemPointedElsewhereAlone) {
    TestEnvironment env;
    writeDomain({{"location", "/Users/me/Shots"}});
    Inbox::apply();
    const std::optional<QJsonObject> saved = savedSettings();

    // The user picked another folder in the screenshot tool meanwhile.
    QJsonObject changed = readDomain();
    changed.insert("location", "/Users/me/Elsewhere");
    writeDomain(changed);
    Inbox::restore();
    EXPECT_EQ(readDomain(), changed);
    EXPECT_EQ(savedSettings(), saved);

    // The next apply remembers what is there now.
    Inbox::apply();
    ASSERT_TRUE(savedSettings());
    EXPECT_EQ(savedSettings()->value("location"), QJsonValue("/Users/me/Elsewhere"));
}

TEST(InboxTest, RestoreWritesSavedEntriesBackAsTheyAre) {
    struct Case {
        const char* name;
        std::optional<QJsonValue> saved; // the stored "inboxSavedSettings"; absent: none stored
        QJsonObject restored;
    };
    const QJsonObject odd{{"location", 42},
                          {"thumbnail", "yes"},
                          {"target", QJsonArray{"a"}},
                          {"targetScreenshot", 0},
                          {"locationRecording", QJsonValue::Null},
                          {"recordingSaved", true},
                          {"targetSaved", true}};
    const std::vector<Case> cases{
        {"no saved settings", std::nullopt, {{"style", "window"}}},
        {"saved settings that are no dictionary", QJsonValue("junk"), {{"style", "window"}}},
        {"entries of unexpected types",
         odd,
         {{"style", "window"},
          {"location", 42},
          {"show-thumbnail", "yes"},
          {"target", QJsonArray{"a"}},
          {"target-screenshot", 0},
          {"location-screenrecording", QJsonValue::Null}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        writeDomain(inboxValues(env.inbox(), {{"style", "window"}}));
        if (c.saved)
            Defaults::standard().set(Inbox::savedSettingsKey, *c.saved);

        Inbox::restore();
        EXPECT_EQ(readDomain(), c.restored);
        for (auto it = c.restored.begin(); it != c.restored.end(); ++it)
            EXPECT_EQ(str(readDomain().value(it.key())), str(it.value()))
                << it.key().toStdString(); // types too
        EXPECT_EQ(savedSettings(), std::nullopt);
        EXPECT_FALSE(Inbox::isApplied());
    }
}

// A tiny tmpfs holds the settings: a real full disk.
TEST(InboxTest, OnAFullDiskNothingIsTakenOverAndNothingIsForgotten) {
    TestEnvironment env;
    const TinyDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "tmpfs could not be mounted";
    ASSERT_TRUE(QFile::link(disk.path(), env.root() + "/config"));
    const QJsonObject user{{"location", "/Users/me/Shots"}, {"show-thumbnail", true}};
    writeDomain(user);
    LogCapture log;

    // Taking over with nowhere to store what was there changes nothing.
    QString filler = TinyDisk::fill(disk.path());
    Inbox::apply();
    EXPECT_FALSE(Inbox::isApplied());
    EXPECT_EQ(readDomain(), user);
    EXPECT_FALSE(log.errors.isEmpty());
    ASSERT_TRUE(QFile::remove(filler));

    Inbox::apply();
    ASSERT_TRUE(Inbox::isApplied());
    const std::optional<QJsonObject> saved = savedSettings();
    ASSERT_TRUE(saved);

    // Quitting on a full disk: the domain stays whole and the saved settings stay for the next quit.
    filler = TinyDisk::fill(disk.path());
    log.errors.clear();
    Inbox::restore();
    EXPECT_EQ(readDomain(), inboxValues(env.inbox()));
    EXPECT_EQ(savedSettings(), saved);
    EXPECT_TRUE(log.contains(domainPath()));

    ASSERT_TRUE(QFile::remove(filler));
    Inbox::restore();
    EXPECT_EQ(readDomain(), user);
    EXPECT_EQ(savedSettings(), std::nullopt);
}

TEST(InboxTest, AnUnreadableSettingsFileDoesNotLoseWhatToPutBack) {
    TestEnvironment env;
    LogCapture log;
    const QJsonObject user{
        {"location", "/Users/me/Shots"}, {"target", "clipboard"}, {"show-thumbnail", true}};
    writeDomain(user);
    Inbox::apply();
    ASSERT_TRUE(savedSettings());

    // A typo made by hand, then the first-run welcome writes at the next start.
    QByteArray typo = readBytes(Defaults::standardPath());
    typo.insert(typo.lastIndexOf('}'), ",,");
    writeBytes(Defaults::standardPath(), typo);
    Defaults::setStandard(nullptr);
    ASSERT_TRUE(Defaults::standard().set("welcomed", true));
    const QStringList kept = keptBeside(Defaults::standardPath());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readBytes(kept[0]), typo);

    Inbox::apply(); // the start finds inbox mode applied
    Inbox::restore();
    EXPECT_EQ(readDomain(), user);
    EXPECT_EQ(savedSettings(), std::nullopt);
    // Nothing left that a later start could take for settings still to be put back.
    Inbox::apply();
    Inbox::restore();
    EXPECT_EQ(readDomain(), user);
}

TEST(InboxTest, IsAppliedComparesStandardizedPaths) {
    TestEnvironment env;
    // The inbox is <root>/data/Pegwillow/Screenshots and the home folder <root>/home.
    const QString inbox = env.inbox();
    struct Case {
        QJsonValue location;
        bool applied;
    };
    const std::vector<Case> cases{
        {inbox, true},
        {inbox + "/", true},
        {"~/../data/Pegwillow/Screenshots", true},
        {env.root() + "/./data//Pegwillow/x/../Screenshots/.", true},
        {env.root() + "/home/../data/Pegwillow/Screenshots", true},
        {inbox + "/..", false},
        {inbox + " 2", false},
        {env.root() + "/data/Pegwillow", false},
        {"data/Pegwillow/Screenshots", false}, // relative: names no fixed folder
        {"~", false},
        {"", false},
        {QJsonValue(), false},
        {42, false},
        {QJsonArray{inbox}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.location).toStdString());
        writeDomain(c.location.isNull() ? QJsonObject{} : QJsonObject{{"location", c.location}});
        EXPECT_EQ(Inbox::isApplied(), c.applied);
    }
}

TEST(InboxTest, ApplyWritesThePreferencesWhenTheFolderCannotBeMade) {
    TestEnvironment env;
    writeBytes(env.inbox(), "a file where the folder belongs");
    Inbox::apply();
    EXPECT_EQ(readDomain(), inboxValues(env.inbox()));
    EXPECT_TRUE(Inbox::isApplied());
    // The watcher cannot open a file as its folder; it stays on the Desktop.
    EXPECT_EQ(ScreenshotWatcher::screenshotFolder(), env.desktop());
    Inbox::restore();
    EXPECT_EQ(readDomain(), QJsonObject());
}

} // namespace

namespace {

// Tool settings as the tools leave them: comments, other groups and keys, a key the tool writes after
// every save.
const QByteArray flameshotIni = "[General]\n"
                                "contrastOpacity=188\n"
                                "; kept as written\n"
                                "savePath=/home/me/Pictures/Flame Shots\n"
                                "showStartupLaunchMessage=false\n"
                                "\n"
                                "[Shortcuts]\n"
                                "TYPE_COPY=Ctrl+C\n";
const QByteArray spectaclerc = "[General]\n"
                               "onLaunchAction=DoNotTakeScreenshot\n"
                               "\n"
                               "[Save]\n"
                               "lastSaveLocation=file:///home/me/Pictures/Screenshot_20261218_201738.png\n";

} // namespace

TEST(InboxTest, ToolsSaveIntoTheInboxAndGetTheirOwnValuesBackByteForByte) {
    TestEnvironment env;
    const QString config = env.root() + "/config";
    const QString flameshot = config + "/flameshot/flameshot.ini", spectacle = config + "/spectaclerc";
    const QString ksnip = config + "/ksnip/ksnip.conf"; // installed, never run: no file
    writeBytes(flameshot, flameshotIni);
    writeBytes(spectacle, spectaclerc);
    env.installTools({"flameshot", "spectacle", "ksnip"});

    Inbox::apply();
    const QString inbox = env.inbox();
    QByteArray expected = flameshotIni;
    expected.replace("savePath=/home/me/Pictures/Flame Shots\n",
                     "savePath=" + QFile::encodeName(inbox) + "\n");
    QByteArray pointed = readBytes(flameshot);
    EXPECT_EQ(pointed.count("\nsavePathFixed=true\n"), 1) << pointed.toStdString();
    pointed.replace("savePathFixed=true\n", "");
    EXPECT_EQ(pointed, expected);
    EXPECT_EQ(readBytes(spectacle),
              spectaclerc + "defaultSaveLocation=file://" + QFile::encodeName(inbox) + "\n");
    EXPECT_FALSE(QFile::exists(ksnip));
    const QJsonObject tools = savedSettings().value_or(QJsonObject()).value("tools").toObject();
    EXPECT_EQ(tools,
              (QJsonObject{{"flameshot", QJsonObject{{"General/savePath", "/home/me/Pictures/Flame Shots"}}},
                           {"spectacle", QJsonObject{}}}));
    EXPECT_EQ(ScreenshotWatcher::screenshotFolder(), env.inbox());

    // Spectacle notes where it saved after every capture; that key is its own and stays.
    const QByteArray last =
        "lastSaveLocation=file://" + QFile::encodeName(inbox) + "/Screenshot_20261218_201806.png";
    QByteArray withLast = readBytes(spectacle);
    withLast.replace("lastSaveLocation=file:///home/me/Pictures/Screenshot_20261218_201738.png", last);
    writeBytes(spectacle, withLast);

    // A crash: the next start applies again and must not take the inbox for what was there before.
    Inbox::apply();
    EXPECT_EQ(savedSettings().value_or(QJsonObject()).value("tools").toObject(), tools);

    Inbox::restore();
    EXPECT_EQ(readBytes(flameshot), flameshotIni);
    QByteArray spectacleAfter = spectaclerc;
    spectacleAfter.replace("lastSaveLocation=file:///home/me/Pictures/Screenshot_20261218_201738.png", last);
    EXPECT_EQ(readBytes(spectacle), spectacleAfter);
    EXPECT_EQ(savedSettings(), std::nullopt);
}

TEST(InboxTest, AToolTheUserRepointedOrThatCannotBeRewrittenIsLeftAlone) {
    TestEnvironment env;
    LogCapture log;
    const QString config = env.root() + "/config";
    const QString flameshot = config + "/flameshot/flameshot.ini", ksnip = config + "/ksnip/ksnip.conf";
    const QString real = env.root() + "/elsewhere.conf";
    writeBytes(flameshot, flameshotIni);
    writeBytes(real, "[Application]\nSaveDirectory=/home/me\n");
    QDir().mkpath(QFileInfo(ksnip).path());
    ASSERT_TRUE(QFile::link(real, ksnip)); // a link: not ours to replace
    env.installTools({"flameshot", "ksnip"});

    Inbox::apply();
    EXPECT_EQ(readBytes(real), "[Application]\nSaveDirectory=/home/me\n");
    EXPECT_TRUE(QFileInfo(ksnip).isSymLink());
    EXPECT_TRUE(log.contains(ksnip));

    // The user points Flameshot elsewhere while inbox mode is on: theirs wins at restore.
    QByteArray mine = readBytes(flameshot);
    mine.replace(QFile::encodeName(env.inbox()), "/home/me/Mine");
    writeBytes(flameshot, mine);
    Inbox::restore();
    EXPECT_EQ(readBytes(flameshot), mine);
    // Its record waits for the next apply, which records afresh from the user's value.
    Inbox::apply();
    EXPECT_EQ(savedSettings().value_or(QJsonObject()).value("tools").toObject(),
              (QJsonObject{{"flameshot", QJsonObject{{"General/savePath", "/home/me/Mine"},
                                                     {"General/savePathFixed", "true"}}}}));
}
