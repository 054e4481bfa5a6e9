#pragma once

#include "search/CaptureIndex.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace pegwillow {

// "Find Capture…": a field and the captures whose text holds its words, as thumbnails with the matching
// line under each, newest first, updated as one types. Enter or a click hangs the capture again; a drag
// hands its file over.
class SearchWindow : public QWidget {
    Q_OBJECT
public:
    using Find = std::function<std::vector<CaptureIndex::Match>(const QStringList& words, int limit)>;
    using Hang = std::function<void(const QString& path)>;
    // At most this many results are shown.
    static constexpr int shownLimit = 60;
    static constexpr int thumbnailPixels = 240;

    SearchWindow(Find find, Hang hang, QWidget* parent = nullptr);

    // Brings the window up with the field ready for typing.
    void present();
    void search(const QString& text);

    QLineEdit* field() const { return field_; }
    QListWidget* results() const { return results_; }
    QString status() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void hangItem(QListWidgetItem* item);
    void loadThumbnails();

    Find find_;
    Hang hang_;
    QLineEdit* field_;
    QListWidget* results_;
    QLabel* status_;
    int generation_ = 0; // of the shown results; thumbnails for older ones are dropped
};

} // namespace pegwillow
