#include "line/PeggedView.h"

#include "line/Line.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace pegwillow;
using namespace pegwillow::testing;

namespace {

// A picture with edges and a gradient, so resampling it differently shows.
std::shared_ptr<const QImage> stripes(QColor color) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    for (int x = 0; x < image.width(); x += 16)
        p.fillRect(x, 0, 6, image.height(), QColor(20, 20, 20));
    QLinearGradient fade(0, 0, 0, image.height());
    fade.setColorAt(0, QColor(255, 255, 255, 0));
    fade.setColorAt(1, QColor(255, 255, 255, 160));
    p.fillRect(image.rect(), fade);
    return std::make_shared<const QImage>(image);
}

struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int channels[] = {
                std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                std::abs(qBlue(pa[x]) - qBlue(pb[x])), std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))};
            for (int c : channels) {
                d.largest = std::max(d.largest, c);
                sum += c;
            }
        }
    }
    d.mean = sum / (4.0 * a.width() * a.height());
    return d;
}

class PeggedViewTest : public ::testing::Test {
protected:
    TestEnvironment env;
    ManualClock clock;
    FrameDriver driver{[] {}};
    Line line;
    Glass::Cache cache;

    void SetUp() override { cache.setTexts("Take a screenshot", "Copied"); }
    Pegged item{
        QUuid::createUuid(), "/nowhere/Screenshot.png", stripes(QColor(200, 40, 40)), 1.5, false, false};

    std::shared_ptr<PeggedView> card() { return std::make_shared<PeggedView>(item, driver, 7); }

    PeggedView::Look look(double angle) const {
        PeggedView::Look look;
        look.visible = true;
        look.x = 150.3;
        look.top = 20.6;
        look.angle = angle;
        look.opacity = 1;
        look.card = QSizeF(168, 106.75); // a fitted picture is rarely whole points wide
        return look;
    }

    QImage paint(PeggedView& view, const PeggedView::Look& look, qreal dpr) {
        cache.prepare(dpr, Glass::Appearance::from(QGuiApplication::palette()));
        QImage image(QSize(300, 200) * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        view.paint(painter, cache, look);
        return image;
    }
    static QColor at(const QImage& image, QPointF point) {
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(int(point.x() * dpr), int(point.y() * dpr));
    }
};

// A card swinging through its frames is turned from one picture of its whole look; once still, it is copied
// from a picture turned from that one. Both must look like the pieces drawn straight onto the view.
TEST_F(PeggedViewTest, ACardDrawnFromItsCachedPicturesLooksLikeItsPiecesDrawnDirectly) {
    const struct {
        const char* what;
        double hover, scale, badge, copied;
        bool dragging;
    } states[] = {
        {"resting", 0, 1, 0, 0, false},
        {"hovered, with its badge", 1, 1.035, 1, 0, false},
        {"fading its badge", 0.5, 1, 0.5, 0, false},
        {"copied", 0, 1, 0, 1, false},
        {"dragged", 0, 1, 0, 0, true},
    };
    for (qreal dpr : {1.0, 2.0}) {
        for (const auto& state : states) {
            const auto styled = [&](double angle) {
                PeggedView::Look l = look(angle);
                l.hover = state.hover;
                l.scale = state.scale;
                l.badge = state.badge;
                l.copied = state.copied;
                l.dragging = state.dragging;
                return l;
            };
            SCOPED_TRACE(::testing::Message() << state.what << " at " << dpr << "×");
            const auto swinging = card();
            paint(*swinging, styled(4.2), dpr);
            const QImage turned = paint(*swinging, styled(3.1), dpr); // same state, new angle
            EXPECT_EQ(swinging->holdsUprightPicture(), state.scale == 1);
            const QImage still = paint(*swinging, styled(3.1), dpr); // the same look again
            const QImage direct = paint(*card(), styled(3.1), dpr);  // a fresh card draws piece by piece

            // The picture's middle is really there, and opaque unless dragged.
            const QPointF middle(150.3, 20.6 + Layout::cardBelowPin + 53);
            EXPECT_NEAR(at(direct, middle).alpha(), state.dragging ? 0.45 * 255 : 255, 2);
            for (const QImage* cached : {&turned, &still}) {
                EXPECT_EQ(at(*cached, middle), at(direct, middle));
                const Difference d = compare(*cached, direct);
                // Shadows are sampled smoothly rather than plainly, the pin is painted in place rather than
                // turned from its own picture, and a badge between its sizes is resampled twice: a few
                // levels here and there along their edges, nothing that shows.
                EXPECT_LE(d.largest, 48);
                EXPECT_LT(d.mean, 0.25);
            }
        }
    }
}

// What changes the look changes the cached picture at once, even while the card keeps swinging.
TEST_F(PeggedViewTest, ANewPictureOrAHoverReachesASwingingCardInItsNextFrame) {
    const auto view = card();
    view->sync(item, line);
    const QPointF middle(150.3, 20.6 + Layout::cardBelowPin + 53);
    double angle = 3;
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(at(paint(*view, look(angle += 0.2), 2), middle).blue(), 130);

    item.thumb = stripes(QColor(40, 40, 200)); // the thumbnail reloaded
    view->sync(item, line);
    for (int i = 0; i < 3; ++i) {
        const QColor seen = at(paint(*view, look(angle += 0.2), 2), middle);
        EXPECT_GT(seen.blue(), 150) << i;
        EXPECT_LT(seen.red(), 130) << i;
    }

    PeggedView::Look hovered = look(angle);
    hovered.badge = 1;
    hovered.hover = 1;
    // The badge's centre, turned with the card.
    const auto badge = [](double angle) {
        return QTransform()
            .translate(150.3, 20.6)
            .rotate(angle)
            .map(QPointF(-84 + 13, Layout::cardBelowPin + 13));
    };
    const QColor plain = at(paint(*view, look(angle), 2), badge(angle));
    for (int i = 0; i < 3; ++i) {
        hovered.angle = angle += 0.2;
        EXPECT_NE(at(paint(*view, hovered, 2), badge(angle)), plain) << i;
    }
}

} // namespace
