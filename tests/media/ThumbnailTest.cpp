#include "media/Thumbnail.h"

#include "media/ImageLimits.h"
#include "media/MovieFile.h"
#include "support/CountingMovie.h"
#include "support/ImageFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <functional>
#include <thread>

namespace pegwillow {
namespace {

namespace Fixtures = testing::ImageFixtures;
namespace CountingMovie = testing::CountingMovie;

const QColor red(230, 30, 30);
const QColor green(30, 200, 60);
const QColor blue(30, 60, 230);
const QColor yellow(240, 220, 40);
const std::array<QColor, 4> colours{red, green, blue, yellow};

// Which of `colours` a thumbnail should show in its four quadrants: top-left, top-right, bottom-left,
// bottom-right.
using Quadrants = std::array<int, 4>;
constexpr Quadrants upright{0, 1, 2, 3};

QImage quadrantImage(QSize size) {
    return Fixtures::quadrants(size, red, green, blue, yellow);
}

bool near(QColor actual, QColor expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

std::string describe(QColor colour) {
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .toStdString();
}

void expectQuadrants(const QImage& image, const Quadrants& expected, int tolerance = 40) {
    const std::array<QPoint, 4> centres{QPoint(image.width() / 4, image.height() / 4),
                                        QPoint(image.width() * 3 / 4, image.height() / 4),
                                        QPoint(image.width() / 4, image.height() * 3 / 4),
                                        QPoint(image.width() * 3 / 4, image.height() * 3 / 4)};
    const std::array<const char*, 4> names{"top left", "top right", "bottom left", "bottom right"};
    for (int q = 0; q < 4; ++q) {
        const QColor actual = image.pixelColor(centres[q]);
        EXPECT_TRUE(near(actual, colours[expected[q]], tolerance))
            << names[q] << " is " << describe(actual) << ", expected " << describe(colours[expected[q]]);
    }
}

// Mean absolute difference per channel between two images of the same size.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            total += std::abs(qRed(p[column]) - qRed(q[column])) +
                     std::abs(qGreen(p[column]) - qGreen(q[column])) +
                     std::abs(qBlue(p[column]) - qBlue(q[column]));
    }
    return total / (3.0 * x.width() * x.height());
}

std::string sizeText(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

class ThumbnailTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(ThumbnailTest, EveryImageFormatFitsTheLongSideWithoutUpscaling) {
    struct Shape {
        QSize source;
        int maxPixels;
        QSize expected;
    };
    const std::array<Shape, 3> shapes{Shape{{800, 500}, 320, {320, 200}}, Shape{{300, 900}, 256, {85, 256}},
                                      Shape{{120, 70}, 432, {120, 70}}};
    // Allowed mean difference from the source scaled by Qt: lossy formats lose some detail of the text.
    const std::array<std::pair<const char*, double>, 6> formats{
        {{"png", 6}, {"jpeg", 10}, {"gif", 6}, {"webp", 10}, {"tiff", 6}, {"heic", 10}}};
    for (const auto& [format, allowed] : formats) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(format) + " " + sizeText(shape.source) + " at " +
                         std::to_string(shape.maxPixels));
            const QImage source = Fixtures::screenshot(shape.source);
            const QString file =
                path(QStringLiteral("shot-%1.%2").arg(shape.maxPixels).arg(Fixtures::extension(format)));
            ASSERT_TRUE(Fixtures::write(source, file, format, 92));

            const std::optional<QImage> thumb = makeThumbnail(file, shape.maxPixels);
            ASSERT_TRUE(thumb.has_value());
            EXPECT_EQ(thumb->size(), shape.expected);
            EXPECT_EQ(thumb->devicePixelRatio(), 1.0);
            const QImage reference =
                source.scaled(shape.expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_LT(meanDifference(*thumb, reference), allowed);
        }
    }
}

