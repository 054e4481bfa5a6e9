#include "line/Line.h"

#include "platform/Defaults.h"
#include "platform/SafeFile.h"
#include "support/FakePasteboard.h"
#include "support/FakeSounds.h"
#include "support/FakeWorkspace.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

constexpr qint64 MiB = 1 << 20;

class ItemActionsTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    LogCapture log;
    QString inbox = env.makeFolder("data/Pegwillow/Screenshots");
    QString shots = env.makeFolder("shots");
    std::unique_ptr<Line> line = std::make_unique<Line>();

    // Hangs the file with a ready thumbnail, so that any file (or none) can be a card.
    QUuid hang(const QString& path) {
        auto thumbnail = std::make_shared<const QImage>(QImage(32, 20, QImage::Format_RGB32));
        const std::optional<QUuid> id = line->hang(path, true, false, thumbnail);
        EXPECT_TRUE(id) << path.toStdString();
        return id.value_or(QUuid());
    }
    QString capture(const QString& folder, const QString& name, QSize size = {64, 40}) {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(ImageFixtures::write(ImageFixtures::screenshot(size), path, "png"));
        return path;
    }
    const Pegged* item(const QUuid& id) const {
        for (const Pegged& p : line->items())
            if (p.id == id)
                return &p;
        return nullptr;
    }
    bool isLive(const QUuid& id) const { return item(id) && !item(id)->falling; }
    QByteArray clipboard(const QString& type) const {
        return pasteboard.items.empty() ? QByteArray("<empty>")
                                        : pasteboard.items[0].data(type).value_or(QByteArray("<absent>"));
    }
    static QByteArray uriList(const QString& path) {
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8() + "\r\n";
    }
    static QImage decoded(const QByteArray& data) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return reader.format() == "png" ? reader.read() : QImage();
    }
};

// ---- copy ---------------------------------------------------------------------------------------------

TEST_F(ItemActionsTest, CopyPutsAPNGAsItIsAndTheFileURLInOneItem) {
    const QString path = capture(shots, "Shot #1 100% été.png");
    const QUuid id = hang(path);
    line->copy(id);
    ASSERT_EQ(pasteboard.items.size(), 1u);
    EXPECT_EQ(pasteboard.items[0].types(), (QStringList{Pasteboard::png, Pasteboard::fileURL}));
    EXPECT_EQ(clipboard(Pasteboard::png), ImageFixtures::readBytes(path));
    EXPECT_EQ(clipboard(Pasteboard::fileURL),
              QUrl::fromLocalFile(shots).toString(QUrl::FullyEncoded).toUtf8() +
                  "/Shot%20%231%20100%25%20%C3%A9t%C3%A9.png\r\n");
    EXPECT_EQ(line->copiedID(), id);
    clock.advance(1.2);
    EXPECT_FALSE(line->copiedID());
}

TEST_F(ItemActionsTest, CopyEncodesOtherImagesAsPNGWithTheirOrientationApplied) {
    const QImage picture = ImageFixtures::quadrants({80, 40}, Qt::red, Qt::green, Qt::blue, Qt::yellow);
    struct Case {
        const char* format;
        const char* name;
        int orientation; // 0: none written
        QSize shown;
        QColor topLeft;
    };
    const Case cases[] = {
        {"jpeg", "a.jpg", 0, {80, 40}, Qt::red},
        {"jpeg", "turned.jpg", 6, {40, 80}, Qt::blue}, // 6: turned 90° clockwise to show
        {"tiff", "a.tiff", 0, {80, 40}, Qt::red},
        {"webp", "a.webp", 0, {80, 40}, Qt::red},
        {"heic", "a.heic", 0, {80, 40}, Qt::red},
        {"jpeg", "jpeg named.png", 0, {80, 40}, Qt::red}, // the content decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = shots + "/" + c.name;
        ASSERT_TRUE(c.orientation ? ImageFixtures::writeJpegWithOrientation(picture, path, c.orientation)
                                  : ImageFixtures::write(picture, path, c.format, 95));
        line->copy(hang(path));
        const QByteArray png = clipboard(Pasteboard::png);
        const QImage image = decoded(png);
        ASSERT_FALSE(image.isNull()) << "not PNG data";
        EXPECT_NE(png, ImageFixtures::readBytes(path));
        EXPECT_EQ(image.size(), c.shown);
        const QColor topLeft = image.pixelColor(5, 5);
        EXPECT_LT(std::abs(topLeft.red() - c.topLeft.red()) + std::abs(topLeft.green() - c.topLeft.green()) +
                      std::abs(topLeft.blue() - c.topLeft.blue()),
                  60)
            << topLeft.name().toStdString();
        EXPECT_EQ(clipboard(Pasteboard::fileURL), uriList(path));
    }
}

