#pragma once

#include <QAction>

#include <functional>

namespace pegwillow {

// A menu item that carries its own action: choosing it runs `handler`.
class ClosureMenuItem : public QAction {
public:
    ClosureMenuItem(const QString& title, std::function<void()> handler, QObject* parent)
        : QAction(title, parent)
        , handler(std::move(handler)) {
        connect(this, &QAction::triggered, this, &ClosureMenuItem::fire);
    }
    ClosureMenuItem(const ClosureMenuItem&) = delete;
    ClosureMenuItem& operator=(const ClosureMenuItem&) = delete;

    void fire() {
        if (handler)
            handler();
    }

    const std::function<void()> handler;
};

} // namespace pegwillow
