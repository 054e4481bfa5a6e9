#include "line/Line.h"

#include "platform/Defaults.h"
#include "support/Decodes.h"
#include "support/FakeSounds.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdio>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

class LineTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FakeSounds sounds;
    QString folder = env.makeFolder("shots");

    QString capture(const QString& name, QSize size = {640, 400}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QPainter(&image).fillRect(10, 10, size.width() / 2, size.height() / 2, Qt::yellow);
        const QString path = folder + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // What is written once the line's waiting changes are.
    QStringList stored(Line& line) {
        line.flushSave();
        return Defaults::standard().stringArray("pegged").value_or(QStringList{"<absent>"});
    }
    static QStringList urls(const Line& line, bool liveOnly = true) {
        QStringList out;
        for (const Pegged& p : line.items())
            if (!liveOnly || !p.falling)
                out << p.url;
        return out;
    }
    int soundCount(const QString& name) {
        return int(std::count_if(sounds.played.begin(), sounds.played.end(),
                                 [&](auto& s) { return s.first == name; }));
    }
};

TEST_F(LineTest, HangAppendsAThumbnailedItemStoresItAndPlaysTink) {
    Line line;
    int changes = 0;
    QObject::connect(&line, &Line::itemsChanged, [&] { ++changes; });
    const QString a = capture("Screenshot a.png", {1280, 800});
    const std::optional<QUuid> id = line.hang(a, false, true);
    ASSERT_TRUE(id);
    ASSERT_EQ(line.items().size(), 1u);
    const Pegged& item = line.items().front();
    EXPECT_EQ(item.id, *id);
    EXPECT_EQ(item.url, a);
    EXPECT_TRUE(item.flying);
    EXPECT_FALSE(item.falling);
    EXPECT_GE(item.tilt, -2.5);
    EXPECT_LE(item.tilt, 2.5);
    ASSERT_TRUE(item.thumb);
    EXPECT_EQ(item.thumb->size(), QSize(320, 200)); // medium size: long side 320
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(stored(line), QStringList{a});
    ASSERT_EQ(sounds.played.size(), 1u);
    EXPECT_EQ(sounds.played[0].first, "Tink");
    EXPECT_DOUBLE_EQ(sounds.played[0].second, 0.35);

    line.land(*id);
    EXPECT_FALSE(line.items().front().flying);
    EXPECT_EQ(changes, 2);
}

TEST_F(LineTest, ThumbnailSizeFollowsTheLineSizeSetting) {
    const std::vector<std::pair<QString, int>> cases{
        {"small", 256}, {"medium", 320}, {"large", 432}, {"huge", 320}};
    for (const auto& [size, pixels] : cases) {
        Defaults::standard().set("lineSize", size);
        Line line;
        ASSERT_TRUE(line.hang(capture("s " + size + ".png", {1000, 500}), true, false));
        EXPECT_EQ(line.items().back().thumb->width(), pixels) << size.toStdString();
    }
}

TEST_F(LineTest, HangingALiveFileAgainChangesNothingButAFallingOneHangsAnew) {
    Line line;
    const QString a = capture("a.png");
    const QUuid first = *line.hang(a, true, false);
    line.scroll(0);
    const auto before = line.items();
    int changes = 0;
    QObject::connect(&line, &Line::itemsChanged, [&] { ++changes; });
    QObject::connect(&line, &Line::scrollChanged, [&] { ++changes; });
    EXPECT_FALSE(line.hang(a, false, false));
    EXPECT_EQ(line.items(), before);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(sounds.played.empty());

    line.drop(first, true);
    const std::optional<QUuid> second = line.hang(a, true, false);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);
    EXPECT_EQ(line.items().size(), 2u);
    EXPECT_EQ(stored(line), QStringList{a});
}

TEST_F(LineTest, UnreadableFilesAreNotHung) {
    Line line;
    QFile text(folder + "/notes.png");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    EXPECT_FALSE(line.hang(text.fileName(), false, false));
    EXPECT_FALSE(line.hang(folder + "/missing.png", false, false));
    EXPECT_TRUE(line.items().empty());
    EXPECT_TRUE(sounds.played.empty());
}