// One bit a pixel: an image at the pixel limit in 10 MB.
bool monoTIFF(const QString& path, QSize size) {
    QImage image(size, QImage::Format_Mono);
    image.fill(0);
    return ImageFixtures::write(image, path, "tiff");
}

TEST_F(ItemActionsTest, CopyPutsOnlyTheFileURLWhenThereIsNoImageWithinTheLimits) {
    const QByteArray smallPNG = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ImageFixtures::screenshot({16, 16}).save(&buffer, "PNG");
        return bytes;
    }();
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        bool png;
    };
    const Case cases[] = {
        {"movie.mov", [](const QString& p) { return ImageFixtures::writeBytes(p, "movie"); }, false},
        {"movie.MP4", [](const QString& p) { return ImageFixtures::writeBytes(p, "movie"); }, false},
        {"at the byte limit.png",
         [&](const QString& p) { return ImageFixtures::writeSparse(p, smallPNG, 64 * MiB); }, true},
        {"a byte over.png",
         [&](const QString& p) { return ImageFixtures::writeSparse(p, smallPNG, 64 * MiB + 1); }, false},
        {"at the pixel limit.png",
         [](const QString& p) { return ImageFixtures::writePngHeader(p, 10000, 8000); }, true},
        {"a row over.png", [](const QString& p) { return ImageFixtures::writePngHeader(p, 10000, 8001); },
         false},
        {"at the pixel limit.tiff",
         [](const QString& p) {
             return monoTIFF(p, {10000, 8000});
         },
         true},
        {"a row over.tiff",
         [](const QString& p) {
             return monoTIFF(p, {10000, 8001});
         },
         false},
        {"not an image.png", [](const QString& p) { return ImageFixtures::writeBytes(p, "hello"); }, false},
        {"empty.png", [](const QString& p) { return ImageFixtures::writeBytes(p, ""); }, false},
        {"folder.png", [](const QString& p) { return QDir().mkdir(p); }, false},
        {"gone.png", [](const QString&) { return true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = shots + "/" + c.name;
        ASSERT_TRUE(c.make(path));
        const QUuid id = hang(path);
        line->copy(id);
        ASSERT_EQ(pasteboard.items.size(), 1u);
        EXPECT_EQ(pasteboard.items[0].types().contains(Pasteboard::png), c.png);
        EXPECT_EQ(clipboard(Pasteboard::fileURL), uriList(path));
        EXPECT_EQ(line->copiedID(), id);
        if (c.png && path.endsWith(".png")) {
            EXPECT_EQ(clipboard(Pasteboard::png).size(), QFileInfo(path).size()) << "passed as it is";
        }
    }
}

TEST_F(ItemActionsTest, ACopyTheClipboardRefusedShowsNoCopiedTag) {
    const QUuid id = hang(capture(shots, "a.png"));
    pasteboard.refuseWrites = true;
    line->copy(id);
    EXPECT_EQ(pasteboard.writes, 1);
    EXPECT_FALSE(line->copiedID());
    EXPECT_EQ(log.errors.size(), 1);

    line->copy(QUuid::createUuid());
    EXPECT_EQ(pasteboard.writes, 1) << "no item, no write";
}

// ---- hand-offs ----------------------------------------------------------------------------------------

TEST_F(ItemActionsTest, OpenAndRevealHandTheFileToTheDesktop) {
    const QString path = capture(shots, "a.png");
    const QUuid id = hang(path);
    line->open(id);
    line->reveal(id);
    line->open(QUuid::createUuid());
    EXPECT_EQ(workspace.opened, QStringList{path});
    EXPECT_EQ(workspace.revealed, QStringList{path});
}

TEST_F(ItemActionsTest, QuickLookShowsAllLiveCardsInLineOrderFromThisOne) {
    std::vector<QUuid> ids;
    QStringList paths;
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) {
        paths << capture(shots, name);
        ids.push_back(hang(paths.back()));
    }
    line->drop(ids[1], true);
    QStringList shownURLs;
    int shownIndex = -1;
    int shows = 0;
    line->quickLook(ids[3]); // not handed yet: nothing happens
    line->handOffs.quickLook = [&](const QStringList& urls, int index) {
        shownURLs = urls;
        shownIndex = index;
        ++shows;
    };
    line->quickLook(ids[3]);
    EXPECT_EQ(shownURLs, (QStringList{paths[0], paths[2], paths[3]}));
    EXPECT_EQ(shownIndex, 2);
    line->quickLook(ids[1]); // falling
    line->quickLook(QUuid::createUuid());
    EXPECT_EQ(shows, 1);
}

