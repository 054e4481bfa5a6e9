#include "app/CaptureSearch.h"

#include "search/CaptureIndex.h"
#include "search/SearchWindow.h"

#include <QFile>

namespace pegwillow {

CaptureSearch::CaptureSearch(Hooks hooks)
    : hooks_(std::move(hooks)) {}

CaptureSearch::~CaptureSearch() {
    stop();
    delete window_.data(); // its callbacks reach this object
}

// The captures' text is read in the background, on its own engine, and waits whenever the user waits for
// something on screen.
void CaptureSearch::start() {
    if (indexer_)
        return;
    indexer_ = std::make_unique<CaptureIndexer>();
    indexer_->busy = hooks_.busy;
    refreshFolders();
    indexer_->start();
    // What hangs now is indexed wherever it lies; what hung before is in the folders, or added here.
    if (hooks_.onLine)
        for (const QString& path : hooks_.onLine())
            indexer_->add(path);
}

void CaptureSearch::stop() {
    indexer_.reset();
    if (window_)
        window_->close();
}

void CaptureSearch::forget() {
    if (indexer_) {
        indexer_->forget();
        return;
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(CaptureIndex::standardPath() + suffix);
}

void CaptureSearch::refreshFolders() {
    if (indexer_ && hooks_.folders)
        indexer_->setFolders(hooks_.folders());
}

void CaptureSearch::folderChanged(const QString& folder) {
    if (indexer_)
        indexer_->folderChanged(folder);
}

void CaptureSearch::add(const QString& path) {
    if (indexer_)
        indexer_->add(path);
}

void CaptureSearch::showWindow() {
    if (!indexer_)
        return;
    if (!window_) {
        window_ = new SearchWindow(
            [this](const QStringList& words, int limit) {
                return indexer_ ? indexer_->find(words, limit) : std::vector<CaptureIndex::Match>{};
            },
            [this](const QString& path) {
                if (hooks_.chosen)
                    hooks_.chosen(path);
            });
        window_->setAttribute(Qt::WA_DeleteOnClose);
    }
    window_->present();
}

SearchWindow* CaptureSearch::window() const {
    return window_;
}

} // namespace pegwillow
