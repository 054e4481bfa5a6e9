#pragma once

#include "line/Pegged.h"
#include "platform/Time.h"

#include <QImage>
#include <QMenu>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDrag;

namespace pegwillow {

class Line;

// Drag operations as raw masks, in the values the log has always shown.
namespace DragOperation {
inline constexpr unsigned none = 0;
inline constexpr unsigned copy = 1;
inline constexpr unsigned link = 2;
inline constexpr unsigned move = 16;
inline constexpr unsigned deleted = 32;
} // namespace DragOperation

// The invisible view laid over a card that turns the mouse into gestures: click, double click, long press,
// force click, the corner cross, the context menu and dragging the file out. It knows nothing of the line;
// everything it does goes through its callbacks.
class GrabView : public QWidget {
public:
    static constexpr double cornerSize = 26;
    static constexpr Seconds longPressDelay = 0.45;
    static constexpr double dragThreshold = 4; // points; a drag needs strictly more
    static constexpr Seconds secondDragEndDelay = 0.6;
    // Devices without force-sensitive clicks: a pen or pad reporting pressure reaches the deeper click here.
    static constexpr double forcePressure = 0.8;

    explicit GrabView(QWidget* parent = nullptr);
    ~GrabView() override;

    std::optional<QString> url; // a local file path; the drag offers the file itself
    QImage dragImage;           // null when absent
    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
    std::function<void()> onDragStart;
    std::function<void()> onDragEnd;
    std::function<void()> onTrash;
    std::function<void()> onDiscard;
    std::function<void()> onLongPress;
    std::function<void()> onForceClick;
    std::function<void(bool pressed)> onPressChange;
    std::function<std::unique_ptr<QMenu>()> menuProvider;

    // True while a card is dragged or a card's context menu is open (one for all cards).
    static inline bool isDragging = false;
    static inline bool isShowingMenu = false;

    // How a prepared drag and a built menu are run; both need a display and return when they are over.
    // Tests replace them.
    std::function<Qt::DropAction(QDrag& drag)> runDrag;
    std::function<void(QMenu& menu, QPoint globalPosition)> showMenu;

    // The drag picture's frame: the image fitted into the view, centred; the bounds without an image.
    QRectF imageFrame() const;
    // What a drag may do: copy, move and delete outside the program, nothing inside it.
    static unsigned sourceOperationMask(bool outsideProgram);
    static unsigned operationFor(Qt::DropAction action);
    // The end of a drag that performed `operation` (a DragOperation mask).
    void draggingSessionEnded(unsigned operation);
    // A pressure reading of the pointing device during a press (0…1).
    void pressureChange(double pressure);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;

private:
    // The press of any button; false when the button is not one of ours.
    bool press(QMouseEvent* event, int leftClickCount);
    void mouseDown(const QMouseEvent& event, int clickCount);
    void rightMouseDown(const QMouseEvent& event);
    void forceClick();
    void startDrag(const QMouseEvent& event);
    void endPress();
    void holdFired();
    void pressChange(bool pressed);
    static void call(const std::function<void()>& callback);

    std::optional<QPointF> downPoint_; // window coordinates
    bool startedDrag_ = false;
    std::optional<Cancellable> holdTimer_;
    bool didLongPress_ = false;
    int clickCount_ = 0;         // of the current press
    bool pressureArmed_ = false; // a light reading came first, so a firm one is a deeper click
    Seconds lastDoubleClick_ = distantPast;
};

// Binds one card's grab view to its item: every gesture becomes a line operation on the item's id.
struct GrabArea {
    Pegged item;
    Line& line;

    void configure(GrabView& view) const;

    static bool isRecording(const QString& url);
    // The corner cross and the menu's take-down: an inbox capture goes to the Trash, any other file stays
    // where it is and only its card leaves.
    static void discard(Line& line, const QUuid& id);
};

} // namespace pegwillow