TEST_F(ItemActionsTest, MarkupTrimsMoviesAndMarksUpImagesEditAndExportTakeLiveImagesOnly) {
    const QString image = capture(shots, "a.png");
    const QString movie = shots + "/b.mov";
    ASSERT_TRUE(ImageFixtures::writeBytes(movie, "movie"));
    const QString falling = capture(shots, "c.png");
    const QUuid imageID = hang(image), movieID = hang(movie), fallingID = hang(falling);
    line->drop(fallingID, true);

    for (const QUuid& id : {imageID, movieID, fallingID}) { // nothing handed yet
        line->markup(id);
        line->edit(id);
        line->exportCopy(id);
    }
    QStringList marked, edited, exported;
    std::vector<std::pair<QString, QSize>> trimmed;
    line->handOffs.markup = [&](const QString& url) { marked << url; };
    line->handOffs.trim = [&](const QString& url, QSize size) { trimmed.emplace_back(url, size); };
    line->handOffs.edit = [&](const QString& url) { edited << url; };
    line->handOffs.exportCopy = [&](const QString& url) { exported << url; };
    for (const QUuid& id : {imageID, movieID, fallingID, QUuid::createUuid()}) {
        line->markup(id);
        line->edit(id);
        line->exportCopy(id);
    }
    EXPECT_EQ(marked, (QStringList{image, falling}));
    ASSERT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(trimmed[0].first, movie);
    EXPECT_EQ(trimmed[0].second, QSize(32, 20)) << "the thumbnail's size";
    EXPECT_EQ(edited, QStringList{image});
    EXPECT_EQ(exported, QStringList{image});
}

// ---- the Desktop --------------------------------------------------------------------------------------