TEST_F(ThumbnailTest, LargePhotoJpegIsScaledWhileDecoding) {
    const QImage source = Fixtures::photo({2400, 1600});
    ASSERT_TRUE(Fixtures::write(source, path("photo.jpg"), "jpeg", 90));
    const std::optional<QImage> thumb = makeThumbnail(path("photo.jpg"), 320);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(320, 213));
    EXPECT_LT(
        meanDifference(*thumb, source.scaled({320, 213}, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
        4);
}

TEST_F(ThumbnailTest, TransparentPixelsDoNotBleedIntoTheirNeighbours) {
    // Opaque red beside fully transparent green, pixel by pixel: averaged properly each thumbnail pixel is
    // half-covered red, with no trace of the invisible green.
    QImage source(640, 320, QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            row[x] = (x + y) % 2 ? qRgba(255, 0, 0, 255) : qRgba(0, 255, 0, 0);
    }
    ASSERT_TRUE(Fixtures::write(source, path("checker.png"), "png"));
    const std::optional<QImage> thumb = makeThumbnail(path("checker.png"), 40);
    ASSERT_TRUE(thumb.has_value());
    ASSERT_EQ(thumb->size(), QSize(40, 20));
    const QColor pixel = thumb->pixelColor(17, 9);
    EXPECT_NEAR(pixel.alpha(), 128, 2);
    EXPECT_TRUE(near(pixel, QColor(255, 0, 0), 4)) << describe(pixel);
}

TEST_F(ThumbnailTest, ExtremeAspectRatiosKeepTheirColour) {
    // Hundreds of source rows or columns end up in each thumbnail pixel.
    const std::array<std::pair<QSize, QSize>, 2> cases{{{{100, 60000}, {1, 200}}, {{60000, 100}, {200, 1}}}};
    for (const auto& [source, expected] : cases) {
        SCOPED_TRACE(sizeText(source));
        QImage white(source, QImage::Format_RGB32);
        white.fill(Qt::white);
        ASSERT_TRUE(Fixtures::write(white, path("strip.png"), "png"));
        const std::optional<QImage> thumb = makeThumbnail(path("strip.png"), 200);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), expected);
        EXPECT_EQ(thumb->pixelColor(0, 0), QColor(Qt::white));
    }
}

TEST_F(ThumbnailTest, ExifOrientationIsApplied) {
    struct Case {
        int orientation;
        QSize stored;
        int maxPixels;
        QSize expected;
        Quadrants shown;
    };
    const std::array<Case, 10> cases{{
        {1, {40, 20}, 320, {40, 20}, upright},
        {2, {40, 20}, 320, {40, 20}, {1, 0, 3, 2}}, // mirrored
        {3, {40, 20}, 320, {40, 20}, {3, 2, 1, 0}}, // half turn
        {4, {40, 20}, 320, {40, 20}, {2, 3, 0, 1}}, // flipped
        {5, {40, 20}, 320, {20, 40}, {0, 2, 1, 3}}, // transposed
        {6, {40, 20}, 320, {20, 40}, {2, 0, 3, 1}}, // quarter turn clockwise
        {7, {40, 20}, 320, {20, 40}, {3, 1, 2, 0}}, // transversed
        {8, {40, 20}, 320, {20, 40}, {1, 3, 0, 2}}, // quarter turn counterclockwise
        {6, {1200, 600}, 300, {150, 300}, {2, 0, 3, 1}},
        {8, {1200, 600}, 300, {150, 300}, {1, 3, 0, 2}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation) + ", " + sizeText(c.stored));
        const QString file = path(QStringLiteral("oriented-%1.jpg").arg(c.orientation));
        ASSERT_TRUE(Fixtures::writeJpegWithOrientation(quadrantImage(c.stored), file, c.orientation));
        const std::optional<QImage> thumb = makeThumbnail(file, c.maxPixels);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), c.expected);
        expectQuadrants(*thumb, c.shown);
    }
}

TEST_F(ThumbnailTest, HeicRotationAndMirroringAreApplied) {
    struct Case {
        int orientation;
        QSize expected;
        Quadrants shown;
    };
    const std::array<Case, 3> cases{
        {{2, {256, 128}, {1, 0, 3, 2}}, {6, {128, 256}, {2, 0, 3, 1}}, {8, {128, 256}, {1, 3, 0, 2}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const QString file = path(QStringLiteral("oriented-%1.heic").arg(c.orientation));
        ASSERT_TRUE(Fixtures::writeHeicWithOrientation(quadrantImage({512, 256}), file, c.orientation));
        const std::optional<QImage> thumb = makeThumbnail(file, 256);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), c.expected);
        expectQuadrants(*thumb, c.shown);
    }
}

