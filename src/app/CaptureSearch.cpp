#include "app/AppDelegate.h"

#include "editor/ImageEditor.h"
#include "intake/ScreenshotWatcher.h"
#include "line/CaptureFlight.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "search/CaptureIndex.h"
#include "search/CaptureIndexer.h"
#include "search/SearchWindow.h"

#include <QFile>

namespace pegwillow {

// The captures' text is read in the background, on its own engine, and waits whenever the user waits for
// something on screen: the editor's own recognition, or a capture flying to its card.
void AppDelegate::startIndexing() {
    if (captureIndexer_)
        return;
    captureIndexer_ = std::make_unique<CaptureIndexer>();
    captureIndexer_->busy = [] {
        return ImageEditor::shared().current().ocrRunning || CaptureFlight::arrivingCount() > 0;
    };
    indexFolders();
    captureIndexer_->start();
    // What hangs now is indexed wherever it lies; what hung before is in the folders, or added here.
    for (const Pegged& item : line_->items())
        if (!item.falling)
            captureIndexer_->add(item.url);
}

void AppDelegate::stopIndexing() {
    captureIndexer_.reset();
    if (searchWindow_)
        searchWindow_->close();
}

void AppDelegate::forgetIndex() {
    if (captureIndexer_) {
        captureIndexer_->forget();
        return;
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(CaptureIndex::standardPath() + suffix);
}

void AppDelegate::indexFolders() {
    if (!captureIndexer_)
        return;
    std::vector<CaptureIndexer::Folder> folders;
    for (const CaptureWatcher& w : captureWatchers_)
        folders.push_back({w.folder.path, w.folder.anyImage});
    for (const auto& w : folderWatchers_)
        folders.push_back({w->folder(), true});
    // Copied images and edited results are kept in the inbox whether or not a watcher follows it.
    const QString inbox = Paths::standardized(Paths::inbox());
    if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return f.path == inbox; }))
        folders.push_back({inbox, true});
    captureIndexer_->setFolders(folders);
}

std::function<void()> AppDelegate::folderChanged(const QString& folder) {
    return [self = QPointer<AppDelegate>(this), folder] {
        if (!self)
            return;
        self->line_->prune();
        if (self->captureIndexer_)
            self->captureIndexer_->folderChanged(folder);
    };
}

void AppDelegate::showSearchWindow() {
    if (!captureIndexer_)
        return;
    if (!searchWindow_) {
        QPointer<AppDelegate> self(this);
        searchWindow_ = new SearchWindow(
            [self](const QStringList& words, int limit) {
                return self && self->captureIndexer_ ? self->captureIndexer_->find(words, limit)
                                                     : std::vector<CaptureIndex::Match>{};
            },
            [self](const QString& path) {
                // Hung again as any other file, then copied like a click on its card.
                if (!self || !self->hangCapture(path, false))
                    return;
                for (const Pegged& item : self->line_->items())
                    if (item.url == path && !item.falling)
                        self->line_->copy(item.id);
            });
        searchWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    searchWindow_->present();
}

SearchWindow* AppDelegate::searchWindow() const {
    return searchWindow_;
}

} // namespace pegwillow
