#include "platform/WindowShape.h"

#include "platform/Compositor.h"
#include "platform/Log.h"
#include "platform/Xcb.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPaintDevice>
#include <QWidget>
#include <QWindow>

#include <xcb/shape.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pegwillow {

namespace {

bool hasShapeExtension(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    return shape && shape->present;
}

} // namespace

WindowShape::WindowShape(QWidget* window)
    : QObject(window)
    , window_(window) {
    window_->installEventFilter(this);
    compositor_ = connect(&Compositor::shared(), &Compositor::changed, this, [this](bool active) {
        if (active) {
            unshape();
            // What was made opaque for the X server alone turns back into glass.
            window_->update();
        } else if (window_->isVisible())
            refresh(false);
    });
}

WindowShape::~WindowShape() {
    disconnect(compositor_);
}

namespace {

constexpr int maskBlock = 32;

// Bit i set when pixel i is kept: alpha is the top byte of these formats, and a pixel is kept when either of
// its two top bits is set.
std::uint32_t keptMask(const QRgb* line, int count) {
    static_assert(WindowShape::visibleAlpha == 64);
    std::uint32_t mask = 0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        v = _mm_or_si128(v, _mm_slli_epi32(v, 1));
        mask |= std::uint32_t(_mm_movemask_ps(_mm_castsi128_ps(v))) << i;
    }
#endif
    for (; i < count; ++i)
        mask |= std::uint32_t((line[i] & 0xC0000000u) != 0) << i;
    return mask;
}

// Kept but not opaque: what the X server would show darkened.
inline bool translucentKept(QRgb pixel) {
    return unsigned(qAlpha(pixel)) - unsigned(WindowShape::visibleAlpha) < 255u - WindowShape::visibleAlpha;
}

} // namespace

std::vector<QRect> WindowShape::paintedRects(const QImage& source, const QRect& wanted) {
    const QImage image =
        source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_ARGB32
            ? source
            : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect area = wanted.intersected(image.rect());
    std::vector<QRect> done;
    // The runs of the rows above that the current row may still extend: left, right, top.
    struct Open {
        int left, right, top;
    };
    std::vector<Open> open, row;
    auto closeAll = [&](int bottom, const std::vector<Open>& runs) {
        for (const Open& o : runs)
            done.emplace_back(QPoint(o.left, o.top), QPoint(o.right, bottom));
    };
    // Row by row: a pixel of a neighbouring row taken in would show as black, having nothing painted.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        row.clear();
        const int end = area.right() + 1;
        // Blocks of pixels as bit masks of those kept; runs start and end where the bits change.
        bool inRun = false;
        int runLeft = 0;
        for (int x = area.left(); x < end; x += maskBlock) {
            const int count = std::min(maskBlock, end - x);
            const std::uint32_t kept = keptMask(line + x, count);
            const std::uint32_t all = count == maskBlock ? ~0u : (1u << count) - 1;
            if (kept == (inRun ? all : 0u))
                continue; // the common case: all empty, or all inside a run
            int at = 0;
            while (at < count) {
                const std::uint32_t change = (inRun ? ~kept & all : kept) >> at;
                if (change == 0)
                    break;
                at += std::countr_zero(change);
                if (inRun)
                    row.push_back({runLeft, x + at - 1, y});
                else
                    runLeft = x + at;
                inRun = !inRun;
            }
        }
        if (inRun)
            row.push_back({runLeft, end - 1, y});
        // The same runs as the rows above: those rectangles grow.
        const bool same = row.size() == open.size() &&
                          std::equal(row.begin(), row.end(), open.begin(), [](const Open& a, const Open& b) {
                              return a.left == b.left && a.right == b.right;
                          });
        if (same)
            continue;
        closeAll(y - 1, open);
        open = row;
    }
    closeAll(area.bottom(), open);
    return done;
}

