/*
 * Checks how an annotated image document changes its list of marks and how it loads an image from
 * disk. The document tests build small marks, drive append, update, replace, undo and redo through
 * a wrapper that counts notifications, and compare marks, revision and undo steps afterwards. The
 * load tests write image files under a fixture directory and look at the variant that load
 * returns, either a QImage or an ImageCopyFailure. A static hook, run during load, lets one test
 * alter a file midway, so the fixture clears it after each test.
 */
#include "editor/EditorDocument.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// Different x values give unequal marks, so a test can tell which one survived: x = 1 spans (1,
// 10) to (51, 60).
EditorMark rectangle(double x) {
    EditorMark mark;
    mark.tool = EditorTool::rectangle;
    mark.points = {{x, 10}, {x + 50, 60}};
    return mark;
}

EditorMark text(const QString& string) {
    EditorMark mark;
    mark.tool = EditorTool::text;
    mark.points = {{5, 5}};
    mark.text = string;
    return mark;
}

// Both callbacks capture this, so a Counted must stay where it was constructed; a copy's callbacks
// would still count into the original. The image's pixels are left uninitialised, as the tests
// look at its size alone.
struct Counted {
    EditorDocument document{QImage(100, 100, QImage::Format_ARGB32), QStringLiteral("/tmp/source.png")};
    int changes = 0;
    int limits = 0;
    Counted() {
        document.onChange = [this] { ++changes; };
        document.onLimit = [this] { ++limits; };
    }
};

// An empty result has two meanings: the file loaded, or it failed with a failure that carries no
// ImageCopyError. Comparing against verification rejects both.
std::optional<ImageCopyError> loadError(const QString& path) {
    const auto result = EditorDocument::load(path);
    if (const auto* failure = std::get_if<ImageCopyFailure>(&result))
        return failure->error();
    return std::nullopt;
}

// ADD_FAILURE records the failure but does not stop the test, so the caller goes on with a null
// image. Assert its size before reading pixels from it.
QImage loaded(const QString& path) {
    auto result = EditorDocument::load(path);
    if (const auto* failure = std::get_if<ImageCopyFailure>(&result)) {
        ADD_FAILURE() << path.toStdString() << ": " << failure->what();
        return {};
    }
    return std::get<QImage>(result);
}

QByteArray smallPng() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(EditorToolTest, RawValuesTitlesAndOutOfRange) {
    const std::vector<std::pair<EditorTool, QString>> cases = {{EditorTool::rectangle, "Rectangle"},
                                                               {EditorTool::arrow, "Arrow"},
                                                               {EditorTool::mosaic, "Mosaic"},
                                                               {EditorTool::text, "Text"}};
    // The index doubles as the raw value, which pins the enum order to 0 through 3 as well as the
    // order of allEditorTools.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(int(cases[i].first), int(i));
        EXPECT_EQ(allEditorTools[i], cases[i].first);
        EXPECT_EQ(editorTool(int(i)), cases[i].first);
        EXPECT_EQ(title(cases[i].first), cases[i].second);
    }
    // The values just below and just above the range give an empty optional instead of a tool cast
    // from a bad number.
    EXPECT_FALSE(editorTool(-1));
    EXPECT_FALSE(editorTool(4));
}

TEST(EditorDocumentTest, AppendUndoRedoCountRevisions) {
    Counted c;
    c.document.append(rectangle(0));
    EXPECT_EQ(c.document.marks().size(), 1u);
    EXPECT_EQ(c.document.revision(), 1);
    ASSERT_TRUE(c.document.canUndo());
    c.document.undo();
    EXPECT_TRUE(c.document.marks().empty());
    // Undo moves the revision forward to 2 rather than back to 0, so a revision number is never
    // reused for a different state here.
    EXPECT_EQ(c.document.revision(), 2);
    ASSERT_TRUE(c.document.canRedo());
    c.document.redo();
    ASSERT_EQ(c.document.marks().size(), 1u);
    EXPECT_EQ(c.document.marks()[0], rectangle(0));
    EXPECT_EQ(c.document.revision(), 3);
    EXPECT_EQ(c.changes, 3);
    EXPECT_TRUE(c.document.canUndo());
    EXPECT_FALSE(c.document.canRedo());
}

