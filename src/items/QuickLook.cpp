#include "items/QuickLook.h"

#include "items/QuickLookPanel.h"

#include <QKeyEvent>

namespace pegwillow {

namespace {

// The controller's side of the window: it always takes control, makes `shared` the window's source and
// delegate, and empties the list when the window closes.
class Control final : public PreviewPanelControl {
public:
    bool acceptsPreviewPanelControl() override { return true; }
    void beginPreviewPanelControl(QuickLookPanel& panel) override {
        panel.dataSource = &QuickLook::shared();
        panel.delegate = &QuickLook::shared();
    }
    void endPreviewPanelControl(QuickLookPanel& panel) override {
        panel.dataSource = nullptr;
        panel.delegate = nullptr;
        QuickLook::shared().urls.clear();
    }
};

} // namespace

namespace {
QuickLook* installedQuickLook = nullptr;
} // namespace

QuickLook& QuickLook::shared() {
    static QuickLook quickLook;
    return installedQuickLook ? *installedQuickLook : quickLook;
}
void QuickLook::setShared(QuickLook* quickLook) {
    installedQuickLook = quickLook;
}

PreviewPanelControl& QuickLook::panelControl() {
    static Control control;
    return control;
}

void QuickLook::show(const QStringList& urls, int index) {
    if (urls.isEmpty())
        return;
    QuickLookPanel* panel = QuickLookPanel::sharedPreviewPanel();
    if (!panel)
        return;
    this->urls = urls;
    panel->updateController();
    panel->reloadData();
    panel->setCurrentPreviewItemIndex(index);
    panel->makeKeyAndOrderFront();
}

std::optional<QString> QuickLook::previewItem(int index) const {
    if (index < 0 || index >= urls.size())
        return std::nullopt;
    return urls[index];
}

bool QuickLook::handle(QuickLookPanel* panel, const QEvent& event) {
    if (event.type() != QEvent::KeyPress || !panel)
        return false;
    int step = 0;
    switch (static_cast<const QKeyEvent&>(event).key()) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    default:
        return false;
    }
    const int next = panel->currentPreviewItemIndex() + step;
    if (next >= 0 && next <= int(urls.size()) - 1)
        panel->setCurrentPreviewItemIndex(next);
    return true;
}

} // namespace pegwillow
