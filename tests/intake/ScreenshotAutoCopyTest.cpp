#include "intake/ScreenshotAutoCopy.h"
#include "media/ImageData.h"
#include "media/ImageLimits.h"
#include "platform/FileDates.h"
#include "support/FakePasteboard.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

QByteArray fs(const QString& path) {
    return QFile::encodeName(path);
}

bool tag(const QString& path) {
    return ::setxattr(fs(path).constData(), "user.com.apple.metadata:kMDItemIsScreenCapture", "1", 1, 0) == 0;
}

QImage picture() {
    return ImageFixtures::screenshot(QSize(120, 80));
}

// Stored without compression, so that encoding it again would give other bytes.
QByteArray pngBytes(const QByteArray& marker) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100);
    writer.setText("Comment", QString::fromLatin1(marker));
    EXPECT_TRUE(writer.write(picture()));
    return bytes;
}

QString urlText(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + "\r\n";
}

// The file-system clock is coarse: rewrites `path` until its creation date lies after `than`.
bool createLaterThan(const QString& path, Seconds than, const QByteArray& bytes) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        QFile::remove(path);
        if (!ImageFixtures::writeBytes(path, bytes) || !tag(path))
            return false;
        if (const std::optional<Seconds> created = creationDate(path); created && *created > than)
            return true;
        ::usleep(1000);
    }
    return false;
}

// Timestamps come from a coarse clock: waits until it has moved past the file's status-change time, so that
// a change made now shows in the snapshot.
void waitForTheFileClock(const QString& path) {
    struct stat info {};
    ASSERT_EQ(::lstat(fs(path).constData(), &info), 0);
    for (int i = 0; i < 2000; ++i) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec ||
            (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
            return;
        ::usleep(1000);
    }
    FAIL() << "the file system's clock did not move";
}

// An auto-copy whose conversions finish when the test says, in any order.
class AutoCopyTest : public ::testing::Test {
protected:
    struct Call {
        QString url;
        ScreenshotAutoCopy::Completion done;
    };

    void SetUp() override { make(clock.now()); }

    void make(Seconds launchedAt) {
        copy = std::make_unique<ScreenshotAutoCopy>(
            board, launchedAt, [this](const QString& url, ScreenshotAutoCopy::Completion done) {
                calls.push_back({url, done});
            });
        copy->onFailure = [this](const AutoCopyError& error) { failures.push_back(error); };
    }

    // A tagged screenshot with its own PNG bytes.
    QString shot(const QString& name, const QByteArray& bytes) {
        const QString path = env.root() + "/" + name;
        EXPECT_TRUE(ImageFixtures::writeBytes(path, bytes));
        EXPECT_TRUE(tag(path));
        return path;
    }

    bool ask(const QString& path, bool fromSystemFolder = true) {
        return copy->request(
            path, fromSystemFolder, [this] { return cardStillThere; },
            [this, path] { copied.push_back(path); });
    }

    void finish(std::size_t call, ScreenshotAutoCopy::Result result) {
        ASSERT_LT(call, calls.size());
        calls[call].done(std::move(result));
        clock.runPending();
    }

    std::optional<QByteArray> clipboard(const QString& type) const {
        if (board.items.size() != 1)
            return std::nullopt;
        return board.items.front().data(type);
    }

    TestEnvironment env;
    ManualClock clock;
    FakePasteboard board;
    std::unique_ptr<ScreenshotAutoCopy> copy;
    std::vector<Call> calls;
    std::vector<AutoCopyError> failures;
    std::vector<QString> copied;
    bool cardStillThere = true;
};

TEST_F(AutoCopyTest, CopiesTheBytesAndTheFileAsOneItemThenSaysSo) {
    const QString path = shot("Screenshot one.png", pngBytes("one"));
    ASSERT_TRUE(ask(path));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, path);
    EXPECT_EQ(board.count, 0); // nothing is written before the conversion is back
    EXPECT_TRUE(copied.empty());

    finish(0, QByteArray("converted"));
    EXPECT_EQ(board.count, 1);
    ASSERT_EQ(board.items.size(), 1u);
    EXPECT_EQ(board.items[0].types(), QStringList({Pasteboard::png, Pasteboard::fileURL}));
    EXPECT_EQ(clipboard(Pasteboard::png), QByteArray("converted"));
    EXPECT_EQ(clipboard(Pasteboard::fileURL), urlText(path).toUtf8());
    EXPECT_EQ(copied, std::vector<QString>{path});
    EXPECT_TRUE(failures.empty());
}