TEST(EditorDocumentTest, NewChangeAfterUndoDropsRedo) {
    Counted c;
    c.document.append(rectangle(0));
    c.document.append(rectangle(1));
    c.document.undo();
    // The list is back to one mark here, so this append puts rectangle(2) where rectangle(1) was,
    // and the step that could have restored rectangle(1) is gone.
    c.document.append(rectangle(2));
    EXPECT_FALSE(c.document.canRedo());
    ASSERT_EQ(c.document.marks().size(), 2u);
    EXPECT_EQ(c.document.marks()[1], rectangle(2));
    c.document.undo();
    c.document.undo();
    EXPECT_TRUE(c.document.marks().empty());
}

TEST(EditorDocumentTest, KeepsOnlyTheNewestHundredSteps) {
    Counted c;
    for (int i = 0; i < 101; ++i)
        c.document.append(rectangle(i));
    int undos = 0;
    while (c.document.canUndo()) {
        c.document.undo();
        ++undos;
    }
    // The 101st append pushes out the oldest step but not its mark. The 100 undos take off
    // rectangles 100 down to 1, and rectangle(0) can no longer be undone. The revision counts both
    // directions: 101 + 100 = 201.
    EXPECT_EQ(undos, 100);
    ASSERT_EQ(c.document.marks().size(), 1u);
    EXPECT_EQ(c.document.marks()[0], rectangle(0));
    EXPECT_EQ(c.document.revision(), 201);
}

TEST(EditorDocumentTest, MarkLimitRefusesTheThousandAndFirst) {
    Counted c;
    std::vector<EditorMark> many(999, rectangle(0));
    // Filling the list with one replace makes a single change, which is why the total at the end
    // is 2: this replace and the append that reaches 1000.
    c.document.replace(many);
    c.document.append(rectangle(1));
    EXPECT_EQ(c.document.marks().size(), 1000u);
    EXPECT_EQ(c.limits, 0);

    // Taken just before the refused append, to show that it leaves no trace except the onLimit
    // call: no mark, revision, undo step or onChange.
    const int revision = c.document.revision();
    const int steps = c.document.undoManager().count();
    c.document.append(rectangle(2));
    EXPECT_EQ(c.limits, 1);
    EXPECT_EQ(c.document.marks().size(), 1000u);
    EXPECT_EQ(c.document.revision(), revision);
    EXPECT_EQ(c.document.undoManager().count(), steps);
    EXPECT_EQ(c.changes, 2);
}

