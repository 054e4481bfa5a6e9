#include "editor/EditorRenderer.h"
#include "editor/EditorTextLayout.h"
#include "support/ImageFixtures.h"

#include <QColorSpace>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

const QRgb white = qRgba(255, 255, 255, 255);
const QRgb red = qRgba(255, 0, 0, 255);

EditorMark mark(EditorTool tool, std::vector<QPointF> points, int size = 0, bool filled = false) {
    return EditorMark::made(tool, std::move(points), size, filled);
}

EditorMark textMark(QPointF at, const QString& text, QColor color, std::optional<double> width = {}) {
    EditorMark m = mark(EditorTool::text, {at});
    m.text = text;
    m.color = color;
    m.textWidth = width;
    return m;
}

QImage blank(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

QImage rendered(const QImage& source, std::vector<EditorMark> marks) {
    const auto result = EditorRenderer::render({source, std::move(marks), 1});
    if (const auto* failure = std::get_if<ImageCopyFailure>(&result)) {
        ADD_FAILURE() << failure->what();
        return {};
    }
    return std::get<QImage>(result);
}

QRect inked(const QImage& image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Same size and pixels in the renderer's format; colour space and other metadata aside.
::testing::AssertionResult samePixels(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (x.size() != y.size())
        return ::testing::AssertionFailure() << "sizes differ";
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column)
            if (x.pixel(column, row) != y.pixel(column, row))
                return ::testing::AssertionFailure() << "first difference at " << column << "," << row;
    return ::testing::AssertionSuccess();
}

bool partlyRed(QRgb pixel) {
    return qRed(pixel) == 255 && qGreen(pixel) > 10 && qGreen(pixel) < 245 && qGreen(pixel) == qBlue(pixel);
}

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

} // namespace

TEST(EditorRendererTest, WithoutMarksCopiesTheImage) {
    QImage source = ImageFixtures::photo(QSize(120, 80)).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < 120; ++x)
        source.setPixel(x, 5, qRgba(x * 2, 40, 200, x)); // translucent row
    const QImage image = rendered(source, {});
    ASSERT_EQ(image.size(), source.size());
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_TRUE(samePixels(image, source));
}

TEST(EditorRendererTest, OtherColourSpacesAreConvertedToSRGB) {
    QImage source(20, 20, QImage::Format_RGB32);
    source.fill(QColor(200, 100, 50));
    source.setColorSpace(QColorSpace::DisplayP3);
    const QImage image = rendered(source, {});
    const QRgb expected = source.convertedToColorSpace(QColorSpace::SRgb).pixel(5, 5);
    EXPECT_NE(expected, source.pixel(5, 5));
    EXPECT_EQ(image.pixel(5, 5), expected);
}

TEST(EditorRendererTest, FilledRectangleCoversItsBoxExactly) {
    const QImage image =
        rendered(blank({200, 150}), {mark(EditorTool::rectangle, {{70, 90}, {20, 30}}, 2, true)});
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool inside = x >= 20 && x < 70 && y >= 30 && y < 90;
            ASSERT_EQ(image.pixel(x, y), inside ? red : white) << x << "," << y;
        }
}

TEST(EditorRendererTest, OutlineExtendsHalfItsWidthBeyondTheBox) {
    // Size 0 is 3 wide: the stroke covers 48.5 … 51.5 around the edge at 50.
    const QImage image = rendered(blank({200, 200}), {mark(EditorTool::rectangle, {{50, 50}, {150, 150}})});
    struct Case {
        int x;
        const char* expected;
    };
    const std::vector<Case> row = {{47, "white"},  {48, "partly"}, {49, "red"},     {50, "red"},
                                   {51, "partly"}, {52, "white"},  {100, "white"},  {148, "partly"},
                                   {149, "red"},   {150, "red"},   {151, "partly"}, {152, "white"}};
    for (const Case& c : row) {
        const QRgb pixel = image.pixel(c.x, 100);
        const std::string kind = pixel == white     ? "white"
                                 : pixel == red     ? "red"
                                 : partlyRed(pixel) ? "partly"
                                                    : "?";
        EXPECT_EQ(kind, c.expected) << "x " << c.x;
        // The same across the horizontal edges.
        EXPECT_EQ(image.pixel(100, c.x), pixel) << "y " << c.x;
    }
    EXPECT_EQ(inked(image, white), QRect(QPoint(48, 48), QPoint(151, 151)));
}