TEST_F(AutoCopyTest, OnlyTaggedImagesFromTheSystemFolderQualify) {
    struct Case {
        const char* name;
        const char* file;
        bool fromSystemFolder;
        bool tagged;
        bool qualifies;
    };
    const Case cases[] = {
        {"tagged PNG from the system folder", "a.png", true, true, true},
        {"tagged JPEG from the system folder", "b.JPG", true, true, true},
        {"tagged HEIC from the system folder", "c.heic", true, true, true},
        {"not from the system folder", "d.png", false, true, false},
        {"not tagged", "e.png", true, false, false},
        {"neither", "f.png", false, false, false},
        {"a recording", "g.mov", true, true, false},
        {"an MPEG-4 recording", "h.mp4", true, true, false},
        {"no extension", "i", true, true, false},
        {"not an image type", "j.txt", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(clock.now()); // each case starts from a fresh instance
        calls.clear();
        const QString path = env.root() + "/" + c.file;
        ASSERT_TRUE(ImageFixtures::writeBytes(path, pngBytes(c.file)));
        if (c.tagged) {
            ASSERT_TRUE(tag(path));
        }
        EXPECT_EQ(ask(path, c.fromSystemFolder), c.qualifies);
        EXPECT_EQ(calls.size(), c.qualifies ? 1u : 0u);
    }
    EXPECT_EQ(board.count, 0);
}

TEST_F(AutoCopyTest, MissingFilesAndFoldersDoNotQualify) {
    EXPECT_FALSE(ask(env.root() + "/gone.png"));
    const QString folder = env.makeFolder("folder.png");
    ASSERT_TRUE(tag(folder));
    EXPECT_FALSE(ask(folder));
    EXPECT_TRUE(calls.empty());
}

TEST_F(AutoCopyTest, TheNewestScreenshotWinsWhicheverConversionEndsLast) {
    for (const bool firstEndsLast : {true, false}) {
        SCOPED_TRACE(firstEndsLast ? "first ends last" : "first ends first");
        make(clock.now());
        calls.clear();
        copied.clear();
        const QString first = shot(firstEndsLast ? "1a.png" : "2a.png", pngBytes("first"));
        const std::optional<Seconds> firstDate = creationDate(first);
        ASSERT_TRUE(firstDate);
        const QString second = env.root() + (firstEndsLast ? "/1b.png" : "/2b.png");
        ASSERT_TRUE(createLaterThan(second, *firstDate, pngBytes("second")));

        ASSERT_TRUE(ask(first));
        ASSERT_TRUE(ask(second));
        ASSERT_EQ(calls.size(), 2u);
        if (firstEndsLast) {
            finish(1, QByteArray("second bytes"));
            finish(0, QByteArray("first bytes"));
        } else {
            finish(0, QByteArray("first bytes"));
            finish(1, QByteArray("second bytes"));
        }
        EXPECT_EQ(clipboard(Pasteboard::png), QByteArray("second bytes"));
        EXPECT_EQ(clipboard(Pasteboard::fileURL), urlText(second).toUtf8());
        EXPECT_EQ(copied, std::vector<QString>{second});
        EXPECT_TRUE(failures.empty());
    }
}

TEST_F(AutoCopyTest, AScreenshotOlderThanTheNewestAcceptedIsRefused) {
    const QString older = shot("older.png", pngBytes("older"));
    const std::optional<Seconds> olderDate = creationDate(older);
    ASSERT_TRUE(olderDate);
    const QString newer = env.root() + "/newer.png";
    ASSERT_TRUE(createLaterThan(newer, *olderDate, pngBytes("newer")));

    ASSERT_TRUE(ask(newer));
    EXPECT_FALSE(ask(older)); // new to the line, but older than what was accepted
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(copy->latestDate(), *creationDate(newer));
}

TEST_F(AutoCopyTest, ScreenshotsCreatedBeforeLaunchAreNeverCopied) {
    const QString path = shot("before.png", pngBytes("before"));
    const std::optional<Seconds> created = creationDate(path);
    ASSERT_TRUE(created);
    make(*created + 0.001);
    EXPECT_FALSE(ask(path));
    make(*created);
    EXPECT_TRUE(ask(path)); // at the launch moment itself it counts
}

TEST_F(AutoCopyTest, TheSameFileReportedTwiceIsCopiedOnce) {
    const QString path = shot("twice.png", pngBytes("twice"));
    ASSERT_TRUE(ask(path));
    EXPECT_FALSE(ask(path));
    // The same file reached through another folder path (another watcher's view of it).
    const QString alias = env.root() + "/alias";
    ASSERT_EQ(::symlink(fs(env.root()).constData(), fs(alias).constData()), 0);
    const QString link = alias + "/twice.png";
    EXPECT_FALSE(ask(link));
    EXPECT_EQ(calls.size(), 1u);

    finish(0, QByteArray("bytes"));
    EXPECT_EQ(board.count, 1);
    EXPECT_EQ(copied.size(), 1u);
    EXPECT_FALSE(ask(path)); // nor once it has been copied
}

TEST_F(AutoCopyTest, AUserCopyDuringConversionStaysAndNothingIsReported) {
    for (const bool conversionFailed : {false, true}) {
        SCOPED_TRACE(conversionFailed ? "conversion failed" : "conversion succeeded");
        make(clock.now());
        calls.clear();
        const QString path = shot(conversionFailed ? "u1.png" : "u2.png", pngBytes("user"));
        ASSERT_TRUE(ask(path));
        PasteboardItem text;
        text.setString(Pasteboard::string, "the user's text");
        board.writeByOther({text});
        const std::int64_t count = board.count;

        finish(0, conversionFailed ? ScreenshotAutoCopy::Result(AutoCopyError::verification())
                                   : ScreenshotAutoCopy::Result(QByteArray("bytes")));
        EXPECT_EQ(board.count, count);
        EXPECT_EQ(clipboard(Pasteboard::string), QByteArray("the user's text"));
        EXPECT_TRUE(copied.empty());
        EXPECT_TRUE(failures.empty());
    }
}

TEST_F(AutoCopyTest, AUserCopyJustBeforeTheWriteStillWins) {
    const QString path = shot("late.png", pngBytes("late"));
    // The card check runs after the first look at the clipboard; a copy made there must still win.
    ASSERT_TRUE(copy->request(
        path, true,
        [this] {
            PasteboardItem text;
            text.setString(Pasteboard::string, "late copy");
            board.writeByOther({text});
            return true;
        },
        [this, path] { copied.push_back(path); }));
    finish(0, QByteArray("bytes"));
    EXPECT_EQ(clipboard(Pasteboard::string), QByteArray("late copy"));
    EXPECT_EQ(board.writes, 0);
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(AutoCopyTest, AFileChangedBeforeDeliveryIsNotCopied) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
    };
    const Case cases[] = {
        {"replaced by another file",
         [](const QString& path) {
             const QString other = path + ".new";
             ASSERT_TRUE(ImageFixtures::writeBytes(other, ImageFixtures::readBytes(path)));
             ASSERT_EQ(::rename(fs(other).constData(), fs(path).constData()), 0);
         }},
        {"rewritten with another size",
         [](const QString& path) {
             ASSERT_TRUE(ImageFixtures::writeBytes(path, pngBytes("other size, longer")));
         }},
        {"deleted", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
        {"its attributes changed",
         [](const QString& path) { ASSERT_EQ(::chmod(fs(path).constData(), 0600), 0); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool conversionFailed : {false, true}) {
            make(clock.now());
            calls.clear();
            const QString path = shot(QString("changed%1.png").arg(index++), pngBytes("x"));
            ASSERT_TRUE(ask(path));
            waitForTheFileClock(path);
            c.change(path);
            finish(0, conversionFailed ? ScreenshotAutoCopy::Result(AutoCopyError::verification())
                                       : ScreenshotAutoCopy::Result(QByteArray("bytes")));
        }
    }
    EXPECT_EQ(board.writes, 0);
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(AutoCopyTest, ACardTakenDownMeanwhileIsNotCopied) {
    const QString path = shot("down.png", pngBytes("down"));
    ASSERT_TRUE(ask(path));
    cardStillThere = false;
    finish(0, AutoCopyError::verification());
    EXPECT_EQ(board.writes, 0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(AutoCopyTest, FailuresOfAWantedCopyAreReported) {
    const QString path = shot("fails.png", pngBytes("fails"));
    ASSERT_TRUE(ask(path));
    finish(0, AutoCopyError::verification());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].description, "The saved copy could not be verified.");
    EXPECT_EQ(board.writes, 0);

    const QString next = env.root() + "/refused.png";
    ASSERT_TRUE(createLaterThan(next, *creationDate(path), pngBytes("refused")));
    ASSERT_TRUE(ask(next));
    board.refuseWrites = true;
    finish(1, QByteArray("bytes"));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].domain, "ScreenshotAutoCopy");
    EXPECT_EQ(failures[1].code, 1);
    EXPECT_FALSE(failures[1].description.isEmpty());
    EXPECT_EQ(board.writes, 1);
    EXPECT_TRUE(copied.empty());
}

TEST_F(AutoCopyTest, AResultArrivingAfterTheInstanceIsGoneIsDropped) {
    const QString path = shot("late.png", pngBytes("late"));
    ASSERT_TRUE(ask(path));
    ScreenshotAutoCopy::Completion done = calls[0].done;
    copy.reset();
    done(QByteArray("bytes"));
    clock.runPending();
    EXPECT_EQ(board.writes, 0);
    EXPECT_TRUE(copied.empty());
}

// The real conversion on the instance's own queue.
TEST(ScreenshotAutoCopyQueueTest, AJpegScreenshotArrivesAsPngAndAPngKeepsItsBytes) {
    TestEnvironment env;
    ManualClock clock;
    FakePasteboard board;
    ScreenshotAutoCopy copy(board, clock.now());
    EXPECT_EQ(copy.queue().label(), "app.pegwillow.screenshot-copy");
    int copied = 0;

    const QString jpeg = env.root() + "/shot.jpg";
    ASSERT_TRUE(ImageFixtures::write(picture(), jpeg, "jpeg"));
    ASSERT_TRUE(tag(jpeg));
    ASSERT_TRUE(copy.request(
        jpeg, true, [] { return true; }, [&] { ++copied; }));
    copy.queue().drain();
    clock.runPending();
    ASSERT_EQ(copied, 1);
    ASSERT_EQ(board.items.size(), 1u);
    const QByteArray png = board.items[0].data(Pasteboard::png).value_or(QByteArray());
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(QImage::fromData(png, "png").size(), picture().size());

    const QString pngFile = env.root() + "/shot.png";
    const QByteArray bytes = pngBytes("exact");
    ASSERT_TRUE(createLaterThan(pngFile, *creationDate(jpeg), bytes));
    ASSERT_TRUE(copy.request(
        pngFile, true, [] { return true; }, [&] { ++copied; }));
    copy.queue().drain();
    clock.runPending();
    ASSERT_EQ(copied, 2);
    ASSERT_EQ(board.items.size(), 1u);
    EXPECT_EQ(board.items[0].data(Pasteboard::png), bytes);
    EXPECT_EQ(board.items[0].data(Pasteboard::fileURL), urlText(pngFile).toUtf8());
}

class PreparePNGTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return env.root() + "/" + name; }
    static bool isVerification(const ScreenshotAutoCopy::Result& result) {
        const auto* error = std::get_if<AutoCopyError>(&result);
        return error && *error == AutoCopyError::verification();
    }
    TestEnvironment env;
};