TEST_F(ItemActionsTest, SaveToDesktopMovesTheFileToAFreeNameAndTheCardFallsQuietly) {
    const QString existing = capture(env.desktop(), "Screenshot.png", {10, 10});
    const QByteArray existingBytes = ImageFixtures::readBytes(existing);
    const QString source = capture(inbox, "Screenshot.png");
    const QByteArray bytes = ImageFixtures::readBytes(source);
    const QUuid id = hang(source);
    line->saveToDesktop(id);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(ImageFixtures::readBytes(env.desktop() + "/Screenshot 2.png"), bytes);
    EXPECT_EQ(ImageFixtures::readBytes(existing), existingBytes);
    ASSERT_TRUE(item(id));
    EXPECT_TRUE(item(id)->falling);
    EXPECT_TRUE(sounds.played.empty());
    EXPECT_TRUE(log.errors.isEmpty());

    // A file that is on the Desktop already takes the next free name: its own is taken by itself.
    const QUuid again = hang(existing);
    line->saveToDesktop(again);
    EXPECT_FALSE(QFileInfo::exists(existing));
    EXPECT_EQ(ImageFixtures::readBytes(env.desktop() + "/Screenshot 3.png"), existingBytes);
}

// A file system without renaming that never replaces (RENAME_NOREPLACE refused): a hard link takes the free
// name just as exclusively.
TEST_F(ItemActionsTest, SaveToDesktopWorksWhereTheFileSystemRefusesTheNoReplaceFlag) {
    const SafeFile::SystemCalls real = SafeFile::SystemCalls::real();
    SafeFile::systemCalls().renameat2 = [&](int a, const char* from, int b, const char* to, unsigned flags) {
        if (flags == RENAME_NOREPLACE) {
            errno = EINVAL;
            return -1;
        }
        return real.renameat2(a, from, b, to, flags);
    };
    // Two cards of one name: the second takes the next free name, the first stays.
    const QString first = capture(shots, "Screenshot.png", {10, 10});
    const QString second = capture(inbox, "Screenshot.png");
    const QByteArray firstBytes = ImageFixtures::readBytes(first),
                     secondBytes = ImageFixtures::readBytes(second);
    for (const QString& source : {first, second})
        line->saveToDesktop(hang(source));
    SafeFile::systemCalls() = real;
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join('\n').toStdString();
    EXPECT_EQ(sounds.beeps, 0);
    EXPECT_FALSE(QFileInfo::exists(first) || QFileInfo::exists(second));
    EXPECT_EQ(ImageFixtures::readBytes(env.desktop() + "/Screenshot.png"), firstBytes);
    EXPECT_EQ(ImageFixtures::readBytes(env.desktop() + "/Screenshot 2.png"), secondBytes);
}

TEST_F(ItemActionsTest, SaveToDesktopMakesAMissingDesktopFolder) {
    ASSERT_TRUE(QDir(env.desktop()).removeRecursively());
    const QString source = capture(inbox, "Screenshot.png");
    const QUuid id = hang(source);
    line->saveToDesktop(id);
    EXPECT_TRUE(QFileInfo::exists(env.desktop() + "/Screenshot.png"));
    EXPECT_FALSE(isLive(id));
}