TEST_F(LineTest, PastCapacityTheOldestLiveItemFallsAndLeavesAfterSixTenths) {
    Line line;
    std::vector<QUuid> fell;
    line.onFall = [&](const Pegged& p) {
        EXPECT_FALSE(p.falling);
        fell.push_back(p.id);
    };
    QStringList paths;
    for (int i = 0; i < 9; ++i)
        paths << capture(QString("shot %1.png").arg(i));
    std::vector<QUuid> ids;
    for (const QString& p : paths)
        ids.push_back(*line.hang(p, false, false));

    EXPECT_EQ(line.liveCount(), 8);
    EXPECT_EQ(line.items().size(), 9u);
    EXPECT_TRUE(line.items().front().falling);
    EXPECT_EQ(fell, std::vector<QUuid>{ids[0]});
    EXPECT_EQ(stored(line), paths.mid(1));
    EXPECT_EQ(soundCount("Pop"), 0); // the capacity drop is quiet
    EXPECT_EQ(soundCount("Tink"), 9);

    clock.advance(0.59);
    EXPECT_EQ(line.items().size(), 9u);
    clock.advance(0.02);
    EXPECT_EQ(line.items().size(), 8u);
    EXPECT_EQ(urls(line, false), paths.mid(1));
}

TEST_F(LineTest, OneHangRemovesOneItemButTrimRemovesAllOverCapacity) {
    Line line;
    line.maxItems = 12;
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << capture(QString("c%1.png").arg(i), {64, 48});
        line.hang(paths.back(), true, false);
    }
    line.maxItems = 3;
    paths << capture("c12.png", {64, 48});
    line.hang(paths.back(), true, false);
    EXPECT_EQ(line.liveCount(), 12);

    line.scroll(100);
    line.trim();
    EXPECT_EQ(line.liveCount(), 3);
    EXPECT_EQ(urls(line), paths.mid(10));
    EXPECT_EQ(stored(line), paths.mid(10));
    EXPECT_EQ(line.scroll(), 0);
}

TEST_F(LineTest, DropIsIdempotentAndIgnoresUnknownIds) {
    Line line;
    const QUuid id = *line.hang(capture("a.png"), true, false);
    line.hitRects[id] = QRectF(1, 2, 3, 4);
    int falls = 0;
    line.onFall = [&](const Pegged&) { ++falls; };

    line.drop(QUuid::createUuid(), false);
    EXPECT_EQ(falls, 0);
    EXPECT_TRUE(sounds.played.empty());

    line.drop(id, false);
    EXPECT_EQ(falls, 1);
    EXPECT_TRUE(line.items().front().falling);
    EXPECT_FALSE(line.hitRects.contains(id));
    EXPECT_EQ(soundCount("Pop"), 1);
    EXPECT_DOUBLE_EQ(sounds.played.back().second, 0.25);
    EXPECT_EQ(stored(line), QStringList{});

    line.drop(id, false);
    EXPECT_EQ(falls, 1);
    EXPECT_EQ(soundCount("Pop"), 1);
    clock.advance(0.6);
    EXPECT_TRUE(line.items().empty());
}

TEST_F(LineTest, RestoreSkipsStalePathsKeepsOrderAndDoesNotRewriteTheStore) {
    const QString a = capture("a.png"), b = capture("b.png"), c = capture("c.png");
    Defaults::standard().set("pegged", QJsonArray{a, b, c, a, "relative.png"});
    ASSERT_TRUE(QFile::remove(b));
    Line line;
    EXPECT_EQ(urls(line), (QStringList{a, c}));
    EXPECT_EQ(stored(line),
              (QStringList{a, b, c, a, "relative.png"})); // rewritten only at the next hang or drop
    EXPECT_TRUE(sounds.played.empty());

    line.hang(capture("d.png"), true, false);
    EXPECT_EQ(stored(line), (QStringList{a, c, folder + "/d.png"}));
}