TEST(EditorRendererTest, ArrowHeadCorners) {
    // From (10, 30) to (110, 30) at size 0: head length 24, base corners about (89.2, 18) and (89.2, 42).
    const QImage image = rendered(blank({140, 60}), {mark(EditorTool::arrow, {{10, 30}, {110, 30}})});
    struct Case {
        QPoint pixel;
        bool redPixel;
    };
    const std::vector<Case> cases = {
        {{90, 19}, true},   {{90, 40}, true},   // just inside both base corners
        {{88, 19}, false},  {{88, 40}, false},  // just before the base
        {{105, 28}, true},  {{109, 29}, true},  // towards the tip
        {{100, 21}, false}, {{100, 38}, false}, // outside the slanted sides
        {{50, 29}, true},   {{50, 26}, false},  // the shaft is 3 wide
        {{112, 30}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.pixel(c.pixel) == red, c.redPixel) << c.pixel.x() << "," << c.pixel.y();
    const QRect ink = inked(image, white);
    EXPECT_EQ(ink.top(), 18); // the corners lie on pixel edges: nothing spills into rows 17 and 42
    EXPECT_EQ(ink.bottom(), 41);
    EXPECT_EQ(ink.left(), 8); // the round cap of the tail
}

TEST(EditorRendererTest, MosaicDabIsADiscOfBlocks) {
    const QImage source =
        ImageFixtures::photo(QSize(200, 200)).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage image = rendered(source, {mark(EditorTool::mosaic, {{100, 100}, {100, 100}}, 1)});
    // Size 1: brush 32, cells of 10. The region is 84 … 116, reduced to 3 × 3 blocks of 32/3 pixels.
    const QImage small =
        source.copy(84, 84, 32, 32).scaled(3, 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int blockPixels = 0;
    for (int y = 60; y < 140; ++y)
        for (int x = 60; x < 140; ++x) {
            const double distance = std::hypot(x + 0.5 - 100, y + 0.5 - 100);
            if (distance > 16.75) {
                ASSERT_EQ(image.pixel(x, y), source.pixel(x, y)) << x << "," << y;
                continue;
            }
            const double bx = (x + 0.5 - 84) * 3 / 32, by = (y + 0.5 - 84) * 3 / 32;
            const bool nearBlockEdge =
                std::abs(bx - std::round(bx)) < 0.1 || std::abs(by - std::round(by)) < 0.1;
            if (distance < 15 && !nearBlockEdge) {
                EXPECT_LE(channelDistance(image.pixel(x, y), small.pixel(int(bx), int(by))), 2)
                    << x << "," << y;
                ++blockPixels;
            }
        }
    EXPECT_GT(blockPixels, 400);
    // The blocks really differ from the photo under them.
    EXPECT_NE(image.copy(84, 84, 32, 32), source.copy(84, 84, 32, 32));
}

TEST(EditorRendererTest, MosaicAtTheBorderIsLimitedToTheImage) {
    // Size 0 at the corner: the region is 0 … 10, less than two cells, so one block.
    const QImage source =
        ImageFixtures::photo(QSize(60, 60)).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage image = rendered(source, {mark(EditorTool::mosaic, {{2, 2}, {2, 2}})});
    const QRgb block = image.pixel(2, 2);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const double distance = std::hypot(x + 0.5 - 2, y + 0.5 - 2);
            // Pixel centres more than half a diagonal inside or outside the brush's radius of 8.
            if (distance < 7.25) {
                EXPECT_EQ(image.pixel(x, y), block) << x << "," << y;
            } else if (distance > 8.75) {
                ASSERT_EQ(image.pixel(x, y), source.pixel(x, y)) << x << "," << y;
            }
        }
    // Entirely outside the image: nothing happens.
    EXPECT_TRUE(
        samePixels(rendered(source, {mark(EditorTool::mosaic, {{500, 500}, {600, 500}}, 2)}), source));
}

TEST(EditorRendererTest, MosaicSeesEarlierMarksOnly) {
    const EditorMark redHalf = mark(EditorTool::rectangle, {{0, 0}, {100, 200}}, 0, true);
    const EditorMark stroke = mark(EditorTool::mosaic, {{100, 50}, {100, 150}}, 1);
    // Over the rectangle's edge, the middle blocks mix red and white.
    const QImage over = rendered(blank({200, 200}), {redHalf, stroke});
    EXPECT_EQ(over.pixel(88, 100), red);
    EXPECT_TRUE(partlyRed(over.pixel(100, 100))) << std::hex << over.pixel(100, 100);
    EXPECT_EQ(over.pixel(112, 100), white);
    // Drawn after the mosaic, the rectangle is sharp.
    const QImage under = rendered(blank({200, 200}), {stroke, redHalf});
    EXPECT_EQ(under.pixel(99, 100), red);
    EXPECT_EQ(under.pixel(100, 100), white);
}

TEST(EditorRendererTest, TextWrapsAtTheRightEdgeAndIsCutAtTheBottom) {
    const QString words = "wrap these words at the edge of the image";
    const double line = QFontMetricsF(EditorTextLayout::font(24)).lineSpacing();

    // At x = W − 100 without a width: wrapped at 100 pixels.
    const QImage image = rendered(blank({400, 300}), {textMark({300, 10}, words, Qt::black)});
    const QRect ink = inked(image, white);
    EXPECT_GE(ink.left(), 300);
    EXPECT_LE(ink.right(), 399);
    EXPECT_GT(ink.right(), 360);
    EXPECT_GT(ink.height(), 4 * line);
    // The same words with room to spare stay on one line.
    EXPECT_LT(inked(rendered(blank({1200, 300}), {textMark({300, 10}, words, Qt::black)}), white).height(),
              line);
    // A fixed width wins over the edge.
    EXPECT_LE(inked(rendered(blank({400, 300}), {textMark({10, 10}, words, Qt::black, 80.0)}), white).right(),
              90);

    // Running below the bottom: the top part is exactly what a taller image shows.
    const EditorMark low = textMark({10, 250}, words + "\n" + words + "\n" + words, Qt::black, 150.0);
    const QImage cut = rendered(blank({400, 300}), {low});
    const QImage tall = rendered(blank({400, 600}), {low});
    EXPECT_GT(inked(tall, white).bottom(), 400);
    EXPECT_EQ(cut, tall.copy(0, 0, 400, 300));
}

TEST(EditorRendererTest, TextInItsColourIncludingCJK) {
    const QImage image = rendered(blank({300, 100}), {textMark({10, 10}, "中文字", QColor(0, 0, 255), {})});
    int blue = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            blue += image.pixel(x, y) == qRgba(0, 0, 255, 255);
    EXPECT_GT(blue, 100) << "install fonts-noto-cjk";
}

TEST(EditorRendererTest, SizesAreClampedAndCorruptMarksSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage source = blank({200, 200});
    const EditorMark large = mark(EditorTool::rectangle, {{50, 50}, {150, 150}}, 2);
    EditorMark tooLarge = large;
    tooLarge.size = 1000;
    EXPECT_EQ(rendered(source, {tooLarge}), rendered(source, {large}));
    EditorMark negative = large;
    negative.size = -5;
    EXPECT_EQ(rendered(source, {negative}),
              rendered(source, {mark(EditorTool::rectangle, {{50, 50}, {150, 150}}, 0)}));

    // Corrupt coordinates: skipped, the other marks still drawn.
    const QImage plain = rendered(source, {large});
    for (EditorTool tool : allEditorTools) {
        std::vector<EditorMark> marks;
        for (QPointF bad :
             {QPointF(nan, 10), QPointF(10, std::numeric_limits<double>::infinity()), QPointF(-1e200, 3)}) {
            EditorMark m = mark(tool, {{10, 10}, bad}, 1);
            m.text = "corrupt";
            marks.push_back(m);
        }
        marks.push_back(large);
        EXPECT_EQ(rendered(source, marks), plain) << int(tool);
    }
    // Far but usable coordinates are drawn without trouble.
    const QImage far = rendered(source, {mark(EditorTool::arrow, {{100, 100}, {1e8, 5e7}}, 2),
                                         mark(EditorTool::mosaic, {{-1e8, 100}, {1e8, 100}}, 2),
                                         mark(EditorTool::rectangle, {{-1e8, -1e8}, {1e8, 1e8}}, 2, true),
                                         textMark({-1e8, 20}, "far", Qt::black, 1e8)});
    EXPECT_EQ(far.pixel(5, 5), red);
    // Marks without points draw nothing.
    std::vector<EditorMark> empty;
    for (EditorTool tool : allEditorTools)
        empty.push_back(mark(tool, {}, 2, true));
    EXPECT_TRUE(samePixels(rendered(source, empty), source));
}

TEST(EditorRendererTest, NullImageIsTheVerificationError) {
    const auto result = EditorRenderer::render({QImage(), {}, 0});
    ASSERT_TRUE(std::holds_alternative<ImageCopyFailure>(result));
    EXPECT_EQ(std::get<ImageCopyFailure>(result).error(), ImageCopyError::verification);
    const auto encoded = EditorRenderer::png(QImage());
    ASSERT_TRUE(std::holds_alternative<ImageCopyFailure>(encoded));
    EXPECT_EQ(std::get<ImageCopyFailure>(encoded).errorDescription(),
              "The saved copy could not be verified.");
}

TEST(EditorRendererTest, RendersTheSameOnAWorkerThread) {
    const EditorSnapshot snapshot{ImageFixtures::screenshot(QSize(400, 300)),
                                  {mark(EditorTool::mosaic, {{50, 50}, {200, 120}}, 1),
                                   textMark({20, 200}, "Worker 线程", Qt::red, {}),
                                   mark(EditorTool::arrow, {{300, 20}, {380, 250}}, 2)},
                                  7};
    const auto here = EditorRenderer::render(snapshot);
    EditorRenderer::RenderResult there = QImage();
    std::thread worker([&] { there = EditorRenderer::render(snapshot); });
    worker.join();
    ASSERT_TRUE(std::holds_alternative<QImage>(here));
    ASSERT_TRUE(std::holds_alternative<QImage>(there));
    EXPECT_EQ(std::get<QImage>(here), std::get<QImage>(there));
}

TEST(EditorRendererTest, PngRoundTripsAndIsCappedAt64MiB) {
    const QImage image = rendered(ImageFixtures::screenshot(QSize(300, 200)),
                                  {mark(EditorTool::rectangle, {{10, 10}, {100, 100}}, 1)});
    QImage translucent = image;
    translucent.setPixel(3, 4, qRgba(40, 0, 20, 100));
    translucent.setPixel(5, 4, qRgba(0, 0, 0, 0));
    struct Case {
        const char* name;
        QImage image;
        char colourType; // PNG IHDR: 2 RGB, 6 RGBA
    };
    for (const Case& c : {Case{"opaque", image, 2}, Case{"translucent", translucent, 6}})
        for (int level : {EditorRenderer::pngLevel, -1, 0, 9}) {
            const auto encoded = EditorRenderer::png(c.image, level);
            ASSERT_TRUE(std::holds_alternative<QByteArray>(encoded)) << c.name << " " << level;
            const QByteArray bytes = std::get<QByteArray>(encoded);
            EXPECT_TRUE(bytes.startsWith("\x89PNG")) << c.name;
            EXPECT_EQ(bytes.at(25), c.colourType) << c.name;
            EXPECT_EQ(QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_RGBA8888_Premultiplied),
                      c.image)
                << c.name << " " << level;
        }
    // The level reaches zlib: level 0 stores the rows (3 bytes a pixel and more), the chosen one compresses.
    const auto stored = EditorRenderer::png(image, 0);
    const auto compressed = EditorRenderer::png(image);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(stored));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(compressed));
    EXPECT_GT(std::get<QByteArray>(stored).size(), 300 * 200 * 3);
    EXPECT_LT(std::get<QByteArray>(compressed).size(), 300 * 200);

    // Noise does not compress: 4,200 × 4,200 RGBA is about 70 MB as PNG.
    QImage noise(4200, 4200, QImage::Format_RGBA8888);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            row[x] = random();
    }
    const auto tooLarge = EditorRenderer::png(noise);
    ASSERT_TRUE(std::holds_alternative<ImageCopyFailure>(tooLarge));
    EXPECT_EQ(std::get<ImageCopyFailure>(tooLarge).error(), ImageCopyError::verification);
}
