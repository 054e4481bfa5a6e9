#include "editor/EditorResultStore.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QByteArray pngOf(const QImage& image) {
    return ImageFixtures::encoded(image);
}

QStringList temporaryFolders(const QString& folder) {
    return QDir(folder).entryList({EditorResultStore::temporaryPrefix + "*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

QString fdPath(int fd) {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

int modeOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class EditorResultStoreTest : public ::testing::Test {
protected:
    void TearDown() override { SafeFile::systemCalls() = SafeFile::SystemCalls::real(); }

    // The save failed as expected and left nothing: no file under the name, no temporary folder.
    void expectFailedCleanly(const EditorResultStore::SaveResult& result, const QString& destination,
                             const QString& domain, int code) {
        ASSERT_TRUE(std::holds_alternative<ImageCopyFailure>(result)) << "the save succeeded";
        const auto& failure = std::get<ImageCopyFailure>(result);
        EXPECT_EQ(failure.domain(), domain) << failure.errorDescription().toStdString();
        EXPECT_EQ(failure.code(), code) << failure.errorDescription().toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_EQ(temporaryFolders(QFileInfo(destination).path()), QStringList());
    }

    TestEnvironment env;
    const QByteArray png =
        pngOf(ImageFixtures::quadrants(QSize(64, 48), Qt::red, Qt::green, Qt::blue, Qt::white));
    const QString posix = QStringLiteral("POSIX");
    const QString copyError = QStringLiteral("ImageCopyError");
    const int verification = int(ImageCopyError::verification);
};

TEST_F(EditorResultStoreTest, DestinationIsANewNameInTheInbox) {
    const QString destination =
        EditorResultStore::destination("/somewhere/Screenshot 2024-05-01 at 09.41.12.png");
    EXPECT_EQ(QFileInfo(destination).path(), env.inbox());
    const QString name = QFileInfo(destination).fileName();
    const QString prefix = QStringLiteral("Screenshot 2024-05-01 at 09.41.12-编辑-");
    ASSERT_TRUE(name.startsWith(prefix)) << name.toStdString();
    ASSERT_TRUE(name.endsWith(".png")) << name.toStdString();
    const QString identifier = name.mid(prefix.size(), name.size() - prefix.size() - 4);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(identifier)
                    .hasMatch())
        << identifier.toStdString();
    EXPECT_FALSE(QUuid::fromString(identifier).isNull());
    // Editing the same file twice gives two files.
    EXPECT_NE(EditorResultStore::destination("/somewhere/Screenshot 2024-05-01 at 09.41.12.png"),
              destination);
}

TEST_F(EditorResultStoreTest, BaseNames) {
    const QString combining = QStringLiteral("e\u0301"); // one character, three bytes
    const QString flag = QStringLiteral("🇯🇵");           // one character, eight bytes
    const struct {
        const char* what;
        QString source;
        QString expected;
    } cases[] = {
        {"only an extension", "/x/.png", "Image"},
        {"no name at all", "/x/", "Image"},
        {"last extension only", "/x/archive.tar.gz", "archive.tar"},
        {"no extension", "/x/notes", "notes"},
        {"an edited result again", "/x/Shot-编辑-0A1B.png", "Shot-编辑-0A1B"},
        {"exactly 120 bytes", "/x/" + QString(120, 'a') + ".png", QString(120, 'a')},
        {"121 bytes", "/x/" + QString(121, 'a') + ".png", QString(120, 'a')},
        // 1 + 66 × 3 = 199 bytes: 39 whole characters fit after the "a", a 40th would need 121 bytes and a
        // cut by code points would keep its bare "e".
        {"combining characters", "/x/a" + combining.repeated(66) + ".png", "a" + combining.repeated(39)},
        {"flags of 8 bytes", "/x/" + flag.repeated(25) + ".png", flag.repeated(15)},
        {"one character longer than the limit", "/x/e" + QString(100, QChar(0x0301)) + ".png", "Image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = EditorResultStore::baseName(c.source);
        EXPECT_EQ(base, c.expected);
        EXPECT_LE(base.toUtf8().size(), EditorResultStore::maxBaseNameBytes);
    }
}

TEST_F(EditorResultStoreTest, TwoHundredByteNameIsCutAtACharacterBoundary) {
    // 日 is three bytes: 66 of them and two letters make 200 bytes.
    const QString name = QString(66, QChar(0x65E5)) + "ab";
    ASSERT_EQ(name.toUtf8().size(), 200);
    const QString destination = EditorResultStore::destination("/x/" + name + ".png");
    const QString fileName = QFileInfo(destination).fileName();
    const QString base = fileName.left(fileName.indexOf(EditorResultStore::separator));
    EXPECT_EQ(base, QString(40, QChar(0x65E5)));
    EXPECT_EQ(base.toUtf8().size(), 120);
}

TEST_F(EditorResultStoreTest, SavesIntoAMissingInbox) {
    ASSERT_FALSE(QFileInfo::exists(env.inbox()));
    const QString destination = EditorResultStore::destination("/x/Shot.png");
    const auto result = EditorResultStore::save(png, destination);
    ASSERT_TRUE(std::holds_alternative<ImageCopyResult>(result))
        << std::get<ImageCopyFailure>(result).errorDescription().toStdString();
    const auto& stored = std::get<ImageCopyResult>(result);
    EXPECT_EQ(stored.destination, destination);
    EXPECT_EQ(stored.warning, std::nullopt);
    EXPECT_EQ(ExportFileSnapshot::read(destination), stored.snapshot);
    EXPECT_EQ(ImageFixtures::readBytes(destination), png);
    EXPECT_TRUE(Paths::isDirectory(env.inbox()));
    EXPECT_EQ(QDir(env.inbox()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(destination).fileName()});
}

TEST_F(EditorResultStoreTest, WritesPrivatelyAndFlushesBeforeAndAfterTheName) {
    const QString destination = EditorResultStore::destination("/x/Shot.png");
    std::vector<std::string> events;
    auto& calls = SafeFile::systemCalls();
    const auto real = SafeFile::SystemCalls::real();
    calls.mkdirat = [&](int dirFd, const char* name, unsigned mode) {
        events.push_back("mkdir " + std::string(name).substr(0, 8) + " " + std::to_string(mode));
        return real.mkdirat(dirFd, name, mode);
    };
    calls.fsync = [&](int fd) {
        const QString path = fdPath(fd);
        const std::string named = QFileInfo::exists(destination) ? "named" : "unnamed";
        if (Paths::isDirectory(path)) {
            events.push_back("fsync folder " + path.toStdString() + " " + named);
        } else {
            struct stat st;
            ::fstat(fd, &st);
            events.push_back("fsync " + QFileInfo(path).fileName().toStdString() + " of " +
                             std::to_string(st.st_size) + " in " +
                             std::to_string(modeOf(QFileInfo(path).path())) + " " + named);
        }
        return real.fsync(fd);
    };
    calls.renameat2 = [&](int a, const char* from, int b, const char* to, unsigned flags) {
        events.push_back("rename " + std::string(from) + " " + std::to_string(flags));
        return real.renameat2(a, from, b, to, flags);
    };
    ASSERT_TRUE(std::holds_alternative<ImageCopyResult>(EditorResultStore::save(png, destination)));
    const std::vector<std::string> expected = {
        "mkdir .editor- 448",
        "fsync result.png of " + std::to_string(png.size()) + " in 448 unnamed",
        "rename result.png " + std::to_string(RENAME_NOREPLACE),
        "fsync folder " + env.inbox().toStdString() + " named",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(temporaryFolders(env.inbox()), QStringList());
}

TEST_F(EditorResultStoreTest, AnExistingFileIsNeverReplaced) {
    const QString destination = EditorResultStore::destination("/x/Shot.png");
    ASSERT_TRUE(QDir().mkpath(env.inbox()));
    ASSERT_TRUE(ImageFixtures::writeBytes(destination, "someone else's file"));
    const auto before = ExportFileSnapshot::read(destination);

    const auto result = EditorResultStore::save(png, destination);
    ASSERT_TRUE(std::holds_alternative<ImageCopyFailure>(result));
    const auto& failure = std::get<ImageCopyFailure>(result);
    EXPECT_EQ(failure.error(), ImageCopyError::verification);
    EXPECT_EQ(failure.errorDescription(), "The saved copy could not be verified.");
    EXPECT_EQ(ImageFixtures::readBytes(destination), "someone else's file");
    EXPECT_EQ(ExportFileSnapshot::read(destination), before);
    EXPECT_EQ(temporaryFolders(env.inbox()), QStringList());

    // A free name still works through the same path.
    const QString fresh = EditorResultStore::destination("/x/Shot.png");
    ASSERT_TRUE(std::holds_alternative<ImageCopyResult>(EditorResultStore::save(png, fresh)));
    EXPECT_EQ(ImageFixtures::readBytes(fresh), png);
    EXPECT_EQ(temporaryFolders(env.inbox()), QStringList());
}

TEST_F(EditorResultStoreTest, BytesThatDoNotDecodeNeverGetTheName) {
    const QByteArray truncated = png.left(png.size() / 2);
    QByteArray corrupted = png;
    corrupted[corrupted.size() / 2] = char(~corrupted[corrupted.size() / 2]);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}}, {"text", "not an image"}, {"truncated PNG", truncated}, {"bad CRC", corrupted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString destination = EditorResultStore::destination("/x/Shot.png");
        bool renamed = false;
        SafeFile::systemCalls().renameat2 = [&](int, const char*, int, const char*, unsigned) {
            renamed = true;
            errno = EPERM;
            return -1;
        };
        expectFailedCleanly(EditorResultStore::save(c.bytes, destination), destination, copyError,
                            verification);
        EXPECT_FALSE(renamed) << "the name was attempted before the decode check";
    }
}

TEST_F(EditorResultStoreTest, AFolderThatCannotBeCreatedIsASystemError) {
    // A file where the program's data folder should be.
    ASSERT_TRUE(QDir().mkpath(env.root() + "/data"));
    ASSERT_TRUE(ImageFixtures::writeBytes(env.root() + "/data/Pegwillow", "a file"));
    const QString destination = EditorResultStore::destination("/x/Shot.png");
    const auto result = EditorResultStore::save(png, destination);
    ASSERT_TRUE(std::holds_alternative<ImageCopyFailure>(result));
    EXPECT_EQ(std::get<ImageCopyFailure>(result).domain(), posix);
    EXPECT_EQ(std::get<ImageCopyFailure>(result).code(), ENOTDIR);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(ImageFixtures::readBytes(env.root() + "/data/Pegwillow"), "a file");
}

// Failures the system cannot be made to produce here (root ignores permissions), each with the error the
// user is shown; nothing may be left behind.
TEST_F(EditorResultStoreTest, FailuresLeaveNothingBehind) {
    const auto real = SafeFile::SystemCalls::real();
    const struct {
        const char* what;
        std::function<void(SafeFile::SystemCalls&)> install;
        QString domain;
        int code;
    } cases[] = {
        {"temporary folder refused",
         [](SafeFile::SystemCalls& calls) {
             calls.mkdirat = [](int, const char*, unsigned) {
                 errno = EACCES;
                 return -1;
             };
         },
         copyError, verification},
        {"flush of the written file fails",
         [real](SafeFile::SystemCalls& calls) {
             calls.fsync = [real](int fd) {
                 if (Paths::isDirectory(fdPath(fd)))
                     return real.fsync(fd);
                 errno = EIO;
                 return -1;
             };
         },
         posix, EIO},
        {"rename refused",
         [](SafeFile::SystemCalls& calls) {
             calls.renameat2 = [](int, const char*, int, const char*, unsigned) {
                 errno = EXDEV;
                 return -1;
             };
         },
         copyError, verification},
        {"neither rename nor link",
         [](SafeFile::SystemCalls& calls) {
             calls.renameat2 = [](int, const char*, int, const char*, unsigned) {
                 errno = ENOSYS;
                 return -1;
             };
             calls.linkat = [](int, const char*, int, const char*) {
                 errno = EPERM;
                 return -1;
             };
         },
         copyError, verification},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SafeFile::systemCalls() = real;
        c.install(SafeFile::systemCalls());
        const QString destination = EditorResultStore::destination("/x/Shot.png");
        expectFailedCleanly(EditorResultStore::save(png, destination), destination, c.domain, c.code);
    }
}

} // namespace