TEST_F(ThumbnailTest, MovieFirstFrameIsSizedAndTurnedAsPlayersShowIt) {
    struct Case {
        const char* name;
        QSize frame;
        int rotation; // counterclockwise, as stored in the display matrix
        int maxPixels;
        QSize expected;
        Quadrants shown;
    };
    const std::array<Case, 6> cases{{
        {"small.mp4", {64, 32}, 0, 320, {64, 32}, upright},
        {"wide.mov", {640, 360}, 0, 320, {320, 180}, upright},
        {"upper.MOV", {640, 360}, 0, 256, {256, 144}, upright},
        {"left.mp4", {64, 32}, 90, 320, {32, 64}, {1, 3, 0, 2}},
        {"turned.mov", {64, 32}, 180, 320, {64, 32}, {3, 2, 1, 0}},
        {"right.mp4", {640, 360}, 270, 256, {144, 256}, {2, 0, 3, 1}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " rotated " + std::to_string(c.rotation));
        const QString file = path(c.name);
        ASSERT_TRUE(Fixtures::writeMovie(quadrantImage(c.frame), file, c.rotation));
        const std::optional<QImage> thumb = makeThumbnail(file, c.maxPixels);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), c.expected);
        expectQuadrants(*thumb, c.shown);
    }
}

// Each container a recording comes in, opened with its own demuxer: the thumbnail is frame 0, whatever the
// codec, frame reordering or sound beside it.
TEST_F(ThumbnailTest, MovieThumbnailIsTheFirstFrameInEveryContainer) {
    const struct {
        const char* name;
        CountingMovie::Spec spec;
    } cases[] = {
        {"h264.mov", {"libx264", 30, 30, 30, 2, true}},
        {"mpeg4.mp4", {"mpeg4", 30, 30, 30, 0, false}},
        {"Screencast from 2026-12-18 18-52-15.webm", {"libvpx", 30, 30, 30, 0, false}},
        {"vp8 with sound.webm", {"libvpx", 30, 30, 30, 0, true}},
        {"vp9.webm", {"libvpx-vp9", 30, 30, 30, 0, true}},
        {"UPPER.WEBM", {"libvpx", 30, 30, 30, 0, false}},
        {"h264 reordered.mkv", {"libx264", 30, 30, 30, 2, true}},
        {"vp8.mkv", {"libvpx", 30, 30, 30, 0, false}},
        {"upper.MKV", {"mpeg4", 30, 30, 30, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        ASSERT_TRUE(CountingMovie::write(file, c.spec));
        ASSERT_TRUE(isMovieFile(file));
        const std::optional<QImage> thumb = makeThumbnail(file, 160);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), QSize(160, 120));
        EXPECT_EQ(CountingMovie::frameNumber(*thumb), 0);
    }
}

TEST_F(ThumbnailTest, MovieFilesAreKnownByTheirLowerCasedExtension) {
    for (const char* yes : {"/a/clip.mov", "/a/clip.MP4", "/a/x.png.Mov", "/a/Screencast.webm", "/a/c.WebM",
                            "/a/r.mkv", "/a/r.MKV", "/a/.mkv"})
        EXPECT_TRUE(isMovieFile(yes)) << yes;
    for (const char* no : {"/a/clip.png", "/a/mov", "/a/webm", "/a/clip.mov.png", "/a/clip.m4v",
                           "/a/clip.mka", "/a/clip.webp", "/a.mkv/clip", "/a/clip.webm ", "/a/clip."})
        EXPECT_FALSE(isMovieFile(no)) << no;
    const struct {
        const char* path;
        const char* demuxer;
    } demuxers[] = {
        {"/a/x.mov", "mov"}, {"/a/x.MP4", "mov"}, {"/a/x.webm", "matroska"}, {"/a/x.Mkv", "matroska"}};
    for (const auto& d : demuxers) {
        ASSERT_TRUE(movieFormat(d.path)) << d.path;
        EXPECT_STREQ(movieFormat(d.path)->demuxer, d.demuxer) << d.path;
    }
}

