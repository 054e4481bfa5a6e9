// The controller's side of the status item: what the menu may do to the line, the panel and the watchers.

#include "app/AppDelegate.h"

#include "app/HotKey.h"
#include "app/LinePanel.h"
#include "app/Reveal.h"
#include "app/StatusMenu.h"
#include "intake/ClipboardWatcher.h"
#include "intake/Inbox.h"
#include "intake/ScreenshotWatcher.h"

#include <QCoreApplication>

namespace pegwillow {

void AppDelegate::setUpStatusItem() {
    QPointer<AppDelegate> self(this);
    auto run = [self](void (AppDelegate::*step)()) {
        return [self, step] {
            if (self)
                (self.data()->*step)();
        };
    };
    StatusMenu::Controller c;
    c.isRevealed = [self] { return self && self->reveal().isRevealed(); };
    c.toggle = run(&AppDelegate::toggle);
    c.liveCount = [self] { return self ? self->line_->liveCount() : 0; };
    c.clearLine = [self] {
        if (self)
            self->line_->clear();
    };
    c.trimLine = [self] {
        if (self)
            self->line_->trim();
    };
    c.reloadThumbnails = [self] {
        if (self)
            self->line_->reloadThumbnails();
    };
    c.placePanel = [self] {
        if (self)
            self->panel_->placeOnScreen(self->panel_->screen());
    };
    c.updateCapacity = run(&AppDelegate::updateCapacity);
    c.refresh = run(&AppDelegate::refresh);
    c.startWatcher = run(&AppDelegate::startWatcher);
    c.screenshotsFolder = [self] { return self ? self->primaryFolder_ : QString(); };
    c.applyInbox = [] { Inbox::apply(); };
    c.restoreInbox = [] { Inbox::restore(); };
    c.runClipboardWatcher = [self](bool run) {
        if (!self || !self->clipboardWatcher_)
            return;
        if (run)
            self->clipboardWatcher_->start();
        else
            self->clipboardWatcher_->stop();
    };
    c.shortcut = [self]() -> std::optional<StatusMenu::ShownShortcut> {
        const std::optional<Shortcut> s = Shortcut::current();
        if (!s)
            return std::nullopt;
        return StatusMenu::ShownShortcut{s->display(), s->key, s->modifiers,
                                         self && self->shortcuts_ ? self->shortcuts_->refusalText()
                                                                  : QString()};
    };
    c.changeShortcut = [self] {
        if (self && self->shortcuts_)
            self->shortcuts_->changeShortcut();
    };
    c.findCapture = [self] {
        if (self)
            self->search().showWindow();
    };
    c.searchCaptures = [self](bool on) {
        if (!self)
            return;
        if (on)
            self->search().start();
        else
            self->search().stop();
    };
    c.forgetIndex = [self] {
        if (self)
            self->search().forget();
    };
    // Through the normal quit path: aboutToQuit reaches applicationWillTerminate.
    c.quit = [] { QCoreApplication::quit(); };
    statusMenu_ = new StatusMenu(std::move(c), this);
    statusMenu_->setUpStatusItem();
}

void AppDelegate::offerInbox() {
    if (statusMenu_)
        statusMenu_->offerInbox();
}

} // namespace pegwillow