TEST_F(PreparePNGTest, APngIsPassedThroughByteForByte) {
    const QByteArray bytes = pngBytes("a comment that re-encoding would lose");
    ASSERT_TRUE(ImageFixtures::writeBytes(path("a.png"), bytes));
    const ScreenshotAutoCopy::Result result = ScreenshotAutoCopy::preparePNG(path("a.png"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(result));
    EXPECT_EQ(std::get<QByteArray>(result), bytes);
    EXPECT_NE(encodedPNG(picture()), bytes); // so the check above could fail
}

TEST_F(PreparePNGTest, OtherFormatsAreEncodedWhateverTheirName) {
    for (const char* format : {"jpeg", "tiff", "heic", "webp"}) {
        SCOPED_TRACE(format);
        // Named .png: the content decides, so a JPEG under that name is not passed through as PNG.
        const QString file = path(QString("%1.png").arg(format));
        ASSERT_TRUE(ImageFixtures::write(picture(), file, format));
        const ScreenshotAutoCopy::Result result = ScreenshotAutoCopy::preparePNG(file);
        ASSERT_TRUE(std::holds_alternative<QByteArray>(result));
        const QByteArray& png = std::get<QByteArray>(result);
        EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_NE(png, ImageFixtures::readBytes(file));
        EXPECT_EQ(QImage::fromData(png, "png").size(), picture().size());
    }
}

TEST_F(PreparePNGTest, ThePixelLimitHoldsAtEightyMillion) {
    struct Case {
        QSize size;
        bool accepted;
    };
    for (const Case& c :
         {Case{{10000, 8000}, true}, Case{{10000, 8001}, false}, Case{{8001, 10000}, false}}) {
        SCOPED_TRACE(QString("%1 x %2").arg(c.size.width()).arg(c.size.height()).toStdString());
        const QString file = path("grey.png");
        ASSERT_TRUE(ImageFixtures::writeGreyPng(file, c.size));
        const ScreenshotAutoCopy::Result result = ScreenshotAutoCopy::preparePNG(file);
        if (c.accepted) {
            ASSERT_TRUE(std::holds_alternative<QByteArray>(result));
            EXPECT_EQ(std::get<QByteArray>(result), ImageFixtures::readBytes(file));
        } else {
            EXPECT_TRUE(isVerification(result));
        }
    }
}

TEST_F(PreparePNGTest, BadFilesFailWithTheVerificationError) {
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    ASSERT_TRUE(ImageFixtures::writeBytes(path("empty.png"), QByteArray()));
    ASSERT_TRUE(ImageFixtures::writeSparse(path("huge.png"), pngBytes("head"), ImageLimits::maxBytes + 1));
    ASSERT_TRUE(ImageFixtures::writeBytes(path("signature.png"), signature + QByteArray(200, 'x')));
    ASSERT_TRUE(ImageFixtures::writePngHeader(path("truncated.png"), 400, 300));
    ASSERT_TRUE(ImageFixtures::writePngHeader(path("tall.png"), 1, 80'000'001));
    ASSERT_TRUE(ImageFixtures::writeBytes(path("text.png"), "not an image at all"));
    for (const char* name :
         {"missing.png", "empty.png", "huge.png", "signature.png", "truncated.png", "tall.png", "text.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isVerification(ScreenshotAutoCopy::preparePNG(path(name))));
    }
}

TEST_F(PreparePNGTest, AFileOfExactlyTheByteLimitIsAccepted) {
    // A complete PNG followed by a hole up to 64 MiB: still one valid PNG, passed through whole.
    const QString file = path("limit.png");
    ASSERT_TRUE(ImageFixtures::writeSparse(file, pngBytes("head"), ImageLimits::maxBytes));
    const ScreenshotAutoCopy::Result result = ScreenshotAutoCopy::preparePNG(file);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(result));
    EXPECT_EQ(std::get<QByteArray>(result).size(), ImageLimits::maxBytes);
}

TEST_F(PreparePNGTest, AFolderIsNotARegularFile) {
    const ScreenshotAutoCopy::Result result = ScreenshotAutoCopy::preparePNG(env.makeFolder("folder.png"));
    ASSERT_TRUE(std::holds_alternative<AutoCopyError>(result));
    EXPECT_EQ(std::get<AutoCopyError>(result), AutoCopyError::notRegular());
}

} // namespace