TEST_F(ThumbnailTest, UnreadableFilesGiveNoThumbnail) {
    const QImage shot = Fixtures::screenshot({400, 300});
    ASSERT_TRUE(Fixtures::write(shot, path("good.png"), "png"));
    const QByteArray png = Fixtures::readBytes(path("good.png"));
    // The first half of a file of each format, as if it were still being written.
    const auto half = [&](const char* format) {
        return [this, format, shot] {
            const QString whole = path(QStringLiteral("whole.%1").arg(Fixtures::extension(format)));
            const QString cut = path(QStringLiteral("cut.%1").arg(Fixtures::extension(format)));
            if (!Fixtures::write(Fixtures::photo({400, 300}), whole, format, 90))
                return QString();
            const QByteArray bytes = Fixtures::readBytes(whole);
            Fixtures::writeBytes(cut, bytes.left(bytes.size() / 2));
            return cut;
        };
    };
    const auto bytes = [this](const char* name, QByteArray data) {
        return [this, name, data] {
            Fixtures::writeBytes(path(name), data);
            return path(name);
        };
    };
    const std::vector<std::pair<const char*, std::function<QString()>>> cases{
        {"zero bytes", bytes("empty.png", {})},
        {"truncated PNG", half("png")},
        {"truncated JPEG", half("jpeg")},
        {"truncated GIF", half("gif")},
        {"truncated WebP", half("webp")},
        {"truncated TIFF", half("tiff")},
        {"truncated HEIC", half("heic")},
        {"text named .png", bytes("notes.png", "Just some notes, not a picture.\n")},
        {"SVG named .png",
         bytes("vector.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                             "<rect width=\"40\" height=\"20\" fill=\"red\"/></svg>")},
        {"header of 100000 x 100000",
         [this] {
             Fixtures::writePngHeader(path("huge.png"), 100000, 100000);
             return path("huge.png");
         }},
        {"file above 64 MiB",
         [this, png] {
             Fixtures::writeSparse(path("big.png"), png, ImageLimits::maxBytes + 1);
             return path("big.png");
         }},
        {"missing file", [this] { return path("gone.png"); }},
        {"folder named .png",
         [this] {
             QDir(dir.path()).mkdir("folder.png");
             return path("folder.png");
         }},
        {"FIFO named .png",
         [this] {
             ::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600);
             return path("pipe.png");
         }},
        {"FIFO named .mp4",
         [this] {
             ::mkfifo(QFile::encodeName(path("pipe.mp4")).constData(), 0600);
             return path("pipe.mp4");
         }},
        {"text named .mp4", bytes("clip.mp4", "Not a movie at all.\n")},
        {"PNG named .mp4", bytes("still.mp4", png)},
        {"PNG named .webm", bytes("still.webm", png)},
        {"text named .mkv", bytes("notes.mkv", "Not a movie at all.\n")},
        {"MPEG-4 movie named .webm",
         [this] {
             if (!Fixtures::writeMovie(quadrantImage({64, 32}), path("real.mp4")))
                 return QString();
             Fixtures::writeBytes(path("mp4 inside.webm"), Fixtures::readBytes(path("real.mp4")));
             return path("mp4 inside.webm");
         }},
        {"WebM named .mp4",
         [this] {
             if (!CountingMovie::write(path("real.webm"), {"libvpx", 10, 30, 30, 0, false}))
                 return QString();
             Fixtures::writeBytes(path("webm inside.mp4"), Fixtures::readBytes(path("real.webm")));
             return path("webm inside.mp4");
         }},
        {"FIFO named .webm",
         [this] {
             ::mkfifo(QFile::encodeName(path("pipe.webm")).constData(), 0600);
             return path("pipe.webm");
         }},
        {"truncated movie",
         [this] {
             if (!Fixtures::writeMovie(quadrantImage({64, 32}), path("whole.mp4")))
                 return QString();
             const QByteArray bytes = Fixtures::readBytes(path("whole.mp4"));
             Fixtures::writeBytes(path("cut.mp4"), bytes.left(bytes.size() / 2));
             return path("cut.mp4");
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const QString file = make();
        ASSERT_FALSE(file.isEmpty());
        EXPECT_FALSE(makeThumbnail(file, 320).has_value());
    }
    // A readable file still needs a positive size to be made at.
    EXPECT_FALSE(makeThumbnail(path("good.png"), 0).has_value());
    EXPECT_TRUE(makeThumbnail(path("good.png"), 320).has_value());
}

TEST_F(ThumbnailTest, PixelLimitIsInclusive) {
    ASSERT_TRUE(Fixtures::writeGreyPng(path("at-limit.png"), {10000, 8000}));
    ASSERT_TRUE(Fixtures::writeGreyPng(path("over-limit.png"), {10001, 8000}));
    const std::optional<QImage> atLimit = makeThumbnail(path("at-limit.png"), 320);
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->size(), QSize(320, 256));
    EXPECT_EQ(atLimit->pixelColor(100, 100), QColor(Qt::black));
    EXPECT_FALSE(makeThumbnail(path("over-limit.png"), 320).has_value());
}