TEST(EditorDocumentTest, TextLimitCountsGraphemeClusters) {
    // "e" + combining acute is one user-perceived character in two UTF-16 units; a flag is one in four.
    const QString accented = QStringLiteral("e\u0301");
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3");
    struct Case {
        QString text;
        bool accepted;
    };
    // The last case has 9,999 + 2 = 10,001 clusters and is refused, while 20,000 units of accented
    // text pass, so a count of UTF-16 units would get these cases wrong.
    const std::vector<Case> cases = {
        {QString(10'000, 'a'), true},
        {QString(10'001, 'a'), false},
        {accented.repeated(10'000), true}, // 20,000 units
        {accented.repeated(10'001), false},
        {flag.repeated(10'000), true},
        {QString(9'999, 'a') + flag + flag, false},
    };
    for (const Case& testCase : cases) {
        // A fresh document for each case keeps the counters at 0 or 1 and stops an accepted text
        // from affecting the next case.
        Counted c;
        c.document.append(text(testCase.text));
        EXPECT_EQ(c.document.marks().size(), testCase.accepted ? 1u : 0u) << testCase.text.size();
        EXPECT_EQ(c.limits, testCase.accepted ? 0 : 1) << testCase.text.size();
    }
}

TEST(EditorDocumentTest, UpdateIgnoresToolAndTextWidthAndBadIndexes) {
    Counted c;
    EditorMark original = text("hello");
    c.document.append(original);
    const int revision = c.document.revision();

    EditorMark widthOnly = original;
    widthOnly.textWidth = 120;
    EditorMark toolOnly = original;
    toolOnly.tool = EditorTool::rectangle;
    // None of these may add a revision or an undo step, although two of them differ from the
    // stored mark in a field.
    for (const EditorMark& same : {widthOnly, toolOnly, original})
        c.document.update(0, same);
    // With one mark in the list, 0 is the only valid index; -1 and 1 are its nearest neighbours
    // and must be ignored without touching the list.
    c.document.update(-1, rectangle(5));
    c.document.update(1, rectangle(5));
    EXPECT_EQ(c.document.revision(), revision);
    EXPECT_EQ(c.document.undoManager().count(), 1);
    EXPECT_EQ(c.document.marks()[0], original);

    // Each compared field on its own makes a step; a fraction of a pixel counts.
    std::vector<EditorMark> changed(5, original);
    changed[0].points[0].rx() += 1e-9;
    changed[1].text = "hello!";
    changed[2].size = 2;
    changed[3].filled = true;
    changed[4].color = QColor(0, 0, 0);
    // Each entry differs from the one stored before it, so five updates give exactly five
    // revisions.
    for (const EditorMark& mark : changed) {
        c.document.update(0, mark);
        EXPECT_EQ(c.document.marks()[0], mark);
    }
    EXPECT_EQ(c.document.revision(), revision + 5);
}

TEST(EditorDocumentTest, ReplaceIsOneStepAndUndoRestoresTheList) {
    Counted c;
    c.document.append(rectangle(0));
    c.document.append(rectangle(1));
    c.document.replace({rectangle(1)});
    EXPECT_EQ(c.document.marks().size(), 1u);
    c.document.undo();
    ASSERT_EQ(c.document.marks().size(), 2u);
    EXPECT_EQ(c.document.marks()[0], rectangle(0));
    // Taken after the undo, so it must show the restored list of two, with revision 4: two
    // appends, one replace and one undo.
    const EditorSnapshot snapshot = c.document.snapshot();
    EXPECT_EQ(snapshot.revision, c.document.revision());
    EXPECT_EQ(snapshot.marks.size(), 2u);
    EXPECT_EQ(snapshot.image.size(), QSize(100, 100));
}

class EditorDocumentLoadTest : public ::testing::Test {
protected:
    // The hook is static and outlives the fixture. Left set, it would run in later tests' loads,
    // and a lambda that captured this fixture would then use a destroyed object.
    void TearDown() override { EditorDocument::afterRead() = nullptr; }
    QString path(const QString& name) const { return env.root() + "/" + name; }
    TestEnvironment env;
};

TEST_F(EditorDocumentLoadTest, RejectedFilesAreTheVerificationError) {
    const QByteArray png = smallPng();
    ASSERT_TRUE(ImageFixtures::writeBytes(path("empty.png"), {}));
    // The file starts with a valid PNG, so the one byte over 64 MiB is the reason to refuse it.
    ASSERT_TRUE(ImageFixtures::writeSparse(path("huge.png"), png, 67'108'864 + 1));
    ASSERT_TRUE(ImageFixtures::writeBytes(path("truncated.png"), png.left(png.size() / 2)));
    ASSERT_TRUE(ImageFixtures::writeBytes(path("garbage.png"), QByteArray(500, 'x')));
    // Qt's JPEG reader would show the lost half grey rather than fail.
    ASSERT_TRUE(ImageFixtures::write(ImageFixtures::photo(QSize(200, 150)), path("whole.jpg"), "jpeg"));
    QFile whole(path("whole.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    ASSERT_TRUE(ImageFixtures::writeBytes(path("truncated.jpg"), whole.readAll().chopped(200)));
    // 10,000 × 8,001 is 80,010,000 pixels, one row above the largest size accepted in
    // LimitsAreInclusive. This file only claims that size in its header; too-many.png is written
    // at that size.
    ASSERT_TRUE(ImageFixtures::writePngHeader(path("claims-too-many.png"), 10'000, 8'001));
    ASSERT_TRUE(ImageFixtures::writePngHeader(path("lying.png"), 300, 200)); // one row of pixel data
    ASSERT_TRUE(ImageFixtures::writeGreyPng(path("too-many.png"), QSize(10'000, 8'001)));
    ASSERT_TRUE(ImageFixtures::writeBytes(path("real.png"), png));
    ASSERT_EQ(::symlink(QFile::encodeName(path("real.png")).constData(),
                        QFile::encodeName(path("link.png")).constData()),
              0);
    ASSERT_TRUE(QDir().mkpath(path("folder.png")));

    for (const QString name :
         {"empty.png", "huge.png", "truncated.png", "truncated.jpg", "garbage.png", "claims-too-many.png",
          "lying.png", "too-many.png", "link.png", "folder.png", "missing.png"})
        EXPECT_EQ(loadError(path(name)), ImageCopyError::verification) << name.toStdString();
    // The target of link.png loads by its own name, so it was the symbolic link that got refused,
    // not the picture.
    EXPECT_EQ(loaded(path("real.png")).size(), QSize(40, 30));
}

TEST_F(EditorDocumentLoadTest, LimitsAreInclusive) {
    // Exactly 64 MiB: a PNG followed by padding, which the decoder ignores.
    ASSERT_TRUE(ImageFixtures::writeSparse(path("padded.png"), smallPng(), 67'108'864));
    EXPECT_EQ(loaded(path("padded.png")).size(), QSize(40, 30));
    ASSERT_TRUE(ImageFixtures::writeGreyPng(path("limit.png"), QSize(10'000, 8'000)));
    EXPECT_EQ(loaded(path("limit.png")).size(), QSize(10'000, 8'000));
}

TEST_F(EditorDocumentLoadTest, FileChangedWhileReadIsRejected) {
    ASSERT_TRUE(ImageFixtures::writeBytes(path("shot.png"), smallPng()));
    // Bytes after the end of a PNG do not stop it from decoding, as the padded file above shows,
    // so the rejection has to come from noticing the change.
    EditorDocument::afterRead() = [](const QString& file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more");
    };
    EXPECT_EQ(loadError(path("shot.png")), ImageCopyError::verification);

    // Replaced by another file of the same size under the same name.
    ASSERT_TRUE(ImageFixtures::writeBytes(path("other.png"), smallPng()));
    // The rename puts a complete, valid PNG under the name being loaded, so decoding gives no
    // reason to refuse it either. It replaces the earlier hook, which would otherwise append
    // again.
    EditorDocument::afterRead() = [&](const QString& file) {
        ASSERT_EQ(
            ::rename(QFile::encodeName(path("other.png")).constData(), QFile::encodeName(file).constData()),
            0);
    };
    EXPECT_EQ(loadError(path("shot.png")), ImageCopyError::verification);
}

TEST_F(EditorDocumentLoadTest, ReadErrorPassesThroughAsSystemError) {
    // A write-only kernel attribute cannot be opened for reading, even by root.
    QString unreadable = QStringLiteral("/sys/bus/platform/drivers_probe");
    if (!QFile::exists(unreadable)) {
        // Root can read a file whatever its permission bits say, so the fallback below would prove
        // nothing when run as root.
        ASSERT_NE(::geteuid(), 0u) << "needs /sys (sysfs) or a non-root user for an unreadable file";
        unreadable = path("unreadable.png");
        ASSERT_TRUE(ImageFixtures::writeBytes(unreadable, smallPng()));
        ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::WriteOwner));
    }
    const auto result = EditorDocument::load(unreadable);
    const auto* failure = std::get_if<ImageCopyFailure>(&result);
    ASSERT_NE(failure, nullptr);
    // A system failure has no ImageCopyError; its cause is in the domain and the errno code
    // instead. This keeps it apart from the verification error that a missing file gives.
    EXPECT_FALSE(failure->error());
    EXPECT_EQ(failure->domain(), "POSIX");
    EXPECT_EQ(failure->code(), EACCES);
}

TEST_F(EditorDocumentLoadTest, OrientationIsApplied) {
    const QImage stored =
        ImageFixtures::quadrants(QSize(4000, 3000), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    ASSERT_TRUE(ImageFixtures::writeJpegWithOrientation(stored, path("turned.jpg"), 6));
    const QImage image = loaded(path("turned.jpg"));
    ASSERT_EQ(image.size(), QSize(3000, 4000));
    // Orientation 6 turns the picture a quarter clockwise: the stored bottom-left is now top-left.
    const auto near = [](QColor a, QColor b) {
        // JPEG is lossy, so colours are compared with a margin of 40 per channel, far less than
        // the distance between the four test colours.
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    };
    // Each point lies well inside one quadrant of 1500 × 2000 pixels, away from the borders where
    // colours blend. Checking all four tells a clockwise turn from an anticlockwise one or a
    // mirrored picture.
    EXPECT_TRUE(near(image.pixelColor(500, 500), Qt::blue));
    EXPECT_TRUE(near(image.pixelColor(2500, 500), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(500, 3500), Qt::yellow));
    EXPECT_TRUE(near(image.pixelColor(2500, 3500), Qt::green));
}

TEST_F(EditorDocumentLoadTest, HeicOrientationIsApplied) {
    const QImage stored = ImageFixtures::quadrants(QSize(400, 300), Qt::red, Qt::green, Qt::blue, Qt::yellow);
    ASSERT_TRUE(ImageFixtures::writeHeicWithOrientation(stored, path("turned.heic"), 6));
    const QImage image = loaded(path("turned.heic"));
    ASSERT_EQ(image.size(), QSize(300, 400));
    // This point was red in the stored picture, so strong blue with little red shows that the
    // pixels were turned and not just the reported size.
    EXPECT_GT(qBlue(image.pixel(50, 50)), 200);
    EXPECT_LT(qRed(image.pixel(50, 50)), 60);
}
