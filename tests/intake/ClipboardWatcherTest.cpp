#include "intake/ClipboardWatcher.h"
#include "media/ImageLimits.h"
#include "platform/WorkQueue.h"
#include "support/FakePasteboard.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"
#include "support/TinyDisk.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTime>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// Seconds since the epoch of a local wall-clock time.
Seconds localTime(int year, int month, int day, int hour, int minute, int second) {
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch()) /
           1000.0;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

QImage picture(QColor corner) {
    return ImageFixtures::quadrants(QSize(64, 40), corner, Qt::green, Qt::blue, Qt::white)
        .convertToFormat(QImage::Format_RGB32);
}

PasteboardItem item(const std::vector<std::pair<QString, QByteArray>>& entries) {
    PasteboardItem it;
    for (const auto& [type, data] : entries)
        it.setData(type, data);
    return it;
}

bool isPNG(const QByteArray& bytes) {
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

// Passes everything to the fake and records the reads; can play an owner that never answers.
class ReadSpy final : public Pasteboard {
public:
    explicit ReadSpy(FakePasteboard& board)
        : board_(board) {
        Pasteboard::setShared(this);
    }
    ~ReadSpy() override { Pasteboard::setShared(&board_); }
    std::int64_t changeCount() const override { return board_.changeCount(); }
    bool write(const PasteboardItem& item) override { return board_.write(item); }
    void read(const QStringList& wanted, std::int64_t maxBytes, ReadDone done) override {
        ++reads;
        askedFor = wanted;
        limit = maxBytes;
        if (ownerGone)
            MainQueue::shared().async([done] { done(std::nullopt); });
        else
            board_.read(wanted, maxBytes, std::move(done));
    }

    int reads = 0;
    QStringList askedFor;
    std::int64_t limit = 0;
    bool ownerGone = false;

private:
    FakePasteboard& board_;
};

class ClipboardWatcherTest : public ::testing::Test {
public:
    // 09:07:02.9 local time: the stamp must not round up to the next second.
    static constexpr const char* firstName = "Clipboard 2024-03-05 at 09.07.02.png";

    void SetUp() override {
        watcher = ClipboardWatcher::create([this](const QString& url) { images << url; });
    }
    void TearDown() override {
        watcher.reset();
        settle();
    }

    void copy(std::vector<PasteboardItem> items) { board.writeByOther(std::move(items)); }
    void copyImage(const QByteArray& png) { copy({item({{Pasteboard::png, png}})}); }

    // Runs background and main-queue work until both are quiet.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            WorkQueue::global().drain();
            clock.runPending();
        }
    }
    // One poll and everything it starts, without moving time.
    void take() {
        watcher->check();
        settle();
    }

    // Every entry of the inbox folder, hidden ones included.
    QStringList inboxEntries() const {
        return QDir(env.inbox())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString inInbox(const QString& name) const { return env.inbox() + "/" + name; }

    TestEnvironment env;
    ManualClock clock{localTime(2024, 3, 5, 9, 7, 2) + 0.9};
    FakePasteboard board;
    ReadSpy spy{board};
    LogCapture log;
    std::shared_ptr<ClipboardWatcher> watcher;
    QStringList images;
    const QByteArray red = encoded(picture(Qt::red), "png");
    const QByteArray yellow = encoded(picture(Qt::yellow), "png");
};

TEST_F(ClipboardWatcherTest, TakesOnlyCopiesMadeWhilePolling) {
    copyImage(red);
    watcher = ClipboardWatcher::create([this](const QString& url) { images << url; });
    clock.advance(5); // creation does not poll
    EXPECT_EQ(clock.repeatingCount(), 0);

    watcher->start();
    watcher->start();
    EXPECT_EQ(clock.repeatingCount(), 1);
    clock.advance(5);
    settle();
    EXPECT_EQ(spy.reads, 0) << "what was on the clipboard at start is never read";

    watcher->stop();
    EXPECT_EQ(clock.repeatingCount(), 0);
    copyImage(yellow);
    clock.advance(5);
    watcher->start();
    clock.advance(5);
    settle();
    EXPECT_EQ(spy.reads, 0) << "a copy made while stopped is not taken at the next start";
    EXPECT_TRUE(images.isEmpty());

    copyImage(red);
    clock.advance(0.5);
    settle();
    EXPECT_EQ(spy.reads, 1);
    ASSERT_EQ(images.size(), 1);
    clock.advance(10);
    settle();
    EXPECT_EQ(spy.reads, 1) << "an unchanged clipboard is not read again";
}