TEST_F(ItemActionsTest, SaveToDesktopAcrossFileSystemsLeavesOneWholeFile) {
    // /dev/shm is a tmpfs, another file system than the temporary folder's on any usual Linux.
    QTemporaryDir other(QStringLiteral("/dev/shm/pegwillow-test-XXXXXX"));
    ASSERT_TRUE(other.isValid()) << "this test needs a writable /dev/shm";
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(QFile::encodeName(env.root()).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other.path()).constData(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "this test needs /dev/shm on another file system than "
                                  << env.root().toStdString();
    ASSERT_TRUE(QDir(env.desktop()).removeRecursively());
    ASSERT_TRUE(QFile::link(other.path(), env.desktop()));
    capture(env.desktop(), "Screenshot.png", {10, 10});

    const QString source = capture(inbox, "Screenshot.png", {300, 200});
    const QByteArray bytes = ImageFixtures::readBytes(source);
    const QByteArray source8 = QFile::encodeName(source);
    ASSERT_EQ(::setxattr(source8.constData(), "user.com.apple.metadata:kMDItemIsScreenCapture", "1", 1, 0),
              0);
    ASSERT_EQ(::chmod(source8.constData(), 0640), 0);
    const struct timespec times[2] = {{1'600'000'000, 5}, {1'600'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source8.constData(), times, 0), 0);

    const QUuid id = hang(source);
    line->saveToDesktop(id);
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(source));
    const QString moved = other.path() + "/Screenshot 2.png";
    EXPECT_EQ(ImageFixtures::readBytes(moved), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(moved).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123'456'789);
    char marker[8] = {};
    EXPECT_EQ(::getxattr(QFile::encodeName(moved).constData(),
                         "user.com.apple.metadata:kMDItemIsScreenCapture", marker, sizeof marker),
              1);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Screenshot 2.png", "Screenshot.png"}))
        << "no staging file is left";
    EXPECT_FALSE(isLive(id));
}

TEST_F(ItemActionsTest, SaveToDesktopThatFailsKeepsTheFileAndTheCardAndBeeps) {
    struct Case {
        const char* name;
        std::function<void(const QString& source)> spoil;
        QString logged;
    };
    const Case cases[] = {
        {"file deleted", [](const QString& s) { QFile::remove(s); },
         "Could not save to Desktop: \u201CScreenshot.png\u201D could not be moved: No such file or "
         "directory"},
        {"file replaced by a folder",
         [](const QString& s) {
             QFile::remove(s);
             QDir().mkdir(s);
         },
         "Could not save to Desktop: \u201CScreenshot.png\u201D is a folder, not a capture"},
        {"Desktop is a file",
         [this](const QString&) {
             QDir(env.desktop()).removeRecursively();
             ImageFixtures::writeBytes(env.desktop(), "x");
         },
         "Could not save to Desktop: the Desktop is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = capture(inbox, "Screenshot.png");
        const QUuid id = hang(source);
        c.spoil(source);
        const int beeps = sounds.beeps;
        log.errors.clear();
        line->saveToDesktop(id);
        EXPECT_EQ(log.errors, QStringList{c.logged});
        EXPECT_EQ(sounds.beeps, beeps + 1);
        EXPECT_TRUE(isLive(id));
        line->drop(id, true);
        clock.advance(1);
        QDir(source).removeRecursively();
        QFile::remove(source);
        QFile::remove(env.desktop());
        QDir().mkpath(env.desktop());
    }
}

// ---- the Trash ----------------------------------------------------------------------------------------

TEST_F(ItemActionsTest, TrashMovesTheFileToTheTrashAndTheCardFalls) {
    struct Case {
        bool quietly;
        bool soundOff;
        bool sound;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "quietly " << c.quietly << ", soundOff " << c.soundOff);
        QDir(env.root() + "/data/Trash").removeRecursively();
        Defaults::standard().set("soundOff", c.soundOff);
        sounds.played.clear();
        log.lines.clear();
        const QString path = capture(inbox, "Screenshot 1.png");
        const QByteArray bytes = ImageFixtures::readBytes(path);
        const QUuid id = hang(path);

        EXPECT_TRUE(line->trash(id, c.quietly));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(ImageFixtures::readBytes(env.root() + "/data/Trash/files/Screenshot 1.png"), bytes);
        const QByteArray info =
            ImageFixtures::readBytes(env.root() + "/data/Trash/info/Screenshot 1.png.trashinfo");
        // Qt 6.4 writes the path unescaped, later versions escaped; either way it names the original.
        const qsizetype at = info.indexOf("\nPath=") + 6;
        EXPECT_EQ(QUrl::fromPercentEncoding(info.mid(at, info.indexOf('\n', at) - at)), path)
            << info.toStdString();
        EXPECT_EQ(log.lines, QStringList{"Trashed Screenshot 1.png"});
        EXPECT_TRUE(log.errors.isEmpty());
        using Played = std::vector<std::pair<QString, double>>;
        const Played expected = c.sound ? Played{{Sounds::trash, 1.0}} : Played{};
        EXPECT_EQ(sounds.played, expected);
        EXPECT_FALSE(isLive(id));
        EXPECT_EQ(sounds.beeps, 0);
    }
}

TEST_F(ItemActionsTest, TrashThatFailsLogsBeepsUnlessQuietAndKeepsTheCard) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> spoil;
        const char* reason;
    };
    const QString trash = env.root() + "/data/Trash";
    const Case cases[] = {
        {"file deleted", [](const QString& p) { QFile::remove(p); }, "No such file or directory"},
        {"file replaced by a folder",
         [](const QString& p) {
             QFile::remove(p);
             QDir().mkdir(p);
             ImageFixtures::writeBytes(p + "/inside.txt", "keep");
         },
         "It is a folder, not a capture."},
        // Qt would "trash" into files/ of the current folder when it cannot make the home Trash.
        {"no Trash can be made",
         [&](const QString&) {
             QDir(trash).removeRecursively();
             ImageFixtures::writeBytes(trash, "not a folder");
         },
         "No Trash folder could be used."},
    };
    for (const Case& c : cases) {
        for (const bool quietly : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (quietly ? ", quietly" : ""));
            const QString path = capture(inbox, "Screenshot.png");
            const QUuid id = hang(path);
            c.spoil(path);
            const int beeps = sounds.beeps;
            log.errors.clear();
            EXPECT_FALSE(line->trash(id, quietly));
            EXPECT_EQ(log.errors, QStringList{"Could not trash " + path + ": " + c.reason});
            EXPECT_EQ(sounds.beeps, beeps + (quietly ? 0 : 1));
            EXPECT_TRUE(isLive(id));
            EXPECT_FALSE(QDir("files").exists()) << "nothing went into the current folder";
            if (QFileInfo(path).isDir()) {
                EXPECT_TRUE(QFileInfo::exists(path + "/inside.txt"));
            }
            line->drop(id, true);
            clock.advance(1);
            QDir(path).removeRecursively();
            QFile::remove(path);
        }
        QFile::remove(trash);
    }
    log.lines.clear();
    EXPECT_FALSE(line->trash(QUuid::createUuid(), false));
    EXPECT_TRUE(log.lines.isEmpty()) << "no item: nothing is logged";
}

