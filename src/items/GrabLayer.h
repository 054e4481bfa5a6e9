#pragma once

#include "line/Pegged.h"
#include "platform/Time.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <vector>

namespace pegwillow {

class GrabView;
class Line;
class LineView;

// Keeps one grab view over every live card of the line view, following the cards' frames, and hands the
// pointer's movements over the cards back to the view for its hover.
class GrabLayer : public QObject {
public:
    GrabLayer(Line& line, LineView* view); // a child of the view
    ~GrabLayer() override;

    // The grab view over an item's card, while the card is live.
    GrabView* viewFor(const QUuid& id) const;
    void sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        Pegged item;
        QPointer<GrabView> view;
    };
    void syncOnce();
    void retire(Entry& entry);

    QPointer<Line> line_;
    QPointer<LineView> view_;
    std::vector<Entry> entries_;              // in list order, so later cards lie on top
    std::vector<QPointer<GrabView>> retired_; // left their card while a drag or menu of theirs may run
    Cancellable retry_;
    bool syncing_ = false, again_ = false;
    static constexpr Seconds retryDelay = 0.25;
};

} // namespace pegwillow
