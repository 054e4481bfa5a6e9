#include "export/ImageCopy.h"
#include "platform/SafeFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QByteArray pattern(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 8));
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

std::optional<QByteArray> contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QStringList entriesWithPrefix(const QString& folder, const QString& prefix) {
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        if (name.startsWith(prefix))
            found.append(name);
    return found;
}

QString fdPath(int fd) {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

template <typename F> ImageCopyFailure failureOf(F&& operation) {
    try {
        operation();
    } catch (const ImageCopyFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "the operation succeeded";
    return ImageCopyFailure(ImageCopyError::verification);
}

// Every copy test ends by checking the promise: the source as it was, no staging folder, the destination
// either as it was or the complete copy.
class ImageCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = env.makeFolder("Pictures");
        source = folder + "/Shot 1.png";
        writeFile(source, sourceBytes);
        sourceBefore = ExportFileSnapshot::read(source);
        ASSERT_TRUE(sourceBefore);
    }
    void TearDown() override { SafeFile::systemCalls() = SafeFile::SystemCalls::real(); }

    void expectSourceUntouched() {
        EXPECT_EQ(ExportFileSnapshot::read(source), sourceBefore);
        EXPECT_EQ(contents(source), sourceBytes);
    }
    void expectNoStaging(const QString& in) {
        EXPECT_EQ(entriesWithPrefix(in, ImageCopy::stagingPrefix), QStringList());
    }
    void expectPromise(const QString& destination, const std::optional<QByteArray>& untouched) {
        expectSourceUntouched();
        expectNoStaging(QFileInfo(destination).path());
        const auto now = contents(destination);
        EXPECT_TRUE(now == untouched || now == sourceBytes) << "destination neither untouched nor the copy";
    }

    TestEnvironment env;
    QString folder;
    QString source;
    const QByteArray sourceBytes = pattern(300 * 1024, 7);
    std::optional<ExportFileSnapshot> sourceBefore;
};

TEST_F(ImageCopyTest, RefusesAnotherExtension) {
    const QString destination = folder + "/Copy.jpg";
    const auto failure = failureOf([&] { ImageCopy::copy(source, destination, std::nullopt); });
    EXPECT_EQ(failure.error(), ImageCopyError::extensionChanged);
    EXPECT_EQ(failure.errorDescription(), "Keep the original file extension.");
    expectPromise(destination, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(destination));
    // Only the case of the extension differs: accepted.
    EXPECT_EQ(ImageCopy::validate(source, folder + "/Copy.PNG"), std::nullopt);
}

TEST_F(ImageCopyTest, RefusesTheSourceItself) {
    const QString other = env.makeFolder("other");
    ASSERT_TRUE(QFile::link(folder, env.root() + "/linked"));
    ASSERT_EQ(
        ::link(QFile::encodeName(source).constData(), QFile::encodeName(other + "/hard.png").constData()), 0);
    sourceBefore = ExportFileSnapshot::read(source); // the link count is part of the status
    const std::vector<QString> sameFile = {
        source,
        env.root() + "/linked/Shot 1.png",
        other + "/hard.png",
        folder + "/./Shot 1.png",
        folder + "/../Pictures/Shot 1.png",
    };
    for (const QString& destination : sameFile) {
        SCOPED_TRACE(destination.toStdString());
        EXPECT_EQ(failureOf([&] { ImageCopy::validate(source, destination); }).error(),
                  ImageCopyError::sameFile);
        const auto confirmed = ExportFileSnapshot::read(destination);
        EXPECT_EQ(failureOf([&] { ImageCopy::copy(source, destination, confirmed); }).error(),
                  ImageCopyError::sameFile);
        expectSourceUntouched();
        expectNoStaging(folder);
        expectNoStaging(other);
    }
}

TEST_F(ImageCopyTest, RefusesWhatIsNotARegularFile) {
    const QString target = folder + "/target.png";
    writeFile(target, "keep");
    const QString asFolder = folder + "/Folder.png";
    const QString asLink = folder + "/Link.png";
    const QString asFifo = folder + "/Fifo.png";
    ASSERT_TRUE(QDir().mkdir(asFolder));
    ASSERT_TRUE(QFile::link(target, asLink));
    ASSERT_EQ(::mkfifo(QFile::encodeName(asFifo).constData(), 0600), 0);
    for (const QString& destination : {asFolder, asLink, asFifo}) {
        SCOPED_TRACE(destination.toStdString());
        const auto failure = failureOf([&] { ImageCopy::copy(source, destination, std::nullopt); });
        EXPECT_EQ(failure.error(), ImageCopyError::notRegular);
        EXPECT_EQ(failure.errorDescription(), "The destination must be a regular file.");
        expectSourceUntouched();
        expectNoStaging(folder);
    }
    EXPECT_EQ(contents(target), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(asLink).isSymLink());
    EXPECT_TRUE(QFileInfo(asFolder).isDir());
}