QRect WindowShape::opaqueKept(QImage& image, const QRect& wanted) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return {};
    const QRect area = wanted.intersected(image.rect());
    int left = area.right() + 1, right = area.left() - 1, top = area.bottom() + 1, bottom = area.top() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        int x = area.left();
        const int end = area.right() + 1;
#if defined(__SSE2__)
        // Most pixels are empty or opaque: four at a time are passed over when all of them are.
        const __m128i zero = _mm_setzero_si128();
        const __m128i full = _mm_set1_epi32(0xFF);
#endif
        bool changed = false;
        while (x < end) {
#if defined(__SSE2__)
            if (x + 4 <= end) {
                const __m128i alpha =
                    _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)), 24);
                const __m128i plain =
                    _mm_or_si128(_mm_cmpeq_epi32(alpha, zero), _mm_cmpeq_epi32(alpha, full));
                if (_mm_movemask_epi8(plain) == 0xFFFF) {
                    x += 4;
                    continue;
                }
            }
#endif
            if (translucentKept(line[x])) {
                line[x] = qUnpremultiply(line[x]) | 0xFF000000u;
                left = std::min(left, x);
                right = std::max(right, x);
                changed = true;
            }
            ++x;
        }
        if (changed) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return left <= right ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

bool WindowShape::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || Compositor::shared().isActive())
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Sent before the window is mapped: cut it before it is first seen, from a fresh rendering, since
        // the backing store still holds what the window showed last time, if anything.
        refresh(false);
        return false;
    case QEvent::UpdateRequest:
        // The repaint and the flush to the X server happen inside the window's own handling; the shape
        // follows right behind them in the same stream of requests, before the X server draws anything else.
        static_cast<QObject*>(window_)->event(event);
        refresh(true);
        return true;
    default:
        return false;
    }
}

void WindowShape::refresh(bool fromBackingStore) {
    const qreal dpr = window_->devicePixelRatioF();
    const QRect area(QPoint(0, 0), (QSizeF(window_->size()) * dpr).toSize());
    QBackingStore* store = fromBackingStore ? window_->backingStore() : nullptr;
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (device && device->devType() == QInternal::Image) {
        auto* image = static_cast<QImage*>(device);
        // Nothing blends the window with what is below it: a soft edge the shape keeps would show in its
        // premultiplied, darkened colour. Those pixels become opaque in their own colour and go out again
        // right behind the repaint, before the shape.
        if (const QRect changed = opaqueKept(*image, area); !changed.isEmpty())
            store->flush(
                QRectF(QRectF(changed).topLeft() / dpr, QRectF(changed).size() / dpr).toAlignedRect());
        apply(paintedRects(*image, area));
        return;
    }
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    window_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    apply(paintedRects(image, area));
}

void WindowShape::apply(std::vector<QRect> rects) {
    xcb_connection_t* c = Xcb::connection();
    if (!c || !hasShapeExtension(c))
        return;
    if (shaped_ && rects == rects_)
        return;
    std::vector<xcb_rectangle_t> xRects;
    xRects.reserve(rects.size());
    for (const QRect& r : rects)
        xRects.push_back(
            {std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
    const auto window = xcb_window_t(window_->winId());
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                                          XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                                                          std::uint32_t(xRects.size()), xRects.data())));
    if (error) {
        Log::error(
            QStringLiteral("Could not cut a window to what it draws (X error %1)").arg(error->error_code));
        return;
    }
    rects_ = std::move(rects);
    shaped_ = true;
}

void WindowShape::unshape() {
    xcb_connection_t* c = Xcb::connection();
    if (!shaped_ || !c)
        return;
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                                    xcb_window_t(window_->winId()), 0, 0, XCB_PIXMAP_NONE)));
    if (error)
        Log::error(QStringLiteral("Could not make a window whole again (X error %1)").arg(error->error_code));
    shaped_ = false;
    rects_.clear();
}

} // namespace pegwillow
