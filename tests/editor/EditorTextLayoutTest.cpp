#include "editor/EditorTextLayout.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace pegwillow;

namespace {

// Qt rounds each line's height up to a whole pixel.
double lineHeight(double pixelSize) {
    const QFontMetricsF metrics(EditorTextLayout::font(pixelSize));
    return std::ceil(metrics.ascent() + metrics.descent() + std::max(metrics.leading(), 0.0));
}

// Rows and columns holding any pixel that differs from the background.
QRect inked(const QImage& image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST(EditorTextLayoutTest, UsesTheBundledFontAtPixelSizes) {
    ASSERT_EQ(EditorTextLayout::family(), "Noto Sans CJK SC") << "install fonts-noto-cjk";
    const QFont font = EditorTextLayout::font(40);
    EXPECT_EQ(font.pixelSize(), 40);
    EXPECT_EQ(QFontInfo(font).family(), "Noto Sans CJK SC");
    for (char32_t c : {U'中', U'文', U'あ', U'한', U'A'})
        EXPECT_TRUE(QFontMetricsF(font).inFontUcs4(c)) << unsigned(c);
    EXPECT_EQ(EditorTextLayout::font(14.4).pixelSize(), 14);
    EXPECT_EQ(EditorTextLayout::inputScale(40, 0.37), 15.0 / 40);
}

TEST(EditorTextLayoutTest, WrapsAtTheWidthWithLeadingIncluded) {
    const double line = lineHeight(24);
    const QSizeF one = EditorTextLayout::measure("one two three", 24, 10'000, 100'000);
    EXPECT_EQ(one.height(), line);
    EXPECT_GT(one.width(), 50);

    struct Case {
        QString text;
        double width;
        int lines;
    };
    const std::vector<Case> cases = {
        {"one two three", one.width() + 1, 1},
        {"one two three", one.width() * 0.8, 2}, // breaks at a word boundary
        {"one\ntwo", 10'000, 2},                 // newlines break
        {"one\r\ntwo\rthree", 10'000, 3},        // in every convention
        {"one\n", 10'000, 2},                    // a trailing newline opens an empty line
        {"", 10'000, 1},                         // the caret's line
        {"abcdefghijklmnopqrstuvwxyz", 30, 0},   // a word wider than the box breaks anywhere
    };
    for (const Case& c : cases) {
        const QSizeF used = EditorTextLayout::measure(c.text, 24, c.width, 100'000);
        if (c.lines > 0)
            EXPECT_NEAR(used.height(), c.lines * line, 0.05) << c.text.toStdString();
        else
            EXPECT_GE(used.height(), 5 * line) << c.text.toStdString();
        EXPECT_LE(used.width(), std::max(c.width, 24.0)) << c.text.toStdString();
    }
    // Lines that start below the height limit are not counted.
    EXPECT_NEAR(EditorTextLayout::measure("a\nb\nc\nd", 24, 100, line * 2.5).height(), line * 2.5, 0.01);
}

TEST(EditorTextLayoutTest, ConfiguredDocumentLaysOutTheSame) {
    // The text input is a QTextEdit: its document must wrap and stack lines exactly like the layout.
    for (double size : {24.0, 40.0, 64.0, 17.0}) {
        for (const QString text : {"Hello there, this wraps somewhere",
                                   "中文文本会在任何地方换行，不需要空格。", "two\nlines", "trailing\n"}) {
            for (double width : {80.0, 200.0, 1000.0}) {
                QTextDocument document;
                EditorTextLayout::configure(document, size);
                document.setPlainText(text);
                document.setTextWidth(width);
                const QSizeF used = EditorTextLayout::measure(text, size, width, 100'000);
                EXPECT_NEAR(document.size().height(), used.height(), 0.01)
                    << text.toStdString() << " " << size << " " << width;
            }
        }
    }
}

TEST(EditorTextLayoutTest, ScaledInputBreaksLinesLikeTheImage) {
    // The text input at view scale s: font(size × s) and the wrap width × inputScale. Glyph advances are
    // quantised to 1/64 pixel at the small size, so a line that fits its box to within a fraction of an
    // image pixel may still break differently (more often below a scale of 0.3, where fonts get a few
    // pixels small); the widths here stay clear of such a tie.
    const QString texts[] = {"The quick brown fox jumps over the lazy dog and keeps running along",
                             "中文文本会在任何地方换行，不需要空格，一直写下去直到换行为止。",
                             "Mixed 中文 and English words, wrapping together 一起换行"};
    int checked = 0;
    for (int size : {24, 40, 64})
        for (double scale : {0.3, 0.37, 0.42, 0.5, 0.61, 0.75, 0.88, 1.0, 1.7})
            for (const QString& text : texts)
                for (double width : {160.0, 333.0, 517.0}) {
                    const double line = lineHeight(size);
                    const int lines = int(
                        std::lround(EditorTextLayout::measure(text, size, width, 100'000).height() / line));
                    const double inputScale = EditorTextLayout::inputScale(size, scale);
                    QTextDocument document;
                    EditorTextLayout::configure(document, size * scale);
                    document.setPlainText(text);
                    document.setTextWidth(width * inputScale);
                    const double inputLine = lineHeight(size * scale);
                    EXPECT_EQ(std::lround(document.size().height() / inputLine), lines)
                        << size << " " << scale << " " << width << " " << text.toStdString();
                    ++checked;
                }
    EXPECT_EQ(checked, 243);
}

TEST(EditorTextLayoutTest, DrawCutsOffAtTheBoxAndDrawsCJK) {
    QImage image(300, 200, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    const QRectF box(20, 30, 120, 50);
    {
        QPainter painter(&image);
        EditorTextLayout::draw(painter, "漢字かな 한글 and many more words that wrap below the box", 24, box,
                               Qt::black);
    }
    const QRect ink = inked(image, qRgba(255, 255, 255, 255));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 20);
    EXPECT_GE(ink.top(), 30);
    EXPECT_LE(ink.right(), 139);
    EXPECT_LE(ink.bottom(), 79);
    EXPECT_GE(ink.bottom(), 70); // the second line is drawn up to the cut

    // CJK alone draws something: the font has the glyphs.
    QImage cjk(200, 60, QImage::Format_RGBA8888_Premultiplied);
    cjk.fill(Qt::white);
    {
        QPainter painter(&cjk);
        EditorTextLayout::draw(painter, "中文", 40, QRectF(0, 0, 200, 60), Qt::black);
    }
    const QRect cjkInk = inked(cjk, qRgba(255, 255, 255, 255));
    EXPECT_GT(cjkInk.width(), 60);
    EXPECT_GT(cjkInk.height(), 25);
}

TEST(EditorTextLayoutTest, MeasuresTheSameOnAWorkerThread) {
    const QString text = "Measured on the editor queue 中文";
    const QSizeF here = EditorTextLayout::measure(text, 40, 150, 100'000);
    QSizeF there;
    std::thread worker([&] { there = EditorTextLayout::measure(text, 40, 150, 100'000); });
    worker.join();
    EXPECT_EQ(here, there);
}

TEST(EditorTextLayoutTest, CorruptSizesAndWidthsDoNotHang) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double width : {nan, -5.0, 0.0, 1e300, std::numeric_limits<double>::infinity()}) {
        const QSizeF used = EditorTextLayout::measure("some text", 24, width, 100'000);
        EXPECT_TRUE(std::isfinite(used.width()) && std::isfinite(used.height()));
    }
    EXPECT_TRUE(std::isfinite(EditorTextLayout::measure("x", nan, 100, nan).height()));
    QImage image(50, 50, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    EditorTextLayout::draw(painter, "x", 1e9, QRectF(0, 0, 1e300, nan), Qt::black);
}
