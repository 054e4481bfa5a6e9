#include "platform/Defaults.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TinyDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The files beside the settings that keep an unreadable file's bytes.
QStringList keptFiles(const QString& path) {
    const QFileInfo info(path);
    return QDir(info.path())
        .entryList({info.fileName() + ".unreadable-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// Runs `read` with a time limit, so that a read that blocks fails the test instead of hanging it. `unblock`
// releases a read stuck on a FIFO.
template <typename F> auto within(F read, const std::function<void()>& unblock = {}) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not return within 5 s";
        if (unblock)
            unblock();
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::fprintf(stderr, "the read is stuck; giving up\n");
            std::_Exit(1);
        }
    }
    return done.get();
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

TEST(DefaultsTest, OnlyWholeNumbersWithinSixtyFourBitsReadAsIntegers) {
    TestEnvironment env;
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"25", 25},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9007199254740992", std::int64_t(1) << 53},
        {"9223372036854775808", std::nullopt}, // 2^63, one past the largest
        {"1.5e300", std::nullopt},
        {"-1e19", std::nullopt},
        {"2.5", std::nullopt},
    };
    for (const Case& c : cases) {
        writeFile(Defaults::standardPath(), QByteArray(R"({"keepOnLine": )") + c.json + "}");
        Defaults::standard().synchronize();
        EXPECT_EQ(Defaults::standard().integer("keepOnLine"), c.expected) << c.json;
    }
}

TEST(DefaultsTest, ACorruptFileReadsEmptyLogsOnceAndIsKeptBesideItAtTheNextWrite) {
    const QByteArray corrupt = "{\"welcomed\": true, oops";
    const QByteArray valid = R"({"welcomed": true})";
    const QByteArray tooLarge = valid + QByteArray(JsonStore::maxFileSize + 1 - valid.size(), ' ');
    const std::vector<QByteArray> contents{corrupt,
                                           QByteArray("[1, 2, 3]"),
                                           QByteArray(""),
                                           QByteArray("// my settings\n{\"welcomed\": true}"),
                                           QByteArray("{\"welcomed\": true,}"),
                                           tooLarge};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.left(40).constData());
        TestEnvironment env;
        LogCapture log;
        const QString path = Defaults::standardPath();
        writeFile(path, content);
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                    QFile::ReadOther));
        Defaults& d = Defaults::standard();
        EXPECT_FALSE(d.boolean("welcomed"));
        EXPECT_FALSE(d.stringArray("pegged"));
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_TRUE(log.errors.front().contains(path)) << log.errors.front().toStdString();
        EXPECT_TRUE(readFile(path) == content); // reading never rewrites
        EXPECT_TRUE(keptFiles(path).isEmpty());

        ASSERT_TRUE(d.set("welcomed", true));
        const QJsonDocument doc = QJsonDocument::fromJson(readFile(path));
        ASSERT_TRUE(doc.isObject());
        EXPECT_EQ(doc.object().value("welcomed"), QJsonValue(true));
        // The bytes are kept beside it, private, under a name that sorts by date.
        const QStringList kept = keptFiles(path);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(
            QRegularExpression(R"(^defaults\.json\.unreadable-\d{8}T\d{6}Z$)").match(kept[0]).hasMatch())
            << kept[0].toStdString();
        const QString keptPath = QFileInfo(path).path() + "/" + kept[0];
        EXPECT_TRUE(readFile(keptPath) == content);
        EXPECT_EQ(QFileInfo(keptPath).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
        EXPECT_TRUE(log.contains(keptPath));
        // Once replaced, the file is readable again: later writes keep nothing more.
        ASSERT_TRUE(d.set("soundOff", true));
        EXPECT_EQ(keptFiles(path).size(), 1);
    }
}

TEST(DefaultsTest, AFileOfExactlyTheLargestSizeIsRead) {
    TestEnvironment env;
    const QByteArray valid = R"({"welcomed": true})";
    writeFile(Defaults::standardPath(), valid + QByteArray(JsonStore::maxFileSize - valid.size(), ' '));
    EXPECT_TRUE(Defaults::standard().boolean("welcomed"));
}

