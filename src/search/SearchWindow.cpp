#include "search/SearchWindow.h"

#include "media/Thumbnail.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"
#include "search/SearchTerms.h"

#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace pegwillow {

namespace {

constexpr int pathRole = Qt::UserRole;

// The results hand their files over when dragged, as a card does.
class ResultList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QListWidgetItem* item : items)
            urls << QUrl::fromLocalFile(item->data(pathRole).toString());
        data->setUrls(urls);
        return data;
    }
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
};

} // namespace

SearchWindow::SearchWindow(Find find, Hang hang, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , find_(std::move(find))
    , hang_(std::move(hang))
    , field_(new QLineEdit(this))
    , results_(new ResultList(this))
    , status_(new QLabel(this)) {
    setWindowTitle(tr("Find Capture"));
    setObjectName(QStringLiteral("searchWindow"));
    field_->setPlaceholderText(tr("Words in the capture"));
    field_->setClearButtonEnabled(true);
    results_->setViewMode(QListView::IconMode);
    results_->setIconSize(QSize(thumbnailPixels, thumbnailPixels * 5 / 8));
    results_->setGridSize(QSize(thumbnailPixels + 24, thumbnailPixels * 5 / 8 + 56));
    results_->setResizeMode(QListView::Adjust);
    results_->setMovement(QListView::Static);
    results_->setWordWrap(true);
    results_->setTextElideMode(Qt::ElideRight);
    results_->setUniformItemSizes(true);
    results_->setSelectionMode(QAbstractItemView::SingleSelection);
    results_->setDragEnabled(true);
    results_->setDragDropMode(QAbstractItemView::DragOnly);
    results_->setDefaultDropAction(Qt::CopyAction);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(field_);
    layout->addWidget(results_, 1);
    layout->addWidget(status_);
    resize(880, 600);

    connect(field_, &QLineEdit::textChanged, this, &SearchWindow::search);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        QListWidgetItem* item = results_->currentItem() ? results_->currentItem() : results_->item(0);
        if (item)
            hangItem(item);
    });
    connect(results_, &QListWidget::itemClicked, this, &SearchWindow::hangItem);
    connect(results_, &QListWidget::itemActivated, this, &SearchWindow::hangItem);
    search(QString());
}

void SearchWindow::present() {
    show();
    raise();
    activateWindow();
    field_->setFocus();
    field_->selectAll();
}

QString SearchWindow::status() const {
    return status_->text();
}

void SearchWindow::search(const QString& text) {
    ++generation_;
    results_->clear();
    const QStringList words = SearchTerms::words(text);
    if (words.isEmpty()) {
        status_->setText(tr("Type words you remember from the capture."));
        return;
    }
    const std::vector<CaptureIndex::Match> found =
        find_ ? find_(words, shownLimit) : std::vector<CaptureIndex::Match>{};
    for (const CaptureIndex::Match& match : found) {
        auto* item = new QListWidgetItem(match.lines.value(0, QFileInfo(match.path).fileName()), results_);
        item->setData(pathRole, match.path);
        item->setToolTip(QStringLiteral("%1\n%2").arg(
            match.path,
            QLocale().toString(QDateTime::fromMSecsSinceEpoch(match.capturedMs), QLocale::ShortFormat)));
        item->setSizeHint(results_->gridSize());
    }
    status_->setText(
        found.empty() ? tr("No capture holds these words.")
        : found.size() == 1
            ? tr("One capture found. Enter or a click hangs it on the line.")
            : tr("%1 captures found. Enter or a click hangs one on the line.").arg(found.size()));
    if (!found.empty())
        results_->setCurrentRow(0);
    loadThumbnails();
}

void SearchWindow::loadThumbnails() {
    const int generation = generation_;
    for (int row = 0; row < results_->count(); ++row) {
        const QString path = results_->item(row)->data(pathRole).toString();
        WorkQueue::global().async([self = QPointer<SearchWindow>(this), path, row, generation] {
            std::optional<QImage> thumb = makeThumbnail(path, thumbnailPixels);
            if (!thumb)
                return;
            MainQueue::shared().async([self, row, generation, image = std::move(*thumb)] {
                if (!self || self->generation_ != generation || row >= self->results_->count())
                    return;
                // The same picture when selected: a tinted one would no longer look like the capture.
                const QPixmap pixmap = QPixmap::fromImage(image);
                QIcon icon(pixmap);
                icon.addPixmap(pixmap, QIcon::Selected);
                self->results_->item(row)->setIcon(icon);
            });
        });
    }
}

void SearchWindow::hangItem(QListWidgetItem* item) {
    if (item && hang_)
        hang_(item->data(pathRole).toString());
}

void SearchWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        field_->setFocus();
        field_->selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pegwillow