TEST_F(ClipboardWatcherTest, SavesACopiedPngAsItCameForTheOwnerOnly) {
    const mode_t savedMask = ::umask(0); // the file is 0600 whatever the umask
    watcher->start();
    copyImage(red);
    take();
    ::umask(savedMask);

    ASSERT_EQ(images, QStringList{inInbox(firstName)});
    EXPECT_EQ(inboxEntries(), QStringList{firstName}) << "nothing staged is left behind";
    EXPECT_EQ(ImageFixtures::readBytes(images[0]), red);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(images[0]).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(env.inbox()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a folder the watcher makes is the owner's only";
    EXPECT_EQ(spy.askedFor, (QStringList{Pasteboard::png, Pasteboard::tiff}));
    EXPECT_EQ(spy.limit, ImageLimits::maxBytes);
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join("\n").toStdString();
}

TEST_F(ClipboardWatcherTest, PrefersPngAndConvertsOtherImages) {
    const QImage source = picture(Qt::red);
    const QByteArray tiff = encoded(source, "tiff");
    const QByteArray jpeg = encoded(source, "jpeg");
    enum Expect { asItCame, samePixels, sameSize }; // JPEG is lossy: only its size is kept for sure
    struct Case {
        const char* name;
        std::vector<PasteboardItem> items;
        Expect expect;
    };
    const std::vector<Case> cases{
        {"TIFF only", {item({{Pasteboard::tiff, tiff}})}, samePixels},
        {"TIFF and PNG on one item", {item({{Pasteboard::tiff, tiff}, {Pasteboard::png, red}})}, asItCame},
        {"TIFF first, PNG on a second item",
         {item({{Pasteboard::tiff, tiff}}), item({{Pasteboard::png, red}})},
         asItCame},
        {"JPEG data offered as PNG", {item({{Pasteboard::png, jpeg}})}, sameSize},
    };
    watcher->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        QDir(env.inbox()).removeRecursively(); // no earlier file of the same bytes that would be kept
        copy(c.items);
        take();
        ASSERT_EQ(images.size(), 1);
        const QByteArray saved = ImageFixtures::readBytes(images[0]);
        ASSERT_TRUE(isPNG(saved));
        const QImage decoded = QImage::fromData(saved, "png");
        switch (c.expect) {
        case asItCame:
            EXPECT_EQ(saved, red);
            break;
        case samePixels:
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), source);
            break;
        case sameSize:
            EXPECT_EQ(decoded.size(), source.size());
            break;
        }
    }
}

TEST_F(ClipboardWatcherTest, LeavesMarkedClipboardsAlone) {
    watcher->start();
    for (const QString& marker :
         {Pasteboard::string, Pasteboard::fileURL, Pasteboard::editorResult, Pasteboard::concealedType,
          Pasteboard::transientType, Pasteboard::autoGeneratedType, Pasteboard::passwordManagerHint}) {
        SCOPED_TRACE(marker.toStdString());
        copy({item({{Pasteboard::png, red}, {marker, "1"}})});
        take();
        copy({item({{Pasteboard::png, red}}), item({{marker, "secret"}})});
        take();
        EXPECT_TRUE(images.isEmpty());
    }
    copyImage(red);
    take();
    EXPECT_EQ(images.size(), 1);
    EXPECT_EQ(inboxEntries(), QStringList{firstName});
}

