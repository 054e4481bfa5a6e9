#pragma once

#include "search/CaptureIndexer.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace pegwillow {

class SearchWindow;

// Finding captures by their text, for the controller: the index while searching is on, and the window that
// searches it. What it needs of the rest of the program comes through the hooks.
class CaptureSearch {
public:
    struct Hooks {
        std::function<bool()> busy; // the user waits for something on screen
        std::function<std::vector<CaptureIndexer::Folder>()> folders; // where captures lie
        std::function<QStringList()> onLine;                          // what hangs now
        std::function<void(const QString& path)> chosen;              // a found capture, to hang and copy
    };

    explicit CaptureSearch(Hooks hooks);
    ~CaptureSearch();

    void start();
    void stop();
    // Deletes the index, reading everything afresh while searching is on.
    void forget();
    // The folders asked again, after a watcher came or went.
    void refreshFolders();
    void folderChanged(const QString& folder);
    void add(const QString& path);
    void showWindow();

    CaptureIndexer* indexer() const { return indexer_.get(); }
    SearchWindow* window() const;

private:
    Hooks hooks_;
    std::unique_ptr<CaptureIndexer> indexer_;
    QPointer<SearchWindow> window_;
};

} // namespace pegwillow