TEST_F(LineTest, ABurstOfChangesIsStoredOnceAMomentAfterTheLastButNeverMuchLater) {
    auto onDisk = [] { return Defaults::standard().stringArray("pegged").value_or(QStringList{"<absent>"}); };
    QStringList paths;
    {
        Line line;
        for (int i = 0; i < 3; ++i) {
            paths << capture(QString("s%1.png").arg(i));
            line.hang(paths.last(), true, false);
            clock.advance(0.2);
        }
        EXPECT_EQ(onDisk(), QStringList{"<absent>"}) << "changes 0.2 s apart are written together";
        clock.advance(0.15);
        EXPECT_EQ(onDisk(), paths);
        // A steady stream is still written, at the latest a second after its first change.
        for (int i = 3; i < 9; ++i) {
            paths << capture(QString("s%1.png").arg(i));
            line.hang(paths.last(), true, false);
            EXPECT_EQ(onDisk(), paths.mid(0, i < 7 ? 3 : 8)) << i;
            clock.advance(0.28);
        }
        line.drop(line.items().front().id, true);
    } // the line's end writes what waits
    EXPECT_EQ(onDisk(), paths.mid(1));
}

TEST_F(LineTest, RestoredCardsShowAtOnceAndGetTheirPicturesAsTheyArrive) {
    const QString a = capture("a.png"), broken = capture("broken.png"), c = capture("c.png");
    QFile::resize(broken, 200); // a PNG by its header, no picture past it
    Defaults::standard().set("pegged", QJsonArray{a, broken, c});
    Line line;
    EXPECT_EQ(urls(line), (QStringList{a, broken, c}));
    for (const Pegged& item : line.items())
        EXPECT_FALSE(item.thumb) << "not decoded on the way";
    settleDecodes(clock);
    EXPECT_EQ(urls(line), (QStringList{a, c})) << "what cannot be read leaves";
    for (const Pegged& item : line.items()) {
        ASSERT_TRUE(item.thumb);
        EXPECT_EQ(item.thumb->size(), QSize(320, 200));
    }
    EXPECT_EQ(stored(line), (QStringList{a, broken, c})); // rewritten only at the next hang or drop
}

TEST_F(LineTest, RestoreReadsOnlyTheNewestAnyPanelCouldKeep) {
    const QString one = capture("one.png", {64, 40});
    // A list far past any capacity (the same small file under many names, by link): 12 cards at most
    // without the keep setting, 25 with it.
    QJsonArray stored;
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        const QString name = folder + QString("/shot %1.png").arg(i, 3, 10, QChar('0'));
        ASSERT_TRUE(QFile::link(one, name));
        names << name;
        stored.append(name);
    }
    Defaults::standard().set("pegged", stored);
    {
        Line line;
        EXPECT_EQ(urls(line), names.mid(300 - 12));
    }
    Defaults::standard().set("keepOnLine", 25);
    Line line;
    EXPECT_EQ(urls(line), names.mid(300 - 25));
}

TEST_F(LineTest, RestoreOfAStoreOfTheWrongTypeIsEmpty) {
    for (const QJsonValue& bad : {QJsonValue("a.png"), QJsonValue(QJsonArray{1, 2}), QJsonValue(7)}) {
        Defaults::standard().set("pegged", bad);
        Line line;
        EXPECT_TRUE(line.items().empty());
    }
}

TEST_F(LineTest, ScrollStaysWithinZeroAndTheOverflow) {
    Line line;
    line.visibleCount = 3;
    for (int i = 0; i < 5; ++i)
        line.hang(capture(QString("s%1.png").arg(i), {32, 32}), true, false);
    // medium pitch 174, two cards more than fit
    const std::vector<std::pair<double, double>> steps{
        {-10, 0}, {100, 100}, {300, 348}, {-48, 300}, {-1000, 0}};
    for (const auto& [by, expected] : steps) {
        line.scroll(by);
        EXPECT_DOUBLE_EQ(line.scroll(), expected) << by;
    }
    Line few;
    few.visibleCount = 8;
    few.hang(capture("only.png", {32, 32}), true, false);
    few.scroll(50);
    EXPECT_DOUBLE_EQ(few.scroll(), 0);
}

TEST_F(LineTest, NeighboursAreLiveItemsOnOneSide) {
    Line line;
    std::vector<QUuid> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(*line.hang(capture(QString("n%1.png").arg(i), {32, 32}), true, false));
    line.drop(ids[1], true);
    auto idsOf = [](const std::vector<Pegged>& v) {
        std::vector<QUuid> out;
        for (auto& p : v)
            out.push_back(p.id);
        return out;
    };
    EXPECT_EQ(idsOf(line.neighbours(ids[2], true)), std::vector<QUuid>{ids[0]});
    EXPECT_EQ(idsOf(line.neighbours(ids[2], false)), std::vector<QUuid>{ids[3]});
    EXPECT_TRUE(line.neighbours(ids[0], true).empty());
    EXPECT_TRUE(line.neighbours(ids[1], true).empty()); // falling
    EXPECT_TRUE(line.neighbours(QUuid::createUuid(), false).empty());
}

