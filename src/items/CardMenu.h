#pragma once

#include <QCoreApplication>
#include <QUuid>

#include <memory>

class QMenu;

namespace pegwillow {

class Line;

// The context menu of one card: everything that can be done with that capture, built fresh for every
// right click so that it follows the item's current state.
class CardMenu {
    Q_DECLARE_TR_FUNCTIONS(CardMenu)
public:
    static std::unique_ptr<QMenu> build(Line& line, const QUuid& id, bool isRecording);
};

} // namespace pegwillow