TEST_F(ClipboardWatcherTest, RefusesWhatIsNoImageOrLiesOutsideTheLimits) {
    const auto fixture = [this](const std::function<bool(const QString&)>& write) {
        const QString path = env.root() + "/fixture";
        EXPECT_TRUE(write(path));
        return ImageFixtures::readBytes(path);
    };
    const auto padded = [this](qint64 length) {
        QByteArray bytes = red;
        bytes.resize(length, '\0'); // after IEND: readers ignore it, the limit does not
        return bytes;
    };
    const QByteArray tiff = encoded(picture(Qt::red), "tiff");
    struct Case {
        const char* name;
        QByteArray data;
        bool saved;
        QString type = Pasteboard::png;
    };
    const std::vector<Case> cases{
        {"empty data", QByteArray(), false},
        {"text offered as PNG", "not an image at all", false},
        {"the first half of a PNG", red.left(red.size() / 2), false},
        {"a PNG without its end", red.left(red.size() - 12), false},
        {"the first half of a TIFF", tiff.left(tiff.size() / 2), false, Pasteboard::tiff},
        {"a header claiming 10000 x 8001",
         fixture([](const QString& p) { return ImageFixtures::writePngHeader(p, 10000, 8001); }), false},
        {"a whole 10000 x 8001 PNG",
         fixture([](const QString& p) { return ImageFixtures::writeGreyPng(p, QSize(10000, 8001)); }), false},
        {"a whole 10000 x 8000 PNG, at the pixel limit",
         fixture([](const QString& p) { return ImageFixtures::writeGreyPng(p, QSize(10000, 8000)); }), true},
        {"a PNG of 64 MiB + 1 bytes", padded(ImageLimits::maxBytes + 1), false},
        {"a PNG of exactly 64 MiB", padded(ImageLimits::maxBytes), true},
    };
    watcher->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        QDir(env.inbox()).removeRecursively();
        copy({item({{c.type, c.data}})});
        take();
        EXPECT_EQ(images.size(), c.saved ? 1 : 0);
        if (c.saved && !images.isEmpty()) {
            EXPECT_EQ(ImageFixtures::readBytes(images[0]), c.data);
            QFile::remove(images[0]);
        }
        EXPECT_EQ(inboxEntries(), QStringList()) << "nothing written, not even staged";
    }
    EXPECT_TRUE(log.errors.isEmpty()) << "refused images are dropped silently";
}

// Whatever moves the clipboard on, or ends the watcher, while its contents are read or converted.
TEST_F(ClipboardWatcherTest, DropsContentsOnceTheClipboardMovedOnOrTheWatcherStopped) {
    enum Stage { afterRead, afterConversion };
    struct Case {
        const char* name;
        Stage stage;
        std::function<void(ClipboardWatcherTest&)> meanwhile;
    };
    const auto textCopied = [](ClipboardWatcherTest& t) { t.copy({item({{Pasteboard::string, "hello"}})}); };
    const auto otherImage = [](ClipboardWatcherTest& t) { t.copyImage(t.yellow); };
    const auto stopped = [](ClipboardWatcherTest& t) { t.watcher->stop(); };
    const auto gone = [](ClipboardWatcherTest& t) { t.watcher.reset(); };
    const std::vector<Case> cases{
        {"text copied before the conversion", afterRead, textCopied},
        {"text copied during the conversion", afterConversion, textCopied},
        {"another image copied during the conversion", afterConversion, otherImage},
        {"stopped before the conversion", afterRead, stopped},
        {"stopped during the conversion", afterConversion, stopped},
        {"destroyed during the conversion", afterConversion, gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        QDir(env.inbox()).removeRecursively();
        watcher = ClipboardWatcher::create([this](const QString& url) { images << url; });
        watcher->start();
        copyImage(red);
        watcher->check(); // asks for the contents
        if (c.stage == afterConversion) {
            clock.runPending();          // the contents arrive; the conversion starts
            WorkQueue::global().drain(); // and ends, staged in the inbox
        }
        c.meanwhile(*this);
        settle();
        EXPECT_TRUE(images.isEmpty());
        EXPECT_EQ(inboxEntries(), QStringList()) << "a dropped conversion leaves no file";
    }

    // The newer image is taken at the next poll.
    watcher = ClipboardWatcher::create([this](const QString& url) { images << url; });
    watcher->start();
    copyImage(red);
    watcher->check();
    clock.runPending();
    WorkQueue::global().drain();
    copyImage(yellow);
    settle();
    take();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(ImageFixtures::readBytes(images[0]), yellow);
}

TEST_F(ClipboardWatcherTest, AnOwnerThatNeverAnswersCostsOnlyThatChange) {
    watcher->start();
    spy.ownerGone = true;
    copyImage(red);
    take();
    take();
    EXPECT_EQ(spy.reads, 1);
    EXPECT_TRUE(images.isEmpty());

    spy.ownerGone = false;
    copyImage(red);
    take();
    EXPECT_EQ(images.size(), 1);
}

TEST_F(ClipboardWatcherTest, NamesCopiesApartAndSkipsTheSameImageWhileItsFileIsThere) {
    watcher->start();
    copyImage(red);
    take();
    copyImage(yellow); // within the same second
    take();
    const QString second = "Clipboard 2024-03-05 at 09.07.02 2.png";
    EXPECT_EQ(images, (QStringList{inInbox(firstName), inInbox(second)}));

    copyImage(yellow); // copied again: already on disk
    take();
    watcher->stop();
    watcher->start();
    copyImage(yellow);
    take();
    EXPECT_EQ(images.size(), 2);

    ASSERT_TRUE(QFile::remove(inInbox(second)));
    copyImage(yellow); // its file was deleted: saved anew
    take();
    EXPECT_EQ(images.size(), 3);
    EXPECT_EQ(images.last(), inInbox(second));

    clock.advance(0.2); // 09:07:03.1
    copyImage(red);
    take();
    EXPECT_EQ(images.last(), inInbox("Clipboard 2024-03-05 at 09.07.03.png"));
    EXPECT_EQ(inboxEntries().size(), 3);
}

TEST_F(ClipboardWatcherTest, AnInboxThatCannotBeWrittenIsLoggedAndLeavesNothing) {
    struct Case {
        const char* name;
        QString blocked; // a file put where a folder belongs
    };
    const std::vector<Case> cases{
        {"a file in place of the inbox folder", env.inbox()},
        {"a file in place of its parent", env.root() + "/data/Pegwillow"},
        {"a file in place of the data folder", env.root() + "/data"},
    };
    watcher->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        log.errors.clear();
        QDir(env.root() + "/data").removeRecursively();
        QDir().mkpath(QFileInfo(c.blocked).path());
        ASSERT_TRUE(ImageFixtures::writeBytes(c.blocked, "in the way"));
        copyImage(red);
        take();
        EXPECT_TRUE(images.isEmpty());
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_TRUE(log.errors[0].startsWith("Could not save a copied image: "))
            << log.errors[0].toStdString();
        EXPECT_EQ(ImageFixtures::readBytes(c.blocked), "in the way");

        // Once the way is clear the same image is saved: the failure did not count as saved.
        ASSERT_TRUE(QFile::remove(c.blocked));
        copyImage(red);
        take();
        EXPECT_EQ(images.size(), 1);
    }
}