TEST_F(LineTest, TakeDownStaggersDropsBySixtyMillisecondsWithOneSound) {
    Line line;
    for (int i = 0; i < 5; ++i)
        line.hang(capture(QString("t%1.png").arg(i), {32, 32}), true, false);
    std::vector<double> fellAt;
    line.onFall = [&](const Pegged&) { fellAt.push_back(clock.now()); };
    const double start = clock.now();
    line.clear();
    EXPECT_TRUE(fellAt.empty()); // even the first is a scheduled step
    clock.advance(0.25);
    ASSERT_EQ(fellAt.size(), 5u);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(fellAt[std::size_t(k)] - start, 0.06 * k, 1e-6);
    EXPECT_EQ(soundCount("Pop"), 1);
    EXPECT_EQ(line.items().size(), 5u);
    clock.advance(0.6 - 0.25 + 0.001); // the first left 0.6 s after its drop
    EXPECT_EQ(line.items().size(), 4u);
    clock.advance(0.24);
    EXPECT_TRUE(line.items().empty());
    EXPECT_EQ(stored(line), QStringList{});
}

TEST_F(LineTest, SoundOffSilencesEverything) {
    Defaults::standard().set("soundOff", true);
    Line line;
    const QUuid id = *line.hang(capture("quiet.png"), false, false);
    line.drop(id, false);
    EXPECT_TRUE(sounds.played.empty());
}

TEST_F(LineTest, GustBumpsOnlyWithItemsAndNotWhileDragging) {
    Line line;
    clock.advance(40);
    EXPECT_EQ(line.gust(), 0); // empty line
    const QUuid id = *line.hang(capture("g.png", {32, 32}), true, false);
    line.setDraggingID(id);
    clock.advance(40);
    EXPECT_EQ(line.gust(), 0);
    line.setDraggingID(std::nullopt);
    int bumps = 0;
    QObject::connect(&line, &Line::gustChanged, [&] { ++bumps; });
    clock.advance(160); // one bump every 7 to 16 s
    EXPECT_GE(bumps, 160 / 16 - 1);
    EXPECT_LE(bumps, 160 / 7 + 1);
    EXPECT_EQ(line.gust(), bumps);
    EXPECT_EQ(clock.scheduledCount(), 1); // one link of the chain waiting
}

TEST_F(LineTest, CopiedFeedbackClearsAfterItsOwnTimer) {
    Line line;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    line.showCopiedFeedback(a);
    clock.advance(1.0);
    line.showCopiedFeedback(a); // does not extend
    clock.advance(0.2);
    EXPECT_FALSE(line.copiedID());

    line.showCopiedFeedback(a);
    clock.advance(0.5);
    line.showCopiedFeedback(b);
    clock.advance(0.7); // a's timer finds b and leaves it
    EXPECT_EQ(line.copiedID(), b);
    clock.advance(0.5);
    EXPECT_FALSE(line.copiedID());
}

TEST_F(LineTest, ReloadThumbnailReplacesTheImageOnceDecodedOrKeepsTheOld) {
    LogCapture log;
    Line line;
    const QString a = capture("r.png", {400, 400});
    line.hang(a, true, false);
    const auto old = line.items().front().thumb;
    capture("r.png", {800, 400});
    line.reloadThumbnail(a);
    EXPECT_EQ(line.items().front().thumb, old); // until the new picture is decoded
    settleDecodes(clock);
    EXPECT_NE(line.items().front().thumb, old);
    EXPECT_EQ(line.items().front().thumb->size(), QSize(320, 160));
    EXPECT_TRUE(log.lines.isEmpty());

    const auto kept = line.items().front().thumb;
    QFile::resize(a, 10); // no longer an image
    line.reloadThumbnail(a);
    settleDecodes(clock);
    EXPECT_EQ(line.items().front().thumb, kept);
    EXPECT_TRUE(log.contains("Could not read " + a + " again after it changed"));
    line.reloadThumbnails();
    settleDecodes(clock);
    EXPECT_EQ(line.items().front().thumb, kept);
}

