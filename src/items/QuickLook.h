#pragma once

#include <QStringList>

#include <optional>

class QEvent;

namespace pegwillow {

class PreviewPanelControl;
class QuickLookPanel;

// Feeds the preview window with the files of the line and steps through them with the arrow keys.
class QuickLook {
public:
    static QuickLook& shared();
    static void setShared(QuickLook* quickLook); // nullptr: the process's own

    // What the window shows, in order.
    QStringList urls;

    // Main thread. Shows the window on `urls`, starting at `index`.
    void show(const QStringList& urls, int index);

    // The window's data source.
    int numberOfPreviewItems() const { return int(urls.size()); }
    std::optional<QString> previewItem(int index) const;

    // The window's delegate: left and right arrows step through the list, without wrapping, and are always
    // consumed. False for anything else, which the window handles as usual.
    bool handle(QuickLookPanel* panel, const QEvent& event);

    // Takes the window over for `shared` while it is open and gives it back when it closes.
    static PreviewPanelControl& panelControl();
};

} // namespace pegwillow
