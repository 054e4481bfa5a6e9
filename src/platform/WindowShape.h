#pragma once

#include <QMetaObject>
#include <QObject>
#include <QRect>

#include <vector>

class QImage;
class QWidget;

namespace pegwillow {

// Cuts a translucent top-level window down to what it paints while no compositing manager runs (X Shape
// bounding region), so its empty parts show the windows below instead of black; with a compositor the
// window is whole again. Follows every repaint and the compositor coming and going. Lives as long as the
// window, as its child.
class WindowShape : public QObject {
    Q_OBJECT
public:
    explicit WindowShape(QWidget* window);
    ~WindowShape() override;

    // Pixels at least this opaque are kept; fainter ones (soft shadows, the fading edge of a glow) would
    // show as dark smudges without blending.
    static constexpr int visibleAlpha = 64;

    // The pixels of `area` in `image` that are kept, as rectangles that do not overlap: runs of one row,
    // merged down while the rows below repeat them.
    static std::vector<QRect> paintedRects(const QImage& image, const QRect& area);
    // Makes the kept pixels of `area` that are not opaque opaque in their own colour, as the X server shows
    // them without blending; returns the rectangle of those changed. Premultiplied images only.
    static QRect opaqueKept(QImage& image, const QRect& area);

    // The rectangles last given to the X server, in device pixels; empty while the window is whole.
    const std::vector<QRect>& rects() const { return rects_; }
    bool isShaped() const { return shaped_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(bool fromBackingStore);
    void apply(std::vector<QRect> rects);
    void unshape();

    QWidget* window_;
    std::vector<QRect> rects_;
    bool shaped_ = false;
    QMetaObject::Connection compositor_;
};

} // namespace pegwillow
