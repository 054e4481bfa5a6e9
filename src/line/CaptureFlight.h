#pragma once

#include "line/Glass.h"
#include "platform/Screens.h"
#include "platform/Time.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QWidget;

namespace pegwillow {

// What one frame of a flight or fall shows. Positions are in the overlay window's own part of the global
// space: origin at the window's bottom left, y upward.
struct FlightFrame {
    QSizeF size;         // the container (glass card and photo)
    QPointF topCenter;   // the container's anchor
    double rotation = 0; // degrees about the top centre; positive turns clockwise on screen
    double radius = 0;   // corner radius of the card
    double inset = 0;    // between the card's edge and the photo
    double chrome = 0;   // opacity of the glass, the outline and the pin
    double opacity = 1;  // of the whole container
};

// Where a flight starts and ends, and every frame as a function of its progress p in 0…1.
struct FlightCourse {
    QRectF from; // global space: x() left, y() bottom
    QRectF to;   // the card
    double tilt = 0;
    QPointF origin; // the window's bottom left, global space

    static double eased(double p);          // cubic ease-in-out
    FlightFrame update(double p) const;     // the flight from `from` into the card
    FlightFrame updateFall(double p) const; // the card dropping from `to`
};

// Paints frames of one flight from a photo converted once, at a fixed device scale.
class FlightPainter {
public:
    FlightPainter(const QImage& image, double scale);

    // Paints `frame` into a device whose top-left is the window's top-left and that is `height` points tall.
    void paint(QPainter& painter, const FlightFrame& frame, double height) const;
    // The device area `frame` can touch, shadow and pin included.
    QRect bounds(const FlightFrame& frame, double height) const;

private:
    void paintContainer(QPainter& painter, const FlightFrame& frame, QPointF anchor) const;
    // hiddenBeyond: how far inside the box the shadow can still be seen, or negative for everywhere.
    void paintShadow(QPainter& painter, const QRectF& box, double radius, double hiddenBeyond) const;
    void paintPhoto(QPainter& painter, const QRectF& target, double radius) const;

    // What a frame shows apart from where it is, how it is turned and how opaque it is.
    struct Look {
        QSizeF size;
        double radius, inset, chrome;
        bool operator==(const Look& other) const = default;
    };

    QImage photo_;
    bool opaque_ = false;
    double scale_;
    Glass::Appearance appearance_;
    Glass::Sprite pin_;
    mutable std::optional<Look> lastLook_;
    mutable std::optional<Look> cardLook_;
    mutable QImage card_; // the container drawn upright, for frames that only move it
    mutable QRectF cardArea_;
};

// A new screenshot flying from where it was taken into its card, or a card falling off the line, drawn in
// a click-through window over one screen. Each lives in `current` until its animation ends.
class CaptureFlight : public std::enable_shared_from_this<CaptureFlight> {
public:
    static constexpr Seconds flightDuration = 0.65;
    static constexpr Seconds fallDuration = 0.55;
    static constexpr Seconds fadeDuration = 0.16;
    // A frame for every refresh of the fastest common screens, so that the flight never stutters.
    static constexpr Seconds frameInterval = 1.0 / 120;

    CaptureFlight(const QImage& image, QRectF from, QRectF to, double tilt, const Screen& screen);
    ~CaptureFlight();
    CaptureFlight(const CaptureFlight&) = delete;
    CaptureFlight& operator=(const CaptureFlight&) = delete;

    // Starts a flight; `completion` runs once when it arrives, just before it leaves `current`.
    static std::shared_ptr<CaptureFlight> fly(const QImage& image, QRectF from, QRectF to, double tilt,
                                              const Screen& on, std::function<void()> completion);
    // Starts the fall of a card from its rectangle.
    static std::shared_ptr<CaptureFlight> fall(const QImage& image, QRectF card, double tilt,
                                               const Screen& on);

    // The flights and falls now running.
    static const std::vector<std::shared_ptr<CaptureFlight>>& current();
    // How many of them are arrivals rather than falls.
    static int arrivingCount();

    bool isFalling() const { return falling_; }
    Seconds duration() const { return duration_; }
    const FlightCourse& course() const { return course_; }
    // The values the window shows now.
    const FlightFrame& frame() const { return frame_; }
    bool isWindowVisible() const;
    double windowAlpha() const; // the fade after landing, painted into the window
    int framesPainted() const;
    QWidget* window() const;

private:
    void run();
    void tick();
    void update(double p);
    void updateFall(double p);
    void show(const FlightFrame& frame);
    void fadeOut();
    void fadeStep();
    void finishFade();
    void release();

    QPointer<QWidget> window_;
    FlightCourse course_;
    bool falling_ = false;
    Seconds duration_ = flightDuration;
    Seconds start_ = 0;
    std::unique_ptr<Timer> timer_;
    std::function<void()> completion_ = [] {};

    FlightFrame frame_;
    bool ended_ = false;
    Seconds fadeStart_ = 0;
    std::unique_ptr<Timer> fadeTimer_;
    Cancellable fadeEnd_;
    // Held from the end of the animation until the window is gone, when nothing else may hold the flight.
    std::shared_ptr<CaptureFlight> keepAlive_;
};

} // namespace pegwillow