TEST_F(ImageCopyTest, CopiesUnderAwkwardNames) {
    const QString other = env.makeFolder("Ziel Ordner");
    for (const QString& name :
         {QString("With spaces.png"), QString::fromUtf8("Écran – 日本語.png"), QString("line\nbreak.png")}) {
        SCOPED_TRACE(name.toStdString());
        const QString destination = other + "/" + name;
        ASSERT_EQ(ImageCopy::validate(source, destination), std::nullopt);
        const ImageCopyResult result = ImageCopy::copy(source, destination, std::nullopt);
        EXPECT_EQ(result.destination, destination);
        EXPECT_EQ(result.warning, std::nullopt);
        EXPECT_EQ(contents(destination), sourceBytes);
        EXPECT_EQ(ExportFileSnapshot::read(destination), result.snapshot);
        EXPECT_EQ(QFileInfo(destination).permissions(), QFileInfo(source).permissions());
        expectPromise(destination, std::nullopt);
    }
}

TEST_F(ImageCopyTest, StagesPrivatelyAndFlushesAroundTheCommit) {
    const QString destination = folder + "/Copy.png";
    std::vector<std::string> events;
    auto& calls = SafeFile::systemCalls();
    const auto real = SafeFile::SystemCalls::real();
    calls.mkdirat = [&](int dirFd, const char* name, unsigned mode) {
        events.push_back("mkdir " + std::to_string(mode));
        return real.mkdirat(dirFd, name, mode);
    };
    calls.fsync = [&](int fd) {
        struct stat st;
        ::fstat(fd, &st);
        if (S_ISDIR(st.st_mode)) {
            events.push_back("fsync folder " + fdPath(fd).toStdString());
        } else {
            const QString stagingFolder = QFileInfo(fdPath(fd)).path();
            struct stat staging;
            ::lstat(QFile::encodeName(stagingFolder).constData(), &staging);
            events.push_back("fsync staged in " + std::to_string(staging.st_mode & 07777));
        }
        return real.fsync(fd);
    };
    calls.renameat2 = [&](int a, const char* from, int b, const char* to, unsigned flags) {
        events.push_back("rename " + std::string(to) + " " + std::to_string(flags));
        return real.renameat2(a, from, b, to, flags);
    };
    ImageCopy::copy(source, destination, std::nullopt);
    const std::vector<std::string> expected = {
        "mkdir 448", "fsync staged in 448", "rename Copy.png " + std::to_string(RENAME_NOREPLACE),
        "fsync folder " + QFileInfo(folder).canonicalFilePath().toStdString()};
    EXPECT_EQ(events, expected);
    expectPromise(destination, std::nullopt);
    EXPECT_EQ(contents(destination), sourceBytes);
}

TEST_F(ImageCopyTest, ReplacesTheConfirmedFileAndDropsTheBackup) {
    const QString destination = folder + "/Old.png";
    writeFile(destination, "old picture");
    const auto confirmed = ImageCopy::validate(source, destination);
    ASSERT_TRUE(confirmed);
    const ImageCopyResult result = ImageCopy::copy(source, destination, confirmed);
    EXPECT_EQ(result.warning, std::nullopt);
    EXPECT_EQ(contents(destination), sourceBytes);
    EXPECT_NE(result.snapshot.inode, confirmed->inode);
    EXPECT_EQ(entriesWithPrefix(folder, ImageCopy::backupPrefix), QStringList());
    expectPromise(destination, std::nullopt);
}

TEST_F(ImageCopyTest, RefusesADestinationOtherThanTheConfirmedOne) {
    const QString destination = folder + "/Old.png";
    writeFile(destination, "old picture");
    const auto confirmed = ImageCopy::validate(source, destination);
    // Modified after the confirmation.
    writeFile(destination, "changed by someone");
    EXPECT_EQ(failureOf([&] { ImageCopy::copy(source, destination, confirmed); }).error(),
              ImageCopyError::destinationChanged);
    expectPromise(destination, QByteArray("changed by someone"));
    EXPECT_EQ(contents(destination), QByteArray("changed by someone"));
    // A new name that meanwhile exists.
    EXPECT_EQ(failureOf([&] { ImageCopy::copy(source, destination, std::nullopt); }).error(),
              ImageCopyError::destinationChanged);
    EXPECT_EQ(contents(destination), QByteArray("changed by someone"));
    expectNoStaging(folder);
}

// Another program acts at a chosen moment of the copy: after staging (at the flush of the staged file), or
// right before the commit's rename, past every check.
struct Interference {
    const char* name;
    bool replacing;
    bool atCommit;         // else right after staging
    bool withoutNoReplace; // the file system refuses RENAME_NOREPLACE
};

void PrintTo(const Interference& c, std::ostream* os) {
    *os << c.name;
}