TEST_F(ClipboardWatcherTest, AnInboxThatVanishesBeforeTheNameIsGivenIsLogged) {
    watcher->start();
    copyImage(red);
    watcher->check();
    clock.runPending();
    WorkQueue::global().drain(); // staged in the inbox
    ASSERT_TRUE(QDir(env.inbox()).removeRecursively());
    ASSERT_TRUE(ImageFixtures::writeBytes(env.inbox(), "in the way"));
    settle();
    EXPECT_TRUE(images.isEmpty());
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors[0].startsWith("Could not save a copied image: ")) << log.errors[0].toStdString();
    EXPECT_EQ(ImageFixtures::readBytes(env.inbox()), "in the way");
}

// A full disk is a failure the user would never learn of from the log: they are told once per run of
// failures, and an image kept in between makes the next failure tell again.
TEST_F(ClipboardWatcherTest, AFullInboxTellsTheUserOncePerRunOfFailures) {
    const TinyDisk disk;
    ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root (or CAP_SYS_ADMIN)";
    QDir().mkpath(QFileInfo(env.inbox()).path());
    ASSERT_TRUE(QFile::link(disk.path(), env.inbox()));
    QStringList told;
    watcher->onSaveFailed = [&](const QString& reason) { told << reason; };
    const QImage photo = ImageFixtures::photo(QSize(400, 300));
    const QByteArray large = encoded(photo, "png");
    const QByteArray otherLarge = encoded(photo.mirrored(true, false), "png");
    ASSERT_GT(large.size(), 64 * 1024);
    ASSERT_GT(otherLarge.size(), 64 * 1024);
    watcher->start();

    const struct {
        const char* what;
        QByteArray png;
        bool kept;
        int toldSoFar;
        int files; // in the inbox, hidden ones included: no staged file is left behind
    } steps[] = {
        {"the first image too large for the disk", large, false, 1, 0},
        {"another one while the disk is still full", otherLarge, false, 1, 0},
        {"the same one again", large, false, 1, 0},
        {"a small image that fits", red, true, 1, 1},
        {"a large one after that", otherLarge, false, 2, 1},
    };
    int errors = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        images.clear();
        copyImage(step.png);
        take();
        EXPECT_EQ(images.size(), step.kept ? 1 : 0);
        if (!step.kept)
            ++errors;
        EXPECT_EQ(log.errors.size(), errors) << "each failure is still logged";
        ASSERT_EQ(told.size(), step.toldSoFar);
        EXPECT_TRUE(told.last().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << told.last().toStdString();
        EXPECT_EQ(inboxEntries().size(), step.files);
    }
}

} // namespace
