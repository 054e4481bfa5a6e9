#include "items/CardMenu.h"

#include "items/ClosureMenuItem.h"
#include "items/GrabArea.h"
#include "line/Line.h"

#include <QMenu>
#include <QPointer>

namespace pegwillow {

std::unique_ptr<QMenu> CardMenu::build(Line& line, const QUuid& id, bool isRecording) {
    auto menu = std::make_unique<QMenu>();
    QPointer<Line> target(&line);
    // Each handler looks the item up again when chosen; the line may have changed while the menu was open.
    auto add = [&](const QString& title, std::function<void(Line&)> action) {
        auto* item = new ClosureMenuItem(
            title,
            [target, action = std::move(action)] {
                if (target)
                    action(*target);
            },
            menu.get());
        menu->addAction(item);
        return item;
    };

    const bool inInbox = line.isInInbox(id);
    add(tr("Copy"), [id](Line& l) { l.copy(id); });
    add(tr("Open"), [id](Line& l) { l.open(id); });
    add(tr("Quick Look"), [id](Line& l) { l.quickLook(id); });
    if (!isRecording) {
        add(tr("Edit"), [id](Line& l) { l.edit(id); });
        //: Annotate the capture in an external drawing program.
        add(tr("Markup"), [id](Line& l) { l.markup(id); });
    }
    add(tr("Show in Folder"), [id](Line& l) { l.reveal(id); });
    if (inInbox)
        add(tr("Save to Desktop"), [id](Line& l) { l.saveToDesktop(id); });
    if (!isRecording)
        add(tr("Save As"), [id](Line& l) { l.exportCopy(id); });
    menu->addSeparator();
    if (inInbox) {
        add(tr("Discard"), [id](Line& l) { GrabArea::discard(l, id); });
    } else {
        //: Take the capture off the line; the file stays where it is.
        add(tr("Take down"), [id](Line& l) { GrabArea::discard(l, id); });
        add(tr("Move to Trash"), [id](Line& l) { l.trash(id, false); });
    }
    for (const bool toTheLeft : {true, false}) {
        auto* item =
            add(toTheLeft ? tr("Take down everything to the left") : tr("Take down everything to the right"),
                [id, toTheLeft](Line& l) { l.takeDown(l.neighbours(id, toTheLeft)); });
        item->setEnabled(!line.neighbours(id, toTheLeft).empty());
    }
    return menu;
}

} // namespace pegwillow