TEST(DefaultsTest, AFifoOrADeviceIsReadAsUnreadableWithoutBlocking) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        bool fifo;
    };
    const std::vector<Case> cases{
        {"a FIFO",
         [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         true},
        {"a link to /dev/zero", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
         false},
    };
    // Each case on its own: a failed assertion ends only its case.
    const auto check = [](const Case& c) {
        TestEnvironment env;
        LogCapture log;
        const QString path = Defaults::standardPath();
        QDir().mkpath(QFileInfo(path).path());
        c.make(path);
        Defaults& d = Defaults::standard();
        const auto unblock = [&] {
            // A reader stuck on the FIFO sees its end once a writer came and went.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        };
        EXPECT_FALSE(within([&] { return d.boolean("welcomed"); }, unblock));
        EXPECT_FALSE(within([&] { return d.string("lineSize").has_value(); }, unblock));
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_TRUE(log.errors.front().contains(path));

        EXPECT_TRUE(within([&] { return d.set("welcomed", true); }, unblock));
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(Defaults(path).boolean("welcomed"));
        // What was there is kept as it was.
        const QStringList kept = keptFiles(path);
        ASSERT_EQ(kept.size(), 1);
        const QFileInfo keptInfo(QFileInfo(path).path() + "/" + kept[0]);
        if (c.fifo) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(keptInfo.filePath()).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_EQ(keptInfo.symLinkTarget(), "/dev/zero");
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST(DefaultsTest, ALinkToASettingsFileIsReadAndWrittenThrough) {
    TestEnvironment env;
    const QString real = env.root() + "/dotfiles/pegwillow.json";
    writeFile(real, R"({"lineSize": "large"})");
    QDir().mkpath(QFileInfo(Defaults::standardPath()).path());
    ASSERT_TRUE(QFile::link(real, Defaults::standardPath()));
    Defaults& d = Defaults::standard();
    EXPECT_EQ(d.string("lineSize"), "large");
    ASSERT_TRUE(d.set("welcomed", true));
    EXPECT_TRUE(QFileInfo(Defaults::standardPath()).isSymLink());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(real)).object(),
              (QJsonObject{{"lineSize", "large"}, {"welcomed", true}}));
    EXPECT_TRUE(keptFiles(real).isEmpty());
    EXPECT_TRUE(keptFiles(Defaults::standardPath()).isEmpty());
}

// A tiny tmpfs is a real full disk.
TEST(JsonStoreTest, AFailedWriteLeavesTheFileAsItWasAndTheNextWriteRetries) {
    const TinyDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "tmpfs could not be mounted";
    const QString path = disk.path() + "/defaults.json";
    JsonStore store(path);
    ASSERT_TRUE(store.set("welcomed", true));
    ASSERT_TRUE(store.set("pegged", QJsonArray{"/a.png", "/b.png"}));
    const QByteArray before = readFile(path);

    const QString filler = TinyDisk::fill(disk.path());
    LogCapture log;
    EXPECT_FALSE(store.set("lineSize", "large"));
    EXPECT_EQ(readFile(path), before);
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors.front().contains(path));
    EXPECT_TRUE(log.errors.front().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << log.errors.front().toStdString();
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"defaults.json", "filler"}));
    // After a restart everything written before is still there.
    EXPECT_TRUE(JsonStore(path).boolean("welcomed"));
    EXPECT_EQ(JsonStore(path).stringArray("pegged"), (QStringList{"/a.png", "/b.png"}));

    ASSERT_TRUE(QFile::remove(filler));
    EXPECT_TRUE(store.set("soundOff", true));
    JsonStore reread(path);
    EXPECT_EQ(reread.string("lineSize"), "large");
    EXPECT_TRUE(reread.boolean("soundOff"));
    EXPECT_TRUE(reread.boolean("welcomed"));
}

TEST(JsonStoreTest, AFolderInTheWayFailsTheWriteAndStaysAsItWas) {
    TestEnvironment env;
    const QString path = env.root() + "/store/settings.json";
    writeFile(path + "/inside", "mine");
    LogCapture log;
    JsonStore store(path);
    EXPECT_FALSE(store.set("welcomed", true));
    EXPECT_EQ(readFile(path + "/inside"), "mine");
    EXPECT_TRUE(log.contains(path));
    EXPECT_EQ(QDir(env.root() + "/store").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"settings.json"});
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
