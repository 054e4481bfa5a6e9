#include "platform/ImageCopyOutcome.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// What reading a snapshot threw, if it threw.
std::optional<ImageCopyFailure> failureOf(const QString& path) {
    try {
        ExportFileSnapshot::read(path);
    } catch (const ImageCopyFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace

TEST(ExportFileSnapshotTest, ReadsTheFileWithoutFollowingLinks) {
    TestEnvironment env;
    const QString folder = env.makeFolder("Pictures");
    const QString path = folder + "/stamp.png";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("12345"), 5);
    }
    const struct timespec times[2] = {{100, 1}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);

    const auto snapshot = ExportFileSnapshot::read(path);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->device, static_cast<std::int32_t>(st.st_dev));
    EXPECT_EQ(snapshot->inode, st.st_ino);
    EXPECT_EQ(snapshot->size, 5);
    EXPECT_EQ(snapshot->modifiedSeconds, 1700000000);
    EXPECT_EQ(snapshot->modifiedNanoseconds, 123456789);
    EXPECT_EQ(snapshot->changedSeconds, st.st_ctim.tv_sec);
    EXPECT_EQ(snapshot->changedNanoseconds, st.st_ctim.tv_nsec);

    EXPECT_EQ(ExportFileSnapshot::read(folder + "/missing.png"), std::nullopt);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path).constData(), QFile::encodeName(folder + "/link.png").constData()),
        0);
    const auto link = failureOf(folder + "/link.png");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->error(), ImageCopyError::notRegular);
    const auto notFolder = failureOf(path + "/inside.png");
    ASSERT_TRUE(notFolder);
    EXPECT_EQ(notFolder->domain(), "POSIX");
    EXPECT_EQ(notFolder->code(), ENOTDIR);

    // A change of attributes alone is a new version.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_NE(ExportFileSnapshot::read(path), snapshot);
}

TEST(ImageCopyFailureTest, ErrorsCarryTheirTexts) {
    const std::vector<std::pair<ImageCopyError, QString>> texts = {
        {ImageCopyError::sameFile, "Choose a different name or folder."},
        {ImageCopyError::extensionChanged, "Keep the original file extension."},
        {ImageCopyError::sourceChanged, "The image changed or is no longer available."},
        {ImageCopyError::destinationChanged, "The destination changed. Choose the file again."},
        {ImageCopyError::notRegular, "The destination must be a regular file."},
        {ImageCopyError::verification, "The saved copy could not be verified."},
    };
    for (const auto& [error, text] : texts) {
        EXPECT_EQ(errorDescription(error), text);
        EXPECT_EQ(ImageCopyFailure(error).errorDescription(), text);
        EXPECT_EQ(ImageCopyFailure(error).error(), error);
    }
}
