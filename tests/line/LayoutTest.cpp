#include "line/Layout.h"

#include <QPainterPath>

#include <gtest/gtest.h>

using namespace pegwillow;

TEST(LayoutTest, PerSizeNumbers) {
    struct Row {
        Layout::Size size;
        const char* raw;
        int width, height, pitch, panel, pixels;
    };
    const Row rows[] = {{Layout::Size::small, "small", 120, 83, 144, 189, 256},
                        {Layout::Size::medium, "medium", 150, 104, 174, 210, 320},
                        {Layout::Size::large, "large", 203, 140, 227, 246, 432}};
    for (const Row& r : rows) {
        EXPECT_EQ(Layout::rawValue(r.size), r.raw);
        EXPECT_EQ(Layout::sizeFromRaw(r.raw), r.size);
        EXPECT_EQ(Layout::roundedWidth(r.size), r.width) << r.raw;
        EXPECT_EQ(Layout::roundedHeight(r.size), r.height) << r.raw;
        EXPECT_EQ(Layout::pitch(r.size), r.pitch) << r.raw;
        EXPECT_EQ(Layout::panelHeight(r.size), r.panel) << r.raw;
        EXPECT_EQ(Layout::thumbnailPixels(r.size), r.pixels) << r.raw;
    }
    EXPECT_EQ(Layout::sizeFromRaw("Large"), Layout::Size::medium);
    EXPECT_EQ(Layout::sizeFromRaw(""), Layout::Size::medium);
}

TEST(LayoutTest, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(Layout::rounded(202.5), 203);
    EXPECT_EQ(Layout::rounded(140.4), 140);
    EXPECT_EQ(Layout::rounded(-2.5), -3);
    EXPECT_EQ(Layout::rounded(83.2), 83);
}

TEST(LayoutTest, CapacityFromThePanelWidth) {
    using S = Layout::Size;
    struct Row {
        double width;
        S size;
        std::optional<int> keep;
        int visible, max;
    };
    const Row rows[] = {
        {1440, S::medium, {}, 7, 7}, {1440, S::small, {}, 8, 8},   {1440, S::large, {}, 5, 5},
        {700, S::medium, {}, 3, 3},  {4000, S::small, {}, 12, 12}, {1000, S::medium, 25, 4, 25},
        {150, S::medium, {}, 3, 3},  {4000, S::small, 25, 12, 25}, {100000, S::small, 100, 12, 100}};
    for (const Row& r : rows) {
        const Layout::Capacity c = Layout::capacity(r.width, r.size, r.keep);
        EXPECT_EQ(c.visibleCount, r.visible) << r.width;
        EXPECT_EQ(c.maxItems, r.max) << r.width;
    }
}

TEST(LayoutTest, RopeSagsInAParabola) {
    EXPECT_DOUBLE_EQ(Layout::ropeSag(1000), 18);
    EXPECT_DOUBLE_EQ(Layout::ropeSag(2000), 30);
    for (double w : {300.0, 1440.0, 2560.0}) {
        EXPECT_DOUBLE_EQ(Layout::ropeHeight(0, w), 10);
        EXPECT_DOUBLE_EQ(Layout::ropeHeight(w, w), 10);
        EXPECT_DOUBLE_EQ(Layout::ropeHeight(w / 2, w), 10 + Layout::ropeSag(w));
        // The drawn curve has its lowest point where the cards' parabola has it.
        const QPainterPath rope = Layout::ropePath(w);
        EXPECT_NEAR(rope.pointAtPercent(0.5).y(), 10 + Layout::ropeSag(w), 1e-9);
        EXPECT_EQ(rope.elementAt(0).x, -20);
        EXPECT_EQ(rope.currentPosition(), QPointF(w + 20, 10));
    }
    EXPECT_DOUBLE_EQ(Layout::ropeHeight(5, 0), 10);
    EXPECT_DOUBLE_EQ(Layout::ropeHeight(500, 1000) + 4.5, 32.5); // the card top of the card-frame example
}