class ImageCopyInterferenceTest : public ImageCopyTest, public ::testing::WithParamInterface<Interference> {};

TEST_P(ImageCopyInterferenceTest, AnotherProgramWritesTheDestination) {
    const Interference& c = GetParam();
    const QString destination = folder + "/Target.png";
    std::optional<ExportFileSnapshot> confirmed;
    if (c.replacing) {
        writeFile(destination, "confirmed");
        confirmed = ImageCopy::validate(source, destination);
    }
    const QByteArray theirs = "written by another program";
    auto& calls = SafeFile::systemCalls();
    const auto real = SafeFile::SystemCalls::real();
    bool acted = false;
    auto act = [&] {
        if (acted)
            return;
        acted = true;
        // A rewrite through a temporary file and rename: a new file at the destination.
        writeFile(folder + "/theirs.tmp", theirs);
        ASSERT_EQ(::rename(QFile::encodeName(folder + "/theirs.tmp").constData(),
                           QFile::encodeName(destination).constData()),
                  0);
    };
    calls.fsync = [&](int fd) {
        if (!c.atCommit)
            act();
        return real.fsync(fd);
    };
    calls.renameat2 = [&](int a, const char* from, int b, const char* to, unsigned flags) {
        if (c.atCommit && (std::string(to) == "Target.png" || std::string(from) == "Target.png"))
            act();
        if (c.withoutNoReplace && flags == RENAME_NOREPLACE) {
            errno = EINVAL;
            return -1;
        }
        return real.renameat2(a, from, b, to, flags);
    };
    try {
        ImageCopy::copy(source, destination, confirmed);
        ADD_FAILURE() << "the copy succeeded";
    } catch (const ImageCopyFailure& failure) {
        const QStringList backups = entriesWithPrefix(folder, ImageCopy::backupPrefix);
        if (c.replacing && c.atCommit) {
            // The exchange already swapped: the new copy is in place and the other program's file is kept.
            EXPECT_EQ(failure.domain(), "ImageExport");
            EXPECT_EQ(failure.code(), 1);
            ASSERT_EQ(backups.size(), 1);
            const QString backup = QFileInfo(folder).canonicalFilePath() + "/" + backups.first();
            EXPECT_EQ(failure.errorDescription(),
                      "The destination changed. Choose the file again.\n\nA recovery copy was kept at:\n" +
                          backup);
            EXPECT_EQ(contents(backup), theirs);
            EXPECT_EQ(contents(destination), sourceBytes);
        } else {
            EXPECT_EQ(failure.error(), ImageCopyError::destinationChanged);
            EXPECT_EQ(backups, QStringList());
            EXPECT_EQ(contents(destination), theirs);
        }
    }
    EXPECT_TRUE(acted);
    expectSourceUntouched();
    expectNoStaging(folder);
}

INSTANTIATE_TEST_SUITE_P(Moments, ImageCopyInterferenceTest,
                         ::testing::Values(Interference{"NewAfterStaging", false, false, false},
                                           Interference{"NewAtCommit", false, true, false},
                                           Interference{"NewAtCommitThroughLink", false, true, true},
                                           Interference{"ReplaceAfterStaging", true, false, false},
                                           Interference{"ReplaceAtExchange", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageCopyTest, SourceChangedWhileStaged) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"edited", [&] { writeFile(source, pattern(300 * 1024, 9)); }},
        {"truncated", [&] { ASSERT_EQ(::truncate(QFile::encodeName(source).constData(), 10), 0); }},
        {"deleted", [&] { ASSERT_TRUE(QFile::remove(source)); }},
    };
    for (const auto& [name, changeOf] : changes) {
        SCOPED_TRACE(name);
        const auto& change = changeOf; // clang 14 cannot capture a structured binding
        for (const bool replacing : {false, true}) {
            writeFile(source, sourceBytes);
            const QString destination = folder + "/Copy.png";
            QFile::remove(destination);
            std::optional<QByteArray> before;
            if (replacing) {
                writeFile(destination, "previous");
                before = "previous";
            }
            const auto confirmed = ImageCopy::validate(source, destination);
            bool changed = false;
            const auto real = SafeFile::SystemCalls::real();
            SafeFile::systemCalls().fsync = [&](int fd) {
                if (!changed) {
                    changed = true;
                    change();
                }
                return real.fsync(fd);
            };
            EXPECT_EQ(failureOf([&] { ImageCopy::copy(source, destination, confirmed); }).error(),
                      ImageCopyError::sourceChanged);
            SafeFile::systemCalls() = real;
            EXPECT_EQ(contents(destination), before);
            expectNoStaging(folder);
            EXPECT_EQ(entriesWithPrefix(folder, ImageCopy::backupPrefix), QStringList());
        }
    }
}

