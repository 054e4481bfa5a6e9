#pragma once

#include "platform/Time.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace pegwillow {

// The timeline under the trim window's picture: the whole recording as a track, the kept range between a
// start and an end handle, and the playhead. Until trimming begins it is a plain position bar.
class TrimRangeBar : public QWidget {
public:
    enum class Handle { start, end };

    static constexpr double handleWidth = 12;
    // The kept range never gets shorter than this (or the whole recording, when that is shorter).
    static constexpr Seconds minimumLength = 0.1;

    explicit TrimRangeBar(QWidget* parent = nullptr);

    Seconds duration() const { return duration_; }
    Seconds start() const { return start_; }
    Seconds end() const { return end_; }
    Seconds position() const { return position_; }
    bool trimming() const { return trimming_; }

    // A new duration selects the whole recording.
    void setDuration(Seconds duration);
    void setRange(Seconds start, Seconds end); // clamped to the recording and the minimum length
    void setPosition(Seconds position);
    void setTrimming(bool trimming);

    // Where a time lies on the track, and the time under a point, in this widget's coordinates.
    double xForTime(Seconds time) const;
    Seconds timeAtX(double x) const;

    // While a handle is dragged, with the handle's new time (the window shows that frame).
    std::function<void(Handle, Seconds)> onHandleMoved;
    // A press on the track away from the handles.
    std::function<void(Seconds)> onSeek;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF track() const;
    QRectF handleRect(Handle handle) const;
    void moveHandle(Handle handle, Seconds time);

    Seconds duration_ = 0;
    Seconds start_ = 0;
    Seconds end_ = 0;
    Seconds position_ = 0;
    bool trimming_ = false;
    std::optional<Handle> dragged_;
    double grabOffset_ = 0; // from the pressed point to the handle's inner edge
};

} // namespace pegwillow
