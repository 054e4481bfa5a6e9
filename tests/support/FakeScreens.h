#pragma once

#include "platform/Screens.h"

namespace pegwillow::testing {

// Screens and a pointer that tests arrange; shared while it lives.
class FakeScreens final : public Screens, public Pointer {
public:
    FakeScreens() {
        Screens::setShared(this);
        Pointer::setShared(this);
    }
    ~FakeScreens() override {
        Screens::setShared(nullptr);
        Pointer::setShared(nullptr);
    }
    // A screen of the given frame whose top 24 points are the status bar.
    static Screen make(const QString& name, QRectF frame, double scale = 1) {
        QRectF visible = frame;
        visible.setHeight(frame.height() - 24);
        return {name, frame, visible, scale};
    }
    std::vector<Screen> all() const override { return screens; }
    std::optional<Screen> main() const override {
        if (screens.empty())
            return std::nullopt;
        return screens.front();
    }
    QPointF location() const override {
        ++pointerReads;
        return pointer;
    }

    std::vector<Screen> screens;
    QPointF pointer;
    mutable int pointerReads = 0;
};

} // namespace pegwillow::testing
