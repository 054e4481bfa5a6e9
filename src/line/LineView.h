#pragma once

#include "line/Glass.h"
#include "line/Line.h"
#include "line/Motion.h"
#include "line/PeggedView.h"
#include "line/Rope.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace pegwillow {

// Draws the line inside the panel: the rope, a hint while nothing hangs, and a card for every item, with
// their motions. It fills the widget it is given, only reads the line, and hands the live cards' frames
// back to `line.hitRects` (view coordinates, which are the panel's when the view covers the panel).
class LineView : public QWidget {
    Q_OBJECT
public:
    explicit LineView(Line& line, QWidget* parent = nullptr);
    ~LineView() override;

    // The card of an item, while the item is in the list.
    const PeggedView* cardFor(const QUuid& id) const;
    // Where the glass card of an item rests once it has glided into its place, dropped onto the rope and
    // the line is shown, in view coordinates: where a flight lands and a fall begins.
    std::optional<QRectF> restingCardRect(const QUuid& id) const;
    const FrameDriver& frameDriver() const { return driver_; }
    // How many times the view painted, and how many repaints it asked for.
    int paintCount() const { return paints_; }
    int repaintRequests() const { return requests_; }

    // Called after the view assigned new frames to `line.hitRects`.
    std::function<void()> onHitRectsChanged;
    // The pointer over the view, for the hover; widgets laid over the cards forward what they receive.
    void pointerMoved(QPointF position);
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void itemsChanged();
    void sharedStateChanged();
    void gustChanged();
    void revealedChanged();
    // Moves every card towards its place; a glide only when the list of ids changed.
    void place(bool glide);
    // The centre x of the card at `index` in its place.
    double placeOf(int index) const;
    // Settles what the frame shows: repaints what moved, refreshes the hit rectangles and the hover.
    void frame();
    PeggedView::Context context(Seconds now) const;
    void updateHitRects(const PeggedView::Context& context);
    void updateHover(const PeggedView::Context& context);

    QPointer<Line> line_;
    FrameDriver driver_;
    Layout::Size size_ = Layout::Size::medium;
    Rope rope_;
    Glass::Cache cache_;
    std::mt19937_64 random_;

    struct Card {
        std::shared_ptr<PeggedView> view;
        bool placed = false;
        PeggedView::Look drawn; // what the last frame showed
        QRectF drawnBounds;
    };
    std::vector<Card> cards_; // in list order
    std::vector<QUuid> ids_;
    QRegion pendingDirty_; // where cards that left the list were last drawn
    bool empty_ = true;
    bool revealed_ = false;
    AnimatedValue offset_; // the line area's vertical offset: 0 shown, up out of sight hidden
    AnimatedValue hint_;   // the hint's opacity

    double drawnOffset_ = 0, drawnHint_ = 0, drawnWidth_ = -1;
    std::optional<QPointF> pointer_;
    int paints_ = 0;
    int requests_ = 0;
};

} // namespace pegwillow
