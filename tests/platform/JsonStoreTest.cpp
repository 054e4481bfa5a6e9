#include "platform/Defaults.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section('/', 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DefaultsTest, LivesUnderTheConfigHomeAndFollowsTheEnvironment) {
    TestEnvironment env;
    EXPECT_EQ(Defaults::standardPath(), env.root() + "/config/Pegwillow/defaults.json");
    EXPECT_EQ(PreferencesDomain::pathFor("com.apple.screencapture"),
              env.root() + "/config/Pegwillow/domains/com.apple.screencapture.json");
    Defaults::standard().set("welcomed", true);
    EXPECT_TRUE(QFile::exists(Defaults::standardPath()));
}

TEST(DefaultsTest, ValuesOfTheWrongTypeReadAsAbsent) {
    TestEnvironment env;
    writeFile(Defaults::standardPath(), R"({"soundOff": "yes", "quietHang": true, "keepOnLine": "25",
        "extraFolders": ["/a", 3], "pegged": ["/x.png"], "lineSize": 7, "count": 2.5, "shortcut": {"keyCode": 17}})");
    Defaults& d = Defaults::standard();
    EXPECT_FALSE(d.boolean("soundOff"));
    EXPECT_FALSE(d.boolean("missing"));
    EXPECT_TRUE(d.boolean("quietHang"));
    EXPECT_FALSE(d.integer("keepOnLine"));
    EXPECT_FALSE(d.integer("count"));
    EXPECT_FALSE(d.stringArray("extraFolders"));
    EXPECT_EQ(d.stringArray("pegged"), QStringList{"/x.png"});
    EXPECT_FALSE(d.string("lineSize"));
    ASSERT_TRUE(d.dictionary("shortcut"));
    EXPECT_EQ(d.dictionary("shortcut")->value("keyCode").toInt(), 17);
}

TEST(DefaultsTest, ACorruptFileReadsEmptyLogsOnceAndIsKeptUntilAWrite) {
    const QByteArray corrupt = "{\"welcomed\": true, oops";
    for (const QByteArray& content : {corrupt, QByteArray("[1, 2, 3]"), QByteArray("")}) {
        TestEnvironment env;
        LogCapture log;
        writeFile(Defaults::standardPath(), content);
        Defaults& d = Defaults::standard();
        EXPECT_FALSE(d.boolean("welcomed"));
        EXPECT_FALSE(d.stringArray("pegged"));
        EXPECT_EQ(log.errors.size(), 1) << content.constData();
        EXPECT_EQ(readFile(Defaults::standardPath()), content); // reading never rewrites

        ASSERT_TRUE(d.set("welcomed", true));
        const QJsonDocument doc = QJsonDocument::fromJson(readFile(Defaults::standardPath()));
        ASSERT_TRUE(doc.isObject());
        EXPECT_EQ(doc.object().value("welcomed"), QJsonValue(true));
    }
}

TEST(DefaultsTest, EditsMadeOutsideTheProgramTakeEffectAtTheNextRead) {
    TestEnvironment env;
    Defaults& d = Defaults::standard();
    d.set("soundOff", false);
    d.set("lineSize", "small");
    EXPECT_FALSE(d.boolean("soundOff"));
    // Another program replaces the file (same size, so only the inode and times tell).
    writeFile(Defaults::standardPath() + ".new", R"({"soundOff": true , "lineSize": "large"})");
    ASSERT_EQ(::rename(QFile::encodeName(Defaults::standardPath() + ".new"),
                       QFile::encodeName(Defaults::standardPath())),
              0);
    EXPECT_TRUE(d.boolean("soundOff"));
    EXPECT_EQ(d.string("lineSize"), "large");
    // A write keeps the other program's keys.
    d.set("welcomed", true);
    const QJsonObject onDisk = QJsonDocument::fromJson(readFile(Defaults::standardPath())).object();
    EXPECT_EQ(onDisk.value("soundOff"), QJsonValue(true));
    EXPECT_EQ(onDisk.value("welcomed"), QJsonValue(true));
}

TEST(DefaultsTest, WritesLeaveNoTemporaryFilesAndRemoveDeletesTheKey) {
    TestEnvironment env;
    Defaults& d = Defaults::standard();
    d.set("pegged", QJsonArray{"/a.png", "/b c.png"});
    d.set("keepOnLine", 50);
    d.remove("keepOnLine");
    EXPECT_FALSE(d.integer("keepOnLine"));
    EXPECT_EQ(d.stringArray("pegged"), (QStringList{"/a.png", "/b c.png"}));
    const QStringList files = QDir(env.root() + "/config/Pegwillow").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, QStringList{"defaults.json"});
}

TEST(DefaultsTest, AnUnwritableFolderFailsTheWriteWithoutCrashing) {
    TestEnvironment env;
    // The settings folder is a file: nothing can be written beneath it.
    writeFile(env.root() + "/config/Pegwillow", "not a folder");
    LogCapture log;
    EXPECT_FALSE(Defaults::standard().set("welcomed", true));
    EXPECT_FALSE(log.errors.isEmpty());
}

TEST(PreferencesDomainTest, SynchronizeRereadsAndWritesAreOnDiskAtOnce) {
    TestEnvironment env;
    PreferencesDomain domain("com.apple.screencapture");
    EXPECT_FALSE(domain.string("location"));
    writeFile(domain.path(), R"({"location": "~/Pictures", "show-thumbnail": false})");
    domain.synchronize();
    EXPECT_EQ(domain.string("location"), "~/Pictures");
    domain.set("location", "/tmp/x");
    EXPECT_EQ(PreferencesDomain("com.apple.screencapture").string("location"), "/tmp/x");
}