// A file system that refuses the exchange, where the copy replaces a file: the copy takes its way back out of
// the backup's name, and neither the destination nor a backup is touched.
struct Refusal {
    const char* name;
    bool replacing;
    std::function<void(SafeFile::SystemCalls&, const SafeFile::SystemCalls& real)> install;
    int expectedErrno;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class ImageCopyRefusalTest : public ImageCopyTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageCopyRefusalTest, FailsSafe) {
    const Refusal& c = GetParam();
    const QString destination = folder + "/Target.png";
    std::optional<QByteArray> before;
    if (c.replacing) {
        writeFile(destination, "confirmed");
        before = "confirmed";
    }
    const auto confirmed = ImageCopy::validate(source, destination);
    c.install(SafeFile::systemCalls(), SafeFile::SystemCalls::real());
    const auto failure = failureOf([&] { ImageCopy::copy(source, destination, confirmed); });
    EXPECT_EQ(failure.domain(), "POSIX");
    EXPECT_EQ(failure.code(), c.expectedErrno);
    EXPECT_EQ(contents(destination), before);
    EXPECT_EQ(entriesWithPrefix(folder, ImageCopy::backupPrefix), QStringList());
    expectPromise(destination, before);
}

INSTANTIATE_TEST_SUITE_P(Seam, ImageCopyRefusalTest,
                         ::testing::Values(Refusal{"NoExchange", true,
                                                   [](auto& calls, const auto& real) {
                                                       calls.renameat2 = [real](int a, const char* from,
                                                                                int b, const char* to,
                                                                                unsigned flags) {
                                                           if (flags & RENAME_EXCHANGE) {
                                                               errno = EINVAL;
                                                               return -1;
                                                           }
                                                           return real.renameat2(a, from, b, to, flags);
                                                       };
                                                   },
                                                   EINVAL},
                                           Refusal{"NeitherFlag", true,
                                                   [](auto& calls, const auto&) {
                                                       calls.renameat2 = [](int, const char*, int,
                                                                            const char*, unsigned) {
                                                           errno = EINVAL;
                                                           return -1;
                                                       };
                                                   },
                                                   EINVAL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageCopyTest, ABackupThatCannotBeRemovedIsNamedInTheWarning) {
    const QString destination = folder + "/Old.png";
    writeFile(destination, "old picture");
    const auto confirmed = ImageCopy::validate(source, destination);
    const auto real = SafeFile::SystemCalls::real();
    SafeFile::systemCalls().unlinkat = [real](int dirFd, const char* name, int flags) {
        if (QString::fromUtf8(name).startsWith(ImageCopy::backupPrefix)) {
            errno = EPERM;
            return -1;
        }
        return real.unlinkat(dirFd, name, flags);
    };
    const ImageCopyResult result = ImageCopy::copy(source, destination, confirmed);
    const QStringList backups = entriesWithPrefix(folder, ImageCopy::backupPrefix);
    ASSERT_EQ(backups.size(), 1);
    const QString backup = QFileInfo(folder).canonicalFilePath() + "/" + backups.first();
    ASSERT_TRUE(result.warning);
    EXPECT_EQ(*result.warning, "The copy was saved, but a temporary file could not be removed:\n" + backup);
    EXPECT_EQ(contents(backup), QByteArray("old picture"));
    EXPECT_EQ(contents(destination), sourceBytes);
    EXPECT_TRUE(backups.first().size() == ImageCopy::backupPrefix.size() + 36);
    expectPromise(destination, std::nullopt);
}

TEST_F(ImageCopyTest, AFailureAfterTheExchangeKeepsTheRecoveryCopy) {
    const QString destination = folder + "/Old.png";
    writeFile(destination, "old picture");
    const auto confirmed = ImageCopy::validate(source, destination);
    const auto real = SafeFile::SystemCalls::real();
    SafeFile::systemCalls().fsync = [real](int fd) {
        struct stat st;
        ::fstat(fd, &st);
        if (S_ISDIR(st.st_mode)) {
            errno = EIO;
            return -1;
        }
        return real.fsync(fd);
    };
    const auto failure = failureOf([&] { ImageCopy::copy(source, destination, confirmed); });
    const QStringList backups = entriesWithPrefix(folder, ImageCopy::backupPrefix);
    ASSERT_EQ(backups.size(), 1);
    const QString backup = QFileInfo(folder).canonicalFilePath() + "/" + backups.first();
    EXPECT_EQ(failure.domain(), "ImageExport");
    EXPECT_EQ(failure.code(), 1);
    EXPECT_EQ(failure.errorDescription(), ImageCopyFailure::posix(EIO).errorDescription() +
                                              "\n\nA recovery copy was kept at:\n" + backup);
    EXPECT_EQ(contents(backup), QByteArray("old picture"));
    expectPromise(destination, QByteArray("old picture"));
}

} // namespace
