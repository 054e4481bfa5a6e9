#pragma once

#include "line/Glass.h"
#include "line/Layout.h"
#include "line/Motion.h"
#include "line/Pegged.h"

#include <QRectF>

#include <memory>
#include <random>

class QPainter;

namespace pegwillow {

class Line;

// One card on the line: its clothespin and glass card, and the motions that belong to it (the drop onto
// the rope, swings, hover lift, press squeeze, the copied tag). It follows its item and the line's shared
// state; the line view places it and paints it.
class PeggedView : public std::enable_shared_from_this<PeggedView> {
public:
    // What the line view knows about the frame being drawn.
    struct Context {
        double width = 0;
        Layout::Size size = Layout::Size::medium;
        double lineOffset = 0; // the line area's vertical offset in the view
        qreal dpr = 1;
        Seconds now = 0;
    };

    // Everything that decides how the card looks at one moment.
    struct Look {
        bool visible = false;
        double x = 0;     // centre of the card, in the view
        double top = 0;   // top of the pin in the line area, drop included
        double shift = 0; // the line area's offset in the view
        double angle = 0;
        double opacity = 0; // of the whole stack, edge fade included
        double scale = 1;
        double hover = 0;
        double badge = 0;
        double copied = 0;
        bool dragging = false;
        QSizeF card;
        bool operator==(const Look&) const = default;
    };

    PeggedView(const Pegged& item, FrameDriver& driver, std::uint64_t seed);
    ~PeggedView();
    PeggedView(const PeggedView&) = delete;
    PeggedView& operator=(const PeggedView&) = delete;

    const Pegged& item() const { return item_; }
    bool isInInbox() const { return inInbox_; }
    bool arrived() const { return arrived_; }
    bool hovering() const { return hovering_; }
    bool copied() const { return copied_; }
    bool dragging() const { return dragging_; }
    bool pressed() const { return pressed_; }
    double swing() const { return swing_.value(); }

    // The glide position: the card's centre x in the line area, moved by the line view.
    AnimatedValue& x() { return x_; }

    // Takes the item's new state and the line's shared state, starting the motions they call for.
    void sync(const Pegged& item, const Line& line);
    void setHovering(bool hovering);
    void arrive();
    void nudge(double angle);
    void breeze();

    Look look(const Context& context) const;
    // The glass card's frame, unrotated and unscaled, in the view: where it hangs now, drop included.
    QRectF hitRect(const Context& context) const;
    // The area the card may paint, in the view.
    QRectF bounds(const Look& look, const Glass::Cache& cache) const;
    // Paints with the view painter's world transform at identity.
    void paint(QPainter& painter, Glass::Cache& cache, const Look& look);
    // Whether the card holds a picture of its whole look upright, for its swings.
    bool holdsUprightPicture() const { return haveUpright_; }
    // Lets go of the rendered pictures while the card is out of sight.
    void discardPictures();

private:
    // The card body, re-rendered only when the thumbnail or the size changes.
    struct BodyKey {
        std::shared_ptr<const QImage> thumb; // held, so a new thumbnail can never look like the old one
        QSizeF card;
        qreal dpr = 0;
        Glass::Appearance appearance;
        bool operator==(const BodyKey&) const = default;
    };
    // The whole card upright, before the swing turns it: shadow, glass, picture, badge, tag and pin drawn
    // once for a state, then only turned and placed while the card swings or glides.
    struct UprightKey {
        Look look; // with the place, the angle and the opacity left out
        BodyKey body;
        bool operator==(const UprightKey&) const = default;
    };
    // The whole card drawn once for a look that holds still, then only copied onto the view.
    struct CompositeKey {
        Look look; // with x and top reduced to their fraction of a device pixel
        BodyKey body;
        bool operator==(const CompositeKey&) const = default;
    };

    QSizeF thumbSize() const;
    QSizeF cardSize(Layout::Size size) const;
    double scaleTarget() const;
    QRectF localBounds(const Look& look, const Glass::Cache& cache) const;
    enum class Pieces {
        all,
        upright, // the pin painted where it falls exactly, and no tag: its pixels need not line up
    };
    void paintLocal(QPainter& painter, Glass::Cache& cache, const Look& look, Pieces pieces = Pieces::all);
    BodyKey bodyKey(const Glass::Cache& cache, QSizeF card) const;
    UprightKey uprightKey(const Glass::Cache& cache, const Look& look) const;
    void prepareBody(const Glass::Cache& cache, QSizeF card);
    void buildUpright(Glass::Cache& cache, const Look& look, const UprightKey& key);
    // Paints the upright picture and the copied tag turned by the look's angle, the pin's top centre at
    // the origin.
    void drawUpright(QPainter& painter, Glass::Cache& cache, const Look& look) const;
    // Paints the card turned by the look's angle, from the upright picture or piece by piece.
    void drawTurned(QPainter& painter, Glass::Cache& cache, const Look& look, bool fromUpright);
    void buildComposite(Glass::Cache& cache, const Look& look, const CompositeKey& key, bool fromUpright);

    Pegged item_;
    bool inInbox_ = false;
    bool movie_ = false;
    bool arrived_ = false;
    bool hovering_ = false;
    bool copied_ = false;
    bool dragging_ = false;
    bool pressed_ = false;
    std::mt19937_64 random_;

    AnimatedValue x_;
    AnimatedValue swing_;   // degrees added to the tilt
    AnimatedValue drop_;    // -46 until arrived
    AnimatedValue opacity_; // 0 while flying or not arrived
    AnimatedValue scale_;
    AnimatedValue hover_; // 0…1, the hovering look
    AnimatedValue badge_; // corner badge opacity
    AnimatedValue copiedTag_;

    BodyKey bodyKey_;
    Glass::Sprite body_;
    UprightKey lastUprightKey_, uprightKey_;
    bool haveUpright_ = false;
    QImage upright_;
    QPointF uprightOrigin_; // its top left, in points from the pin's top centre
    QRect uprightPart_;     // its pixels that are not transparent
    CompositeKey lastKey_, compositeKey_;
    bool haveComposite_ = false;
    QImage composite_;
    QPoint compositeOffset_; // device pixels from the anchor's whole pixel
};

} // namespace pegwillow