TEST_F(LineTest, TheNewestReloadOfACardWinsAndAFallingCardKeepsItsPicture) {
    Line line;
    const QString a = capture("n.png", {4000, 4000});
    const QUuid id = *line.hang(a, true, false);
    // The first reload decodes the large file while the second reads a small one written over it: the
    // second is done first, and the first must not replace it when it ends.
    line.reloadThumbnail(a);
    const QString replacement = capture("n replacement.png", {800, 400});
    ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(a).constData()), 0);
    line.reloadThumbnail(a);
    settleDecodes(clock);
    EXPECT_EQ(line.items().front().thumb->size(), QSize(320, 160));

    const auto falling = line.items().front().thumb;
    capture("n.png", {400, 400});
    line.reloadThumbnails();
    line.drop(id, true);
    settleDecodes(clock);
    ASSERT_EQ(line.items().size(), 1u);
    EXPECT_EQ(line.items().front().thumb, falling);
}

TEST_F(LineTest, KeepOnLineIsOnlyOneOfTheMenuChoices) {
    const std::vector<std::pair<QJsonValue, std::optional<int>>> cases{{25, 25},
                                                                       {50, 50},
                                                                       {100, 100},
                                                                       {0, std::nullopt},
                                                                       {30, std::nullopt},
                                                                       {"25", std::nullopt},
                                                                       {25.5, std::nullopt},
                                                                       {QJsonValue(), std::nullopt}};
    for (const auto& [value, expected] : cases) {
        Defaults::standard().set("keepOnLine", value);
        EXPECT_EQ(Line::keepOnLine(), expected) << value.toVariant().toString().toStdString();
    }
}

TEST_F(LineTest, UniqueURLCountsPastExistingNames) {
    for (const QString& name : QStringList{"a.png", "a 2.png", "README", "archive.tar.gz"})
        QFile(folder + "/" + name).open(QIODevice::WriteOnly);
    EXPECT_EQ(Line::uniqueURL(folder, "a.png"), folder + "/a 3.png");
    EXPECT_EQ(Line::uniqueURL(folder, "b.png"), folder + "/b.png");
    EXPECT_EQ(Line::uniqueURL(folder, "README"), folder + "/README 2");
    EXPECT_EQ(Line::uniqueURL(folder, "archive.tar.gz"), folder + "/archive.tar 2.gz");
}

TEST_F(LineTest, DelayedStepsDoNothingOnceTheLineIsGone) {
    auto line = std::make_unique<Line>();
    const QUuid id = *line->hang(capture("gone.png", {32, 32}), true, false);
    line->drop(id, true);
    line->showCopiedFeedback(id);
    line.reset();
    clock.advance(30); // removal, feedback and gust fire into nothing
    EXPECT_EQ(clock.scheduledCount(), 0);
}

} // namespace

TEST_F(LineTest, ACaptureTooLargeToDecodeHangsWithAPlaceholderAndOneLogLine) {
    LogCapture log;
    Line line;
    const QString huge = folder + "/huge photo.png";
    ASSERT_TRUE(ImageFixtures::writePngHeader(huge, 20000, 20000));
    const QString broken = folder + "/broken.png";
    ASSERT_TRUE(ImageFixtures::writeBytes(broken, "not a picture"));

    ASSERT_TRUE(line.hang(huge, false, false));
    EXPECT_FALSE(line.hang(broken, false, false)); // undecodable but small: nothing to show
    EXPECT_FALSE(line.hang(huge, false, false));   // already on the line
    ASSERT_EQ(urls(line), QStringList{huge});
    ASSERT_TRUE(line.items().front().thumb);
    EXPECT_EQ(line.items().front().thumb->size(), QSize(320, 240));
    EXPECT_EQ(stored(line), QStringList{huge});
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.contains("huge photo.png"));

    // Restored after a restart, and kept through a size change.
    Line again;
    ASSERT_EQ(urls(again), QStringList{huge});
    Defaults::standard().set("lineSize", "large");
    again.reloadThumbnails();
    settleDecodes(clock);
    EXPECT_EQ(again.items().front().thumb->width(), 432);
}
