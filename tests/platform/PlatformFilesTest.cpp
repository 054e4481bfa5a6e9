#include "platform/ExtendedAttributes.h"
#include "platform/FileDates.h"
#include "platform/Paths.h"
#include "platform/Time.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;

TEST(ExtendedAttributesTest, CaptureMarkersAreReadFromTheUserNamespace) {
    TestEnvironment env;
    const QString file = env.root() + "/shot é.png";
    QFile(file).open(QIODevice::WriteOnly);
    const QString marker = "com.apple.metadata:kMDItemIsScreenCapture";
    EXPECT_EQ(ExtendedAttributes::linuxName(marker), "user.com.apple.metadata:kMDItemIsScreenCapture");
    EXPECT_FALSE(ExtendedAttributes::has(file, marker));
    ASSERT_EQ(::setxattr(QFile::encodeName(file).constData(),
                         "user.com.apple.metadata:kMDItemIsScreenCapture", "", 0, 0),
              0)
        << "the temporary folder's file system must support user xattrs";
    EXPECT_TRUE(ExtendedAttributes::has(file, marker)); // an empty value still counts
    const QByteArray plist = "bplist00";
    ::setxattr(QFile::encodeName(file).constData(), "user.rect", plist.constData(), size_t(plist.size()), 0);
    EXPECT_EQ(ExtendedAttributes::read(file, "rect"), plist);
    EXPECT_FALSE(ExtendedAttributes::read(file, "rect", 4)); // over the size limit
    EXPECT_FALSE(ExtendedAttributes::has(env.root() + "/missing.png", marker));

    // Links are followed, as the marker test expects.
    const QString link = env.root() + "/link.png";
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_TRUE(ExtendedAttributes::has(link, marker));
}

TEST(FileDatesTest, CreationDateIsTheBirthTimeAndMissingFilesHaveNone) {
    TestEnvironment env;
    const QString file = env.root() + "/new.png";
    const Seconds before = Clock::shared().now();
    QFile(file).open(QIODevice::WriteOnly);
    const std::optional<Seconds> created = creationDate(file);
    ASSERT_TRUE(created);
    EXPECT_NEAR(*created, before, 2.0);
    EXPECT_FALSE(creationDate(env.root() + "/missing.png"));

    // A dangling link is examined itself, not its target.
    const QString link = env.root() + "/dangling.png";
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(link).constData()), 0);
    EXPECT_TRUE(creationDate(link));
}

TEST(PathsTest, StandardizeAndExpand) {
    TestEnvironment env;
    const std::vector<std::pair<QString, QString>> cases{
        {"/a/b/../c/", "/a/c"}, {"/a//b/./c", "/a/b/c"}, {"/..", "/"}, {"/../x", "/x"}, {"/", "/"}, {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Paths::standardized(in), out) << in.toStdString();
    EXPECT_EQ(Paths::expandTilde("~"), env.home());
    EXPECT_EQ(Paths::expandTilde("~/Pictures"), env.home() + "/Pictures");
    EXPECT_EQ(Paths::expandTilde("/~/x"), "/~/x");
    EXPECT_EQ(Paths::desktop(), env.home() + "/Desktop");
    EXPECT_EQ(Paths::inbox(), env.inbox());
    EXPECT_EQ(Paths::configHome(), env.root() + "/config");
}

TEST(PathsTest, RelativeXdgFoldersAreIgnored) {
    TestEnvironment env;
    qputenv("XDG_CONFIG_HOME", "relative/config");
    qputenv("XDG_DATA_HOME", "");
    EXPECT_EQ(Paths::configHome(), env.home() + "/.config");
    EXPECT_EQ(Paths::applicationSupport(), env.home() + "/.local/share");
}

TEST(PathsTest, CanonicalLocationResolvesTheParentOnly) {
    TestEnvironment env;
    const QString real = env.makeFolder("real");
    ASSERT_TRUE(QFile::link(real, env.root() + "/alias"));
    const QString expected = QFileInfo(real).canonicalFilePath() + "/a.png";
    EXPECT_EQ(Paths::canonicalLocation(env.root() + "/alias/a.png"), expected);
    EXPECT_EQ(Paths::canonicalLocation(real + "/./x/../a.png"), expected);
    // The last component stays as named, even when it is itself a link.
    ASSERT_TRUE(QFile::link(real + "/a.png", real + "/b.png"));
    EXPECT_EQ(Paths::canonicalLocation(real + "/b.png"), QFileInfo(real).canonicalFilePath() + "/b.png");
}