TEST_F(ThumbnailTest, ByteLimitIsInclusive) {
    // A valid PNG padded with a hole: the reader stops at its end, so only the limit can refuse it.
    ASSERT_TRUE(Fixtures::write(Fixtures::screenshot({400, 300}), path("shot.png"), "png"));
    const QByteArray png = Fixtures::readBytes(path("shot.png"));
    ASSERT_TRUE(Fixtures::writeSparse(path("at-limit.png"), png, ImageLimits::maxBytes));
    ASSERT_TRUE(Fixtures::writeSparse(path("over-limit.png"), png, ImageLimits::maxBytes + 1));
    const std::optional<QImage> atLimit = makeThumbnail(path("at-limit.png"), 320);
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->size(), QSize(320, 240));
    EXPECT_FALSE(makeThumbnail(path("over-limit.png"), 320).has_value());
}

TEST_F(ThumbnailTest, OnlyImagesOutsideTheLimitsAreTooLargeToPreview) {
    ASSERT_TRUE(Fixtures::write(Fixtures::screenshot({400, 300}), path("shot.png"), "png"));
    const QByteArray png = Fixtures::readBytes(path("shot.png"));
    ASSERT_TRUE(Fixtures::write(Fixtures::screenshot({400, 300}), path("shot.heic"), "heic"));
    const QByteArray heic = Fixtures::readBytes(path("shot.heic"));
    struct Case {
        const char* name;
        std::function<bool(const QString&)> write;
        bool tooLarge;
    };
    const std::vector<Case> cases{
        {"header.png", [](const QString& p) { return Fixtures::writePngHeader(p, 20000, 20000); }, true},
        {"over pixels.png",
         [](const QString& p) {
             return Fixtures::writeGreyPng(p, {10001, 8000});
         },
         true},
        {"at pixels.png",
         [](const QString& p) {
             return Fixtures::writeGreyPng(p, {10000, 8000});
         },
         false},
        {"over bytes.png",
         [&](const QString& p) { return Fixtures::writeSparse(p, png, ImageLimits::maxBytes + 1); }, true},
        {"at bytes.png",
         [&](const QString& p) { return Fixtures::writeSparse(p, png, ImageLimits::maxBytes); }, false},
        {"over bytes.heic",
         [&](const QString& p) { return Fixtures::writeSparse(p, heic, ImageLimits::maxBytes + 1); }, true},
        {"text over bytes.png",
         [](const QString& p) {
             return Fixtures::writeSparse(p, "not a picture", ImageLimits::maxBytes + 1);
         },
         false},
        {"half.png", [&](const QString& p) { return Fixtures::writeBytes(p, png.left(png.size() / 2)); },
         false},
        {"movie over bytes.mp4",
         [&](const QString& p) { return Fixtures::writeSparse(p, png, ImageLimits::maxBytes + 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(path(c.name)));
        EXPECT_EQ(exceedsImageLimits(path(c.name)), c.tooLarge);
    }
    EXPECT_FALSE(exceedsImageLimits(path("missing.png")));
}

TEST_F(ThumbnailTest, TheTooLargePlaceholderNamesItsFile) {
    const QImage a = tooLargeThumbnail("/shots/first capture.png", 320);
    const QImage b = tooLargeThumbnail("/shots/second capture.png", 320);
    EXPECT_EQ(a.size(), QSize(320, 240));
    EXPECT_EQ(tooLargeThumbnail("/shots/first capture.png", 432).width(), 432);
    // Dark text on the light ground, and a different name makes a different picture.
    const QImage grey = a.convertToFormat(QImage::Format_Grayscale8);
    int dark = 0;
    for (int row = 0; row < grey.height(); ++row)
        for (int column = 0; column < grey.width(); ++column)
            dark += grey.constScanLine(row)[column] < 128;
    EXPECT_GT(dark, 200);
    EXPECT_GT(meanDifference(a, b), 0.1);
}

TEST_F(ThumbnailTest, ImageContentDecidesOverTheName) {
    const QImage shot = Fixtures::screenshot({400, 300});
    const std::array<std::pair<const char*, const char*>, 4> cases{
        {{"png", "shot.dat"}, {"png", "Screenshot"}, {"jpeg", "photo.png"}, {"webp", "picture.tiff"}}};
    for (const auto& [format, name] : cases) {
        SCOPED_TRACE(std::string(format) + " named " + name);
        ASSERT_TRUE(Fixtures::write(shot, path(name), format, 90));
        const std::optional<QImage> thumb = makeThumbnail(path(name), 320);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), QSize(320, 240));
    }
}