TEST_F(ItemActionsTest, CapacityTrashesTheOldestInboxCaptureAndDropsOthers) {
    line->maxItems = 2;
    const QString outside = capture(shots, "outside.png");
    const QString first = capture(inbox, "first.png");
    const QUuid outsideID = hang(outside);
    const QUuid firstID = hang(first);
    hang(capture(inbox, "second.png"));
    EXPECT_FALSE(isLive(outsideID));
    EXPECT_TRUE(QFileInfo::exists(outside)) << "a capture outside the inbox is only taken down";
    hang(capture(inbox, "third.png"));
    EXPECT_FALSE(isLive(firstID));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(env.root() + "/data/Trash/files/first.png"));
    EXPECT_TRUE(sounds.played.empty()) << "trimming is quiet";
}

TEST_F(ItemActionsTest, IsInInboxIsAPrefixTestOnStandardizedPathsWithTheSlash) {
    const struct {
        QString path;
        bool inInbox;
    } cases[] = {
        {inbox + "/a.png", true},
        {inbox + "/sub/a.png", true},
        {inbox + "/./a.png", true},
        {inbox, false},
        {inbox + "/", false},
        {inbox + "-old/a.png", false},
        {inbox + "/../a.png", false},
        {shots + "/a.png", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Line::isInInbox(c.path), c.inInbox) << c.path.toStdString();

    const QUuid in = hang(capture(inbox, "a.png"));
    const QUuid out = hang(capture(env.makeFolder("data/Pegwillow/Screenshots-old"), "a.png"));
    EXPECT_TRUE(line->isInInbox(in));
    EXPECT_FALSE(line->isInInbox(out));
    EXPECT_FALSE(line->isInInbox(QUuid::createUuid()));
}

} // namespace
