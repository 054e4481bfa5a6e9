#include "platform/SafeFile.h"
#include "support/ImageFixtures.h"
#include "support/TinyDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;
using Step = SafeFileFailure::Step;
using SafeFile::Replacement;
using SafeFile::StagedFile;

namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString fdPath(int fd) {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

FileSnapshot snapshotOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return FileSnapshot::of(st);
}

template <typename F> std::optional<SafeFileFailure> failureOf(F&& steps) {
    try {
        steps();
    } catch (const SafeFileFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// A rewrite as editors and tools make it: a new file renamed over the old one.
void rewrite(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(ImageFixtures::writeBytes(path + ".other", bytes));
    ASSERT_EQ(::rename(QFile::encodeName(path + ".other").constData(), QFile::encodeName(path).constData()),
              0);
}

// Root ignores permissions; the permission cases then run as the unprivileged user "nobody".
class Unprivileged {
public:
    Unprivileged()
        : switched_(::geteuid() == 0 && ::seteuid(65534) == 0) {}
    ~Unprivileged() {
        if (switched_) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool switched_;
};

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.path();
    }
    void TearDown() override { SafeFile::systemCalls() = SafeFile::SystemCalls::real(); }

    QTemporaryDir root;
    QString folder;
    const QByteArray bytes = QByteArray("new contents ").repeated(1000);
    const SafeFile::SystemCalls real = SafeFile::SystemCalls::real();
};

TEST_F(SafeFileTest, AStagedFileIsPrivateFlushedBeforeItsNameAndLeavesNothingElse) {
    std::vector<std::string> events;
    auto& calls = SafeFile::systemCalls();
    calls.mkdirat = [&](int dirFd, const char* name, unsigned mode) {
        events.push_back("mkdir " + std::to_string(mode));
        return real.mkdirat(dirFd, name, mode);
    };
    calls.fsync = [&](int fd) {
        const QString path = fdPath(fd);
        if (QFileInfo(path).isDir()) {
            events.push_back("flush folder, named " +
                             std::to_string(QFileInfo::exists(folder + "/Done.png")));
        } else {
            struct stat st {};
            ::fstat(fd, &st);
            events.push_back("flush " + std::to_string(st.st_size) + " bytes, mode " +
                             std::to_string(st.st_mode & 07777) + ", in a folder of mode " +
                             std::to_string(modeOf(QFileInfo(path).path())));
        }
        return real.fsync(fd);
    };
    calls.renameat2 = [&](int a, const char* from, int b, const char* to, unsigned flags) {
        events.push_back("rename to " + std::string(to) + " " + std::to_string(flags));
        return real.renameat2(a, from, b, to, flags);
    };
    {
        StagedFile staged(folder, ".private", "file.png");
        EXPECT_EQ(staged.path(), folder + "/.private/file.png");
        staged.write(bytes);
        staged.finish();
        staged.moveTo("Done.png");
        SafeFile::flush(staged.folder());
    }
    const std::vector<std::string> expected = {
        "mkdir 448",
        "flush " + std::to_string(bytes.size()) + " bytes, mode 384, in a folder of mode 448",
        "rename to Done.png " + std::to_string(RENAME_NOREPLACE),
        "flush folder, named 1",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ImageFixtures::readBytes(folder + "/Done.png"), bytes);
    EXPECT_EQ(entries(folder), QStringList{"Done.png"});

    // Beside its destination under a fresh hidden name; given up, it goes.
    {
        StagedFile beside(folder, ".Done.png-XXXXXX");
        EXPECT_TRUE(beside.name().startsWith(".Done.png-"));
        EXPECT_EQ(beside.name().size(), 16);
        EXPECT_TRUE(QFileInfo::exists(beside.path()));
        beside.write(bytes);
    }
    EXPECT_EQ(entries(folder), QStringList{"Done.png"});
}

// Each failure names its step and the system's error, and leaves nothing behind.
TEST_F(SafeFileTest, PermissionDenied) {
    const QString locked = folder + "/locked";
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const QString open = folder + "/open";
    ASSERT_TRUE(QDir().mkdir(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const struct {
        const char* what;
        std::function<void()> steps;
        Step step;
    } cases[] = {
        {"private folder", [&] { StagedFile(locked, ".private", "file"); }, Step::privateFolder},
        {"file beside", [&] { StagedFile(locked, ".file-XXXXXX"); }, Step::create},
        {"move into the folder",
         [&] {
             StagedFile staged(open, ".file-XXXXXX");
             staged.finish();
             SafeFile::moveExclusive(staged.folder(), staged.name(), AT_FDCWD,
                                     QFile::encodeName(locked + "/file"));
         },
         Step::move},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<SafeFileFailure> failure;
        {
            const Unprivileged nobody;
            failure = failureOf(c.steps);
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step(), c.step);
        EXPECT_EQ(failure->error(), EACCES);
        EXPECT_EQ(failure->description(), QString::fromLocal8Bit(std::strerror(EACCES)));
        EXPECT_EQ(entries(locked), QStringList());
        EXPECT_EQ(entries(open), QStringList());
    }
}

// A real full disk: a tiny tmpfs, filled.
TEST_F(SafeFileTest, NoSpaceLeft) {
    const TinyDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "tmpfs could not be mounted (needs root)";
    const QString filler = TinyDisk::fill(disk.path());
    for (const bool inPrivateFolder : {false, true}) {
        SCOPED_TRACE(inPrivateFolder ? "in a private folder" : "beside");
        const auto failure = failureOf([&] {
            std::optional<StagedFile> staged;
            if (inPrivateFolder)
                staged.emplace(disk.path(), ".private", "file");
            else
                staged.emplace(disk.path(), ".file-XXXXXX");
            staged->write(bytes);
            staged->finish();
        });
        ASSERT_TRUE(failure);
        // A full tmpfs may already refuse the private folder's entry.
        EXPECT_TRUE(failure->step() == Step::write || failure->step() == Step::privateFolder ||
                    failure->step() == Step::create)
            << int(failure->step());
        EXPECT_EQ(failure->error(), ENOSPC);
        EXPECT_EQ(entries(disk.path()), QStringList{QFileInfo(filler).fileName()});
    }
}

TEST_F(SafeFileTest, AFailedFlushLeavesNothing) {
    SafeFile::systemCalls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    for (const bool inPrivateFolder : {false, true}) {
        SCOPED_TRACE(inPrivateFolder ? "in a private folder" : "beside");
        const auto failure = failureOf([&] {
            std::optional<StagedFile> staged;
            if (inPrivateFolder)
                staged.emplace(folder, ".private", "file");
            else
                staged.emplace(folder, ".file-XXXXXX");
            staged->write(bytes);
            staged->finish();
            ADD_FAILURE() << "finished without a flush";
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step(), Step::flush);
        EXPECT_EQ(failure->error(), EIO);
        EXPECT_EQ(entries(folder), QStringList());
    }
}

// Where a file system refuses RENAME_NOREPLACE (EINVAL, or ENOSYS from an old kernel) a hard link takes
// the name just as exclusively; a taken name is refused either way and stays as it was.
TEST_F(SafeFileTest, RefusedRenameFlagsFallBackToALink) {
    for (const int refusal : {0, EINVAL, ENOSYS}) {
        SCOPED_TRACE(refusal);
        const QString sub = folder + "/" + QString::number(refusal);
        ASSERT_TRUE(QDir().mkdir(sub));
        std::vector<unsigned> flags;
        SafeFile::systemCalls().renameat2 = [&](int a, const char* from, int b, const char* to, unsigned f) {
            flags.push_back(f);
            if (refusal && f == RENAME_NOREPLACE) {
                errno = refusal;
                return -1;
            }
            return real.renameat2(a, from, b, to, f);
        };
        ASSERT_TRUE(ImageFixtures::writeBytes(sub + "/Taken.png", "someone else's"));
        const FileSnapshot taken = snapshotOf(sub + "/Taken.png");
        {
            StagedFile staged(sub, ".file-XXXXXX");
            staged.write(bytes);
            staged.finish();
            const auto failure = failureOf([&] { staged.moveTo("Taken.png"); });
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->step(), Step::move);
            EXPECT_EQ(failure->error(), EEXIST);
            EXPECT_EQ(snapshotOf(sub + "/Taken.png"), taken);
            // The next free name, past one another writer takes meanwhile.
            int asked = 0;
            const QString landed = staged.moveToFreeName([&] {
                const QString name = sub + QStringLiteral("/Free %1.png").arg(++asked);
                if (asked == 1)
                    ImageFixtures::writeBytes(name, "taken meanwhile");
                return name;
            });
            EXPECT_EQ(landed, sub + "/Free 2.png");
        }
        EXPECT_EQ(ImageFixtures::readBytes(sub + "/Free 2.png"), bytes);
        EXPECT_EQ(ImageFixtures::readBytes(sub + "/Free 1.png"), "taken meanwhile");
        EXPECT_EQ(ImageFixtures::readBytes(sub + "/Taken.png"), "someone else's");
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(sub + "/Free 2.png").constData(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the staged name must be gone";
        EXPECT_EQ(entries(sub), (QStringList{"Free 1.png", "Free 2.png", "Taken.png"}));
        EXPECT_EQ(flags, std::vector<unsigned>(3, RENAME_NOREPLACE));
    }

    // Neither the flag nor a link (a file system without hard links): the name is not taken and the staged
    // file goes.
    SafeFile::systemCalls().renameat2 = [](int, const char*, int, const char*, unsigned) {
        errno = EINVAL;
        return -1;
    };
    SafeFile::systemCalls().linkat = [](int, const char*, int, const char*) {
        errno = EPERM;
        return -1;
    };
    const QString sub = folder + "/neither";
    ASSERT_TRUE(QDir().mkdir(sub));
    {
        StagedFile staged(sub, ".file-XXXXXX");
        staged.finish();
        const auto failure = failureOf([&] { staged.moveTo("New.png"); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error(), EPERM);
    }
    EXPECT_EQ(entries(sub), QStringList());
}

TEST_F(SafeFileTest, RefusedExchangeReplacesNothing) {
    SafeFile::systemCalls().renameat2 = [](int, const char*, int, const char*, unsigned) {
        errno = EINVAL;
        return -1;
    };
    ASSERT_TRUE(ImageFixtures::writeBytes(folder + "/Shot.png", "old"));
    const FileSnapshot old = snapshotOf(folder + "/Shot.png");
    {
        StagedFile staged(folder, ".Shot.png-XXXXXX");
        staged.write(bytes);
        staged.finish();
        const auto failure =
            failureOf([&] { staged.replace("Shot.png", [](int, const QByteArray&) { return true; }); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step(), Step::exchange);
        EXPECT_EQ(failure->error(), EINVAL);
    }
    EXPECT_EQ(snapshotOf(folder + "/Shot.png"), old);
    EXPECT_EQ(entries(folder), QStringList{"Shot.png"});
}

// Another program rewrites the file after its snapshot was taken, right before the exchange: the file moved
// aside is not the confirmed one, so it goes back and the new file is given up. Where it cannot go back, it
// is kept at the staged name. Without a version to confirm, only a regular file is replaced.
TEST_F(SafeFileTest, AnotherProgramActsBetweenTheSnapshotAndTheExchange) {
    const struct {
        const char* what;
        bool rewrites;
        bool putBackFails;
        bool putsAFolder;
        bool knowsVersion;
        Replacement expected;
    } cases[] = {
        {"nobody", false, false, false, true, Replacement::replaced},
        {"nobody, no version", false, false, false, false, Replacement::replaced},
        {"rewritten", true, false, false, true, Replacement::changed},
        {"rewritten, cannot go back", true, true, false, true, Replacement::changedAndKept},
        {"a folder in its place", false, false, true, false, Replacement::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString sub = folder + "/" + QString::fromUtf8(c.what);
        ASSERT_TRUE(QDir().mkdir(sub));
        const QString target = sub + "/Shot.png";
        ASSERT_TRUE(ImageFixtures::writeBytes(target, "confirmed"));
        const FileSnapshot confirmed = snapshotOf(target);
        int exchanges = 0;
        SafeFile::systemCalls().renameat2 = [&](int a, const char* from, int b, const char* to, unsigned f) {
            if (f == RENAME_EXCHANGE && ++exchanges == 1) {
                if (c.rewrites)
                    rewrite(target, "theirs");
                if (c.putsAFolder) {
                    QFile::remove(target);
                    QDir().mkdir(target);
                }
            }
            if (f == RENAME_EXCHANGE && exchanges == 2 && c.putBackFails) {
                errno = EIO;
                return -1;
            }
            return real.renameat2(a, from, b, to, f);
        };
        QByteArray stagedName;
        Replacement replacement;
        {
            StagedFile staged(sub, ".Shot.png-XXXXXX");
            stagedName = staged.name();
            staged.write(bytes);
            staged.finish();
            replacement = staged.replace("Shot.png", [&](int dirFd, const QByteArray& aside) {
                return !c.knowsVersion || SafeFile::isVersion(dirFd, aside, confirmed);
            });
        }
        EXPECT_EQ(replacement, c.expected);
        switch (c.expected) {
        case Replacement::replaced:
            EXPECT_EQ(ImageFixtures::readBytes(target), bytes);
            EXPECT_EQ(entries(sub), QStringList{"Shot.png"});
            break;
        case Replacement::changed:
            if (c.putsAFolder)
                EXPECT_TRUE(QFileInfo(target).isDir());
            else
                EXPECT_EQ(ImageFixtures::readBytes(target), "theirs");
            EXPECT_EQ(entries(sub), QStringList{"Shot.png"});
            break;
        case Replacement::changedAndKept:
            EXPECT_EQ(ImageFixtures::readBytes(target), bytes);
            EXPECT_EQ(ImageFixtures::readBytes(sub + "/" + QFile::decodeName(stagedName)), "theirs");
            EXPECT_EQ(entries(sub), (QStringList{QFile::decodeName(stagedName), "Shot.png"}));
            break;
        }
    }
}

// A version is identity, size and modification time; the status-change time a rename moves does not count.
TEST_F(SafeFileTest, SameVersionIgnoresOnlyTheStatusChange) {
    const QString path = folder + "/a";
    ASSERT_TRUE(ImageFixtures::writeBytes(path, "12345"));
    const FileSnapshot before = snapshotOf(path);
    const FileDescriptor dir = SafeFile::openFolder(folder);
    EXPECT_TRUE(SafeFile::isVersion(dir.get(), "a", before));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0); // only the status changes
    EXPECT_TRUE(SafeFile::isVersion(dir.get(), "a", before));
    const struct timespec times[2] = {{1, 0}, {1700000000, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_FALSE(SafeFile::isVersion(dir.get(), "a", before));
    const FileSnapshot touched = snapshotOf(path);
    rewrite(path, "12345"); // same bytes, another file
    EXPECT_FALSE(SafeFile::isVersion(dir.get(), "a", touched));
    EXPECT_FALSE(SafeFile::isVersion(dir.get(), "missing", before));
}

TEST_F(SafeFileTest, ReadsWithinALimit) {
    const QByteArray large = QByteArray("0123456789").repeated(5000);
    const struct {
        const char* what;
        std::int64_t limit;
        bool fits;
    } cases[] = {
        {"exactly the limit", large.size(), true},
        {"one byte over", large.size() - 1, false},
        {"far over", 10, false},
    };
    const QString path = folder + "/data";
    ASSERT_TRUE(ImageFixtures::writeBytes(path, large));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        QByteArray read;
        const auto failure = failureOf([&] { read = SafeFile::readAll(fd.get(), c.limit); });
        if (c.fits) {
            EXPECT_FALSE(failure);
            EXPECT_EQ(read, large);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->step(), Step::read);
            EXPECT_EQ(failure->error(), EFBIG);
        }
    }
    // A pipe reports no size: the limit still holds while reading.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const FileDescriptor in(ends[0]);
    {
        const FileDescriptor out(ends[1]);
        ASSERT_EQ(::write(out.get(), large.constData(), 30000), 30000);
    }
    const auto failure = failureOf([&] { SafeFile::readAll(in.get(), 20000); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error(), EFBIG);
}

TEST_F(SafeFileTest, CopiesAllOrWhatTheSourceStillHas) {
    const QByteArray large = QByteArray("abcdefgh").repeated(300000); // past one buffer
    ASSERT_TRUE(ImageFixtures::writeBytes(folder + "/source", large));
    const FileDescriptor from(::open(QFile::encodeName(folder + "/source").constData(), O_RDONLY));
    {
        StagedFile staged(folder, ".copy-XXXXXX");
        EXPECT_EQ(SafeFile::copyAll(from.get(), staged.fd(), large.size() + 100), large.size());
        staged.finish();
        staged.moveTo("copy");
    }
    EXPECT_EQ(ImageFixtures::readBytes(folder + "/copy"), large);
}

TEST_F(SafeFileTest, CreatesFoldersWithTheirParents) {
    const QString deep = folder + "/a/b/c";
    EXPECT_EQ(SafeFile::createFolder(deep, 0700), 0);
    EXPECT_EQ(modeOf(folder + "/a"), 0700);
    EXPECT_EQ(modeOf(deep), 0700);
    EXPECT_EQ(SafeFile::createFolder(deep, 0700), 0); // already there
    ASSERT_TRUE(ImageFixtures::writeBytes(folder + "/file", "x"));
    EXPECT_EQ(SafeFile::createFolder(folder + "/file", 0700), ENOTDIR);
    EXPECT_EQ(SafeFile::createFolder(folder + "/file/inside", 0700), ENOTDIR);
    const auto failure = failureOf([&] { SafeFile::openFolder(folder + "/file"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step(), Step::openFolder);
    EXPECT_EQ(failure->error(), ENOTDIR);
}

} // namespace
