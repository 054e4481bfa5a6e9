#include "export/ExportCaptureFilter.h"
#include "export/ImageCopy.h"
#include "platform/Paths.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

class ExportCaptureFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = env.makeFolder("Desktop/Shots");
        source = env.makeFolder("source") + "/Shot.png";
        writeFile(source, "picture bytes");
        destination = folder + "/Copy.png";
    }

    // A real safe copy between begin and finish, as the save-as flow does.
    ImageCopyResult write() { return ImageCopy::copy(source, destination, std::nullopt); }

    TestEnvironment env;
    QString folder;
    QString source;
    QString destination;
    ExportCaptureFilter filter;
};

TEST_F(ExportCaptureFilterTest, HoldsBackReportsDuringTheWriteAndIgnoresTheUnchangedFile) {
    filter.begin(destination);
    EXPECT_TRUE(filter.shouldIgnore(destination));
    EXPECT_EQ(filter.deferred, QSet<QString>{destination});
    const ImageCopyResult result = write();
    EXPECT_EQ(filter.finish(destination, result), QStringList());
    EXPECT_TRUE(filter.pending.isEmpty());
    EXPECT_TRUE(filter.deferred.isEmpty());
    EXPECT_TRUE(filter.shouldIgnore(destination));
    EXPECT_TRUE(filter.shouldIgnore(destination)); // as long as it stays as written
}

TEST_F(ExportCaptureFilterTest, AfterAFailedWriteHeldReportsOfExistingFilesAreReturned) {
    const QString other = folder + "/Other.png";
    writeFile(destination, "a file that was already there");
    filter.begin(destination);
    EXPECT_TRUE(filter.shouldIgnore(destination));
    EXPECT_TRUE(filter.shouldIgnore(folder + "/./Copy.png"));
    EXPECT_FALSE(filter.shouldIgnore(other));
    EXPECT_EQ(filter.finish(destination, std::nullopt).size(), 2);
    EXPECT_FALSE(filter.shouldIgnore(destination));

    // A held report whose file is gone is dropped.
    filter.begin(destination);
    EXPECT_TRUE(filter.shouldIgnore(destination));
    ASSERT_TRUE(QFile::remove(destination));
    EXPECT_EQ(filter.finish(destination, std::nullopt), QStringList());
}

TEST_F(ExportCaptureFilterTest, AFileChangedDuringOrAfterTheWriteHangs) {
    filter.begin(destination);
    filter.shouldIgnore(destination);
    const ImageCopyResult result = write();
    writeFile(destination, "edited before the write was reported finished");
    EXPECT_EQ(filter.finish(destination, result), QStringList{destination});
    EXPECT_FALSE(filter.saved.contains(Paths::canonicalLocation(destination)));

    QFile::remove(destination);
    filter.begin(destination);
    const ImageCopyResult again = write();
    filter.finish(destination, again);
    ASSERT_TRUE(filter.shouldIgnore(destination));
    writeFile(destination, "edited later by the user");
    EXPECT_FALSE(filter.shouldIgnore(destination));
    EXPECT_TRUE(filter.saved.isEmpty());
}

TEST_F(ExportCaptureFilterTest, ADeletedWrittenFileIsForgottenAtTheNextFinish) {
    filter.begin(destination);
    filter.finish(destination, write());
    ASSERT_EQ(filter.saved.size(), 1);
    ASSERT_TRUE(QFile::remove(destination));
    const QString other = folder + "/Unrelated.png";
    filter.begin(other);
    filter.finish(other, std::nullopt);
    EXPECT_TRUE(filter.saved.isEmpty());
}

TEST_F(ExportCaptureFilterTest, OneKeyForEveryNameOfTheSamePlace) {
    ASSERT_TRUE(QFile::link(folder, env.root() + "/alias"));
    const QStringList names = {env.root() + "/alias/Copy.png", folder + "/./Copy.png",
                               folder + "/../Shots/Copy.png"};
    filter.begin(destination);
    for (const QString& name : names)
        EXPECT_TRUE(filter.shouldIgnore(name)) << name.toStdString();
    EXPECT_EQ(filter.deferred.size(), names.size()); // held as reported
    filter.finish(names.first(), write());
    EXPECT_TRUE(filter.pending.isEmpty());
    EXPECT_TRUE(filter.deferred.isEmpty());
    for (const QString& name : names)
        EXPECT_TRUE(filter.shouldIgnore(name)) << name.toStdString();
}

TEST_F(ExportCaptureFilterTest, SomethingOtherThanAFileAtTheWrittenPlaceIsNotIgnored) {
    filter.begin(destination);
    filter.finish(destination, write());
    ASSERT_TRUE(QFile::remove(destination));
    ASSERT_TRUE(QFile::link(source, destination));
    EXPECT_FALSE(filter.shouldIgnore(destination));
    EXPECT_TRUE(filter.saved.isEmpty());
}

TEST(ExportCaptureFilterShared, IsOneInstance) {
    EXPECT_EQ(&ExportCaptureFilter::shared(), &ExportCaptureFilter::shared());
}

} // namespace
