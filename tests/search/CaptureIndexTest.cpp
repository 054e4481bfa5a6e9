#include "search/CaptureIndex.h"
#include "search/SearchTerms.h"

#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TinyDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

struct Fixture {
    TestEnvironment env;
    QString folder = env.makeFolder("shots");
    std::unique_ptr<CaptureIndex> index = CaptureIndex::open(CaptureIndex::standardPath());

    // A file with `lines` as its recognised text, noted and stored.
    QString capture(const QString& name, const QStringList& lines, std::int64_t capturedMs) {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(ImageFixtures::writeBytes(path, name.toUtf8()));
        EXPECT_EQ(index->note(path, *FileIdentity::of(path), capturedMs), CaptureIndex::Noted::added);
        const std::optional<CaptureIndex::Waiting> next = index->nextWaiting();
        EXPECT_TRUE(next && next->path == path);
        std::vector<IndexedLine> indexed;
        for (int i = 0; i < lines.size(); ++i)
            indexed.push_back({QRectF(0.1, 0.9 - i * 0.1, 0.5, 0.05), lines[i]});
        index->store(*next, indexed, capturedMs + 1);
        return path;
    }

    QStringList found(const QString& query) {
        QStringList paths;
        for (const CaptureIndex::Match& m : index->find(SearchTerms::words(query), 50))
            paths << QFileInfo(m.path).fileName();
        return paths;
    }
};

} // namespace

TEST(CaptureIndex, PrivateFileWhereTheDataLives) {
    Fixture f;
    ASSERT_TRUE(f.index);
    EXPECT_EQ(CaptureIndex::standardPath(), f.env.root() + "/data/Pegwillow/index.sqlite");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(CaptureIndex::standardPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CaptureIndex, WordsInAnyOrderNewestFirst) {
    Fixture f;
    f.capture("old.png", {"Order number 4471-A", "Shipped to Berlin"}, 1000);
    f.capture("new.png", {"Payment failed: error 0x80070005", "Order summary"}, 3000);
    f.capture("zh.png", {"订单号码已确认", "发货地址：上海"}, 2000);

    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"order", {"new.png", "old.png"}},
        {"ORDER", {"new.png", "old.png"}},
        {"berlin order", {"old.png"}},   // two words from two lines
        {"order berlin", {"old.png"}},   // any order
        {"ord", {"new.png", "old.png"}}, // a word being typed
        {"berlin payment", {}},          // every word must match
        {"订单", {"zh.png"}},            // two characters inside a run
        {"号码已", {"zh.png"}},
        {"上海", {"zh.png"}},
        {"海上", {}},
        {"0x80070005", {"new.png"}},
        {"zebra", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.found(QString::fromUtf8(c.query)), c.expected) << c.query;

    const std::vector<CaptureIndex::Match> matches = f.index->find({"berlin", "number"}, 10);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].capturedMs, 1000);
    EXPECT_EQ(matches[0].lines, QStringList({"Order number 4471-A", "Shipped to Berlin"}));
}

