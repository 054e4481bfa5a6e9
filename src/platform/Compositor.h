#pragma once

#include <QObject>

namespace pegwillow {

// Whether a compositing manager blends translucent windows with what lies below them. On X11 that is the
// owner of the _NET_WM_CM_S<n> selection, followed as compositors start and quit; without one a translucent
// window shows black wherever it paints nothing. Other platforms always compose.
class Compositor : public QObject {
    Q_OBJECT
public:
    static Compositor& shared();

    bool isActive() const { return active_; }

signals:
    void changed(bool active);

protected:
    Compositor() = default;
    void setActive(bool active);

private:
    bool active_ = true;
};

} // namespace pegwillow