TEST(LayoutTest, CardCentresInBothModes) {
    using S = Layout::Size;
    struct Row {
        int index, count;
        double width;
        int visible;
        double scroll;
        bool keep;
        double x;
    };
    const Row rows[] = {
        {0, 1, 1440, 7, 0, false, 720},   {0, 2, 1440, 7, 0, false, 633}, {1, 2, 1440, 7, 0, false, 807},
        {0, 3, 1000, 4, 0, false, 326},   {1, 3, 1000, 4, 0, false, 500}, {2, 3, 1000, 4, 0, false, 674},
        {0, 5, 300, 3, 0, false, 100},    {4, 5, 300, 3, 0, false, 200}, // squeezed to a spacing of 25
        {0, 4, 150, 3, 0, false, 75},     {3, 4, 150, 3, 0, false, 75},  // no room: all on top of each other
        {9, 10, 1440, 7, 0, true, 1242},  {3, 10, 1440, 7, 0, true, 198}, {2, 10, 1440, 7, 0, true, 24},
        {9, 10, 1000, 4, 0, true, 761},   {8, 10, 1000, 4, 0, true, 587}, {5, 10, 1000, 4, 0, true, 65},
        {0, 10, 1440, 7, 522, true, 198}, // the scroll limit brings the oldest into the leftmost slot
        {2, 3, 1000, 4, 0, true, 674},    // a keep setting with everything fitting is still all-fit
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(
            Layout::cardCenterX(r.index, r.count, r.width, S::medium, r.visible, r.scroll, r.keep), r.x)
            << r.index << "/" << r.count << " W=" << r.width;
}

TEST(LayoutTest, EdgeFadeAndHint) {
    EXPECT_DOUBLE_EQ(Layout::edgeFade(45, 1440), 0.5);
    EXPECT_DOUBLE_EQ(Layout::edgeFade(24, 1440), 24.0 / 90);
    EXPECT_DOUBLE_EQ(Layout::edgeFade(0, 1440), 0);
    EXPECT_DOUBLE_EQ(Layout::edgeFade(1440, 1440), 0);
    EXPECT_DOUBLE_EQ(Layout::edgeFade(-30, 1440), 0);
    EXPECT_DOUBLE_EQ(Layout::edgeFade(700, 1440), 1);
    EXPECT_EQ(Layout::hintCenter(1440), QPointF(720, 10 + 25.92 + 34));
    EXPECT_EQ(Layout::hintCenter(0), QPointF(0, 44));
    EXPECT_EQ(Layout::hintCenter(-10).y(), 44);
    EXPECT_EQ(Layout::hiddenOffset(Layout::Size::medium), 222);
}

TEST(LayoutTest, CardFramesAndFittedImages) {
    using S = Layout::Size;
    // The view frame ends 9.5 above the panel's bottom for every card.
    for (double x : {0.0, 300.0, 720.0}) {
        const QRectF f = Layout::cardViewFrame(x, 1440, S::medium);
        EXPECT_DOUBLE_EQ(f.top(), Layout::ropeHeight(x, 1440) - 9.5);
        EXPECT_DOUBLE_EQ(f.bottom(), 104 + 96.5);
        EXPECT_DOUBLE_EQ(f.center().x(), x);
        EXPECT_DOUBLE_EQ(f.width(), 150);
    }
    struct Row {
        QSizeF thumb;
        S size;
        QSizeF fitted;
    };
    const Row rows[] = {{{500, 500}, S::medium, {104, 104}},   {{320, 200}, S::medium, {136, 85}},
                        {{0, 0}, S::medium, {136, 104}},       {{1, 10000}, S::medium, {0.0104, 104}},
                        {{10000, 1}, S::large, {189, 0.0189}}, {{256, 160}, S::small, {106, 66.25}},
                        {{-5, 10}, S::small, {106, 83}}};
    for (const Row& r : rows) {
        const QSizeF got = Layout::fittedImageSize(r.thumb, r.size);
        EXPECT_NEAR(got.width(), r.fitted.width(), 1e-9) << r.thumb.width() << "x" << r.thumb.height();
        EXPECT_NEAR(got.height(), r.fitted.height(), 1e-9) << r.thumb.width() << "x" << r.thumb.height();
    }
    const QRectF card = Layout::cardRect(500, 1000, {500, 500}, S::medium);
    EXPECT_EQ(card, QRectF(500 - 56, 32.5, 112, 112));
}