TEST(CaptureIndex, QuerySyntaxIsPlainText) {
    Fixture f;
    f.capture("a.png", {"SELECT * FROM users; -- NEAR \"quoted\" col:value", "AND OR NOT"}, 1000);
    f.capture("b.png", {"nothing special"}, 2000);
    // None of these may fail, and none may match everything.
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"\"quoted\"", {"a.png"}},
        {"\"", {}},
        {"*", {}},
        {"NEAR", {"a.png"}},
        {"NEAR(nothing special)", {}},
        {"-- special", {"b.png"}},
        {"col:value", {"a.png"}},
        {"value:col", {}},
        {"OR", {"a.png"}},
        {"special OR", {}},
        {"NOT special", {"b.png"}}, // a word, so a prefix of "nothing"; as an operator it would exclude
        {"'; DROP TABLE captures; --", {}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.found(QString::fromUtf8(c.query)), c.expected) << c.query;
    // Ten thousand characters of words, and one word that long.
    QString many;
    for (int i = 0; i < 2000; ++i)
        many += QStringLiteral("w%1 ").arg(i);
    EXPECT_EQ(f.found(many.left(10'000)), QStringList());
    EXPECT_EQ(f.found(QString(10'000, u'x')), QStringList());
    EXPECT_EQ(f.index->count(), 2); // still there, nothing dropped
}

TEST(CaptureIndex, IdentityDecidesWhatIsReadAgain) {
    Fixture f;
    const QString path = f.capture("a.png", {"first text"}, 1000);
    const FileIdentity identity = *FileIdentity::of(path);

    // Unchanged: known, nothing waits.
    EXPECT_EQ(f.index->note(path, identity, 1000), CaptureIndex::Noted::known);
    EXPECT_FALSE(f.index->nextWaiting());

    // Moved within the folder: the text goes with it, nothing to read.
    const QString moved = f.folder + "/renamed.png";
    ASSERT_TRUE(QFile::rename(path, moved));
    EXPECT_EQ(f.index->note(moved, identity, 1000), CaptureIndex::Noted::moved);
    f.index->missingIn(f.folder, {moved}, 5000);
    EXPECT_FALSE(f.index->nextWaiting());
    EXPECT_EQ(f.found("first"), QStringList({"renamed.png"}));
    EXPECT_FALSE(f.index->entry(path));

    // Moved to another folder: missing in the first before it shows up in the second, as two scans see it.
    const QString other = f.env.makeFolder("other") + "/elsewhere.png";
    ASSERT_TRUE(QFile::rename(moved, other));
    f.index->missingIn(f.folder, {}, 6000);
    EXPECT_EQ(f.found("first"), QStringList());
    EXPECT_EQ(f.index->note(other, identity, 1000), CaptureIndex::Noted::moved);
    f.index->purge(7000, false);
    EXPECT_EQ(f.found("first"), QStringList({"elsewhere.png"}));

    // Replaced in place: another version, read again; the old text is no longer found.
    ASSERT_TRUE(ImageFixtures::writeBytes(other, "a longer, different file"));
    const FileIdentity changed = *FileIdentity::of(other);
    ASSERT_NE(changed, identity);
    EXPECT_EQ(f.index->note(other, changed, 2000), CaptureIndex::Noted::replaced);
    EXPECT_EQ(f.found("first"), QStringList());
    const std::optional<CaptureIndex::Waiting> next = f.index->nextWaiting();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->path, other);

    // A text read from the old version is not stored for the new one.
    CaptureIndex::Waiting stale = *next;
    stale.identity = identity;
    f.index->store(stale, {{QRectF(0, 0, 1, 1), "stale words"}}, 9000);
    EXPECT_EQ(f.found("stale"), QStringList());
    EXPECT_TRUE(f.index->nextWaiting());
}

TEST(CaptureIndex, DeletedOnesAreNotFoundAndDropped) {
    Fixture f;
    const QString a = f.capture("a.png", {"common alpha"}, 1000);
    const QString b = f.capture("b.png", {"common beta"}, 2000);
    ASSERT_TRUE(QFile::remove(a));
    // Not found even before the folder is looked at again.
    EXPECT_EQ(f.found("common"), QStringList({"b.png"}));
    f.index->missingIn(f.folder, {b}, 5000);
    f.index->purge(6000, false);
    EXPECT_FALSE(f.index->entry(a));
    EXPECT_EQ(f.index->count(), 1);

    // Gone while the program was not running.
    ASSERT_TRUE(QFile::remove(b));
    f.index->purge(7000, true);
    EXPECT_EQ(f.index->count(), 0);
}

TEST(CaptureIndex, NewestWaitsFirstUnreadableIsNotRetried) {
    Fixture f;
    for (const auto& [name, date] : {std::pair{"1.png", 100}, {"3.png", 300}, {"2.png", 200}}) {
        const QString path = f.folder + "/" + name;
        ASSERT_TRUE(ImageFixtures::writeBytes(path, "x"));
        f.index->note(path, *FileIdentity::of(path), date);
    }
    EXPECT_EQ(f.index->waitingCount(), 3);
    std::optional<CaptureIndex::Waiting> next = f.index->nextWaiting();
    ASSERT_TRUE(next);
    EXPECT_EQ(QFileInfo(next->path).fileName(), "3.png");
    f.index->storeUnreadable(*next, 1);
    next = f.index->nextWaiting();
    ASSERT_TRUE(next);
    EXPECT_EQ(QFileInfo(next->path).fileName(), "2.png");
    EXPECT_EQ(f.index->entry(f.folder + "/3.png")->state, CaptureIndex::Entry::State::unreadable);
    // Noted again unchanged: still not waiting.
    EXPECT_EQ(f.index->note(f.folder + "/3.png", *FileIdentity::of(f.folder + "/3.png"), 300),
              CaptureIndex::Noted::known);
    EXPECT_EQ(f.index->waitingCount(), 2);
}

TEST(CaptureIndex, KeepsItsContentAcrossOpeningsWithLineBoxes) {
    Fixture f;
    const QString path = f.capture("a.png", {"persisted words"}, 1000);
    f.index.reset();
    auto again = CaptureIndex::open(CaptureIndex::standardPath());
    ASSERT_TRUE(again);
    const std::optional<CaptureIndex::Entry> e = again->entry(path);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, CaptureIndex::Entry::State::read);
    ASSERT_EQ(e->lines.size(), 1u);
    EXPECT_EQ(e->lines[0].text, "persisted words");
    EXPECT_EQ(e->lines[0].box, QRectF(0.1, 0.9, 0.5, 0.05));
    EXPECT_EQ(again->find({"persisted"}, 5).size(), 1u);
}

TEST(CaptureIndex, CorruptOrForeignFileIsMovedAsideAndRebuilt) {
    for (const QByteArray& content : {QByteArray("this is not a database at all, just text"),
                                      QByteArray("SQLite format 3") + '\0' + QByteArray(4096, '\x7f')}) {
        TestEnvironment env;
        const QString path = CaptureIndex::standardPath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(ImageFixtures::writeBytes(path, content));
        auto index = CaptureIndex::open(path);
        ASSERT_TRUE(index);
        const QString file = env.makeFolder("f") + "/a.png";
        ASSERT_TRUE(ImageFixtures::writeBytes(file, "x"));
        EXPECT_EQ(index->note(file, *FileIdentity::of(file), 1), CaptureIndex::Noted::added);
        const QStringList aside =
            QDir(QFileInfo(path).absolutePath()).entryList({"index.sqlite.broken-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(ImageFixtures::readBytes(QFileInfo(path).absolutePath() + "/" + aside[0]), content);
    }
}

TEST(CaptureIndex, CorruptionFoundLaterIsRecoveredFrom) {
    Fixture f;
    f.capture("a.png", {"some words here"}, 1000);
    f.index.reset();
    // Overwrite the pages after the header: the file opens, its tables do not read.
    QFile file(CaptureIndex::standardPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    ASSERT_GT(size, 4096);
    file.seek(100);
    file.write(QByteArray(int(size - 100), '\xa5'));
    file.close();
    QFile::remove(CaptureIndex::standardPath() + "-wal");
    QFile::remove(CaptureIndex::standardPath() + "-shm");

    f.index = CaptureIndex::open(CaptureIndex::standardPath());
    ASSERT_TRUE(f.index);
    f.index->find({"words"}, 5); // may meet the damage; must not crash
    const QString path = f.folder + "/b.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(path, "y"));
    f.index->note(path, *FileIdentity::of(path), 2000);
    f.index->note(path, *FileIdentity::of(path), 2000);
    EXPECT_TRUE(f.index->entry(path));
    EXPECT_EQ(QDir(f.env.root() + "/data/Pegwillow").entryList({"index.sqlite.broken-*"}, QDir::Files).size(),
              1);
}

TEST(CaptureIndex, LockedByAnotherIsMovedAside) {
    TestEnvironment env;
    const QString path = CaptureIndex::standardPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "PRAGMA locking_mode = EXCLUSIVE; CREATE TABLE t(x); BEGIN EXCLUSIVE; "
                           "INSERT INTO t VALUES(1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto index = CaptureIndex::open(path);
    ASSERT_TRUE(index);
    const QString file = env.makeFolder("f") + "/a.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(file, "x"));
    EXPECT_EQ(index->note(file, *FileIdentity::of(file), 1), CaptureIndex::Noted::added);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"index.sqlite.broken-*"}, QDir::Files).size(),
              1);
    sqlite3_close(other);
}

TEST(SearchTerms, PairsForUnspacedScriptsWordsOtherwise) {
    EXPECT_EQ(SearchTerms::indexed("订单号A123").simplified(), "订单 单号 A123");
    EXPECT_EQ(SearchTerms::indexed("Hello 世界!").simplified(), "Hello 世界 !");
    EXPECT_EQ(SearchTerms::indexed("字").simplified(), "字");
    EXPECT_EQ(SearchTerms::words("  a \"b\"  * a A -- x "), QStringList({"a", "\"b\"", "x"}));
    EXPECT_EQ(SearchTerms::match({"say \"hi\""}), "\"say \"\"hi\"\"\" *");
}

// A tiny tmpfs is a real full disk: the text is not stored, the capture still waits, and once there is room
// again it is stored.
TEST(CaptureIndex, AFullDiskIsReportedAndLosesNothing) {
    const TinyDisk disk("2m");
    if (!disk.mounted())
        GTEST_SKIP() << "tmpfs could not be mounted";
    TestEnvironment env;
    auto index = CaptureIndex::open(disk.path() + "/index.sqlite");
    ASSERT_TRUE(index);
    const QString path = env.makeFolder("f") + "/a.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(path, "x"));
    index->note(path, *FileIdentity::of(path), 1);
    const std::optional<CaptureIndex::Waiting> next = index->nextWaiting();
    ASSERT_TRUE(next);

    const QString filler = TinyDisk::fill(disk.path());
    std::vector<IndexedLine> lines;
    for (int i = 0; i < 400; ++i)
        lines.push_back(
            {QRectF(0, 0, 1, 0.01), QStringLiteral("line %1 of a long text that fills pages").arg(i)});
    index->store(*next, lines, 2);
    EXPECT_TRUE(index->full());
    EXPECT_EQ(index->entry(path)->state, CaptureIndex::Entry::State::waiting);
    EXPECT_TRUE(index->find({"pages"}, 5).empty());

    ASSERT_TRUE(QFile::remove(filler));
    index->store(*next, lines, 3);
    EXPECT_FALSE(index->full());
    EXPECT_EQ(index->find({"pages"}, 5).size(), 1u);
}
