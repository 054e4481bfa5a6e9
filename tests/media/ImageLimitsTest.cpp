#include "media/ImageLimits.h"

#include "support/ImageFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>

namespace pegwillow {
namespace {

namespace Fixtures = testing::ImageFixtures;

TEST(ImageLimitsTest, ThePixelLimitHoldsAtEightyMillionWithoutOverflow) {
    struct Case {
        QSize size;
        bool within;
    };
    const Case cases[] = {
        {{10000, 8000}, true},       {{8000, 10000}, true}, {{10000, 8001}, false}, {{1, 80'000'000}, true},
        {{80'000'001, 1}, false},    {{1, 1}, true},        {{0, 10}, false},       {{10, 0}, false},
        {{-1, -1}, false},       // what a reader reports for a header it cannot read
        {{65536, 65537}, false}, // the product wraps around in 32 bits
        {{INT_MAX, INT_MAX}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + " x " + std::to_string(c.size.height()));
        EXPECT_EQ(ImageLimits::withinPixelLimit(c.size), c.within);
    }
}

TEST(ImageLimitsTest, TruncatedJpegAndGifAreIncompleteWhereOtherFormatsAreLeftToTheirReaders) {
    QTemporaryDir dir;
    for (const char* format : {"jpeg", "gif", "png"}) {
        SCOPED_TRACE(format);
        const QString file = dir.filePath(QStringLiteral("whole.%1").arg(Fixtures::extension(format)));
        ASSERT_TRUE(Fixtures::write(Fixtures::photo({200, 150}), file, format, 90));
        const QByteArray whole = Fixtures::readBytes(file);
        EXPECT_TRUE(ImageLimits::isComplete(whole, format));
        // PNG is its reader's to refuse: libpng fails on a short file, libjpeg only warns.
        EXPECT_EQ(ImageLimits::isComplete(whole.left(whole.size() / 2), format), QByteArray(format) == "png");
        EXPECT_EQ(ImageLimits::isComplete(whole.left(whole.size() - 2), format), QByteArray(format) == "png");
    }
}

TEST(ImageLimitsTest, OnlyRegularFilesOfOneByteUpToTheLimitAreRead) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(Fixtures::writeBytes(dir.filePath("empty.png"), {}));
    ASSERT_TRUE(Fixtures::writeBytes(dir.filePath("small.png"), "12345"));
    ASSERT_TRUE(Fixtures::writeSparse(dir.filePath("limit.png"), "head", ImageLimits::maxBytes));
    ASSERT_TRUE(Fixtures::writeSparse(dir.filePath("over.png"), "head", ImageLimits::maxBytes + 1));
    struct Case {
        const char* name;
        qint64 size; // -1: refused
    };
    const Case cases[] = {
        {"small.png", 5},    {"limit.png", ImageLimits::maxBytes}, {"over.png", -1}, {"empty.png", -1},
        {"fifo.png", -1}, // would block a reader that waited for a writer
        {"missing.png", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> data = ImageLimits::readFile(dir.filePath(c.name));
        EXPECT_EQ(data ? data->size() : -1, c.size);
        if (c.size == 5) {
            EXPECT_EQ(*data, "12345");
        }
    }
    EXPECT_FALSE(ImageLimits::readFile(dir.path()).has_value()) << "a folder";
}

} // namespace
} // namespace pegwillow