TEST_F(ThumbnailTest, PathsWithSpacesNonAsciiAndNewlinesWork) {
    const std::array<QString, 3> stems{QStringLiteral("Screen Shot 2024-05-01 at 10.00.00"),
                                       QStringLiteral("Bildschirmfoto – äöü 日本語 🙂"),
                                       QStringLiteral("two\nlines")};
    const QImage shot = quadrantImage({400, 200});
    for (const QString& stem : stems) {
        for (const char* format : {"png", "jpeg", "heic"}) {
            SCOPED_TRACE((stem + " as " + format).toStdString());
            const QString file = path(stem + "." + Fixtures::extension(format));
            ASSERT_TRUE(Fixtures::write(shot, file, format, 90));
            const std::optional<QImage> thumb = makeThumbnail(file, 256);
            ASSERT_TRUE(thumb.has_value());
            EXPECT_EQ(thumb->size(), QSize(256, 128));
        }
        SCOPED_TRACE((stem + " as movie").toStdString());
        const QString movie = path(stem + ".mov");
        ASSERT_TRUE(Fixtures::writeMovie(shot, movie));
        const std::optional<QImage> frame = makeThumbnail(movie, 256);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->size(), QSize(256, 128));
    }
}

TEST_F(ThumbnailTest, ConcurrentCallsGiveTheSameResultsAsOneAtATime) {
    const QImage shot = Fixtures::screenshot({1280, 800});
    ASSERT_TRUE(Fixtures::write(shot, path("a.png"), "png"));
    ASSERT_TRUE(Fixtures::write(Fixtures::photo({1600, 1200}), path("b.jpg"), "jpeg", 90));
    ASSERT_TRUE(Fixtures::write(shot, path("c.heic"), "heic", 80));
    ASSERT_TRUE(Fixtures::writeMovie(quadrantImage({640, 360}), path("d.mp4"), 90));
    const std::array<QString, 4> files{path("a.png"), path("b.jpg"), path("c.heic"), path("d.mp4")};
    std::array<QImage, 4> expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::optional<QImage> thumb = makeThumbnail(files[i], 320);
        ASSERT_TRUE(thumb.has_value()) << files[i].toStdString();
        expected[i] = *thumb;
    }

    constexpr int threadCount = 8;
    constexpr int rounds = 3;
    std::array<int, threadCount> mismatches{};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    const std::size_t which = (i + t) % files.size();
                    const std::optional<QImage> thumb = makeThumbnail(files[which], 320);
                    if (!thumb || *thumb != expected[which])
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
} // namespace pegwillow
