#include "items/QuickLookPanel.h"

#include "items/QuickLook.h"
#include "media/ImageScaling.h"
#include "media/MovieFile.h"
#include "media/Thumbnail.h"
#include "platform/Time.h"
#include "platform/WorkQueue.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QVideoWidget>

namespace pegwillow {

// Paints one decoded picture centred at best fit. The picture is scaled once per size of the view, not at
// every paint.
class QuickLookPanel::ImageView final : public QWidget {
public:
    explicit ImageView(QWidget* parent)
        : QWidget(parent) {}
    void setImage(const QImage& image) {
        image_ = image;
        fitted_ = QPixmap();
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override { fitted_ = QPixmap(); }
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull())
            return;
        const qreal ratio = devicePixelRatioF();
        const QSize room = (QSizeF(size()) * ratio).toSize();
        if (fitted_.isNull()) {
            // Never enlarged: a small capture stays sharp at its own size.
            const QSize target = image_.size().boundedTo(image_.size().scaled(room, Qt::KeepAspectRatio));
            fitted_ = QPixmap::fromImage(target == image_.size() ? image_ : downscaled(image_, target));
            fitted_.setDevicePixelRatio(ratio);
        }
        const QSizeF shown = QSizeF(fitted_.size()) / ratio;
        QPainter painter(this);
        painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), fitted_);
    }

private:
    QImage image_;
    QPixmap fitted_;
};

QuickLookPanel* QuickLookPanel::sharedPreviewPanel() {
    static QPointer<QuickLookPanel> panel;
    if (!panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        panel = new QuickLookPanel();
        panel->controller = &QuickLook::panelControl();
    }
    return panel;
}

QuickLookPanel::QuickLookPanel()
    : QWidget(nullptr, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(30, 30, 30));
    colours.setColor(QPalette::WindowText, QColor(230, 230, 230));
    setPalette(colours);

    stack_ = new QStackedLayout(this);
    imageView_ = new ImageView(this);
    messageLabel_ = new QLabel(this);
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    stack_->addWidget(imageView_);
    stack_->addWidget(messageLabel_);
}

void QuickLookPanel::updateController() {
    if (inControl_ || !controller || !controller->acceptsPreviewPanelControl())
        return;
    inControl_ = true;
    controller->beginPreviewPanelControl(*this);
}

void QuickLookPanel::reloadData() {
    setCurrentPreviewItemIndex(index_);
}

void QuickLookPanel::setCurrentPreviewItemIndex(int index) {
    const int count = dataSource ? dataSource->numberOfPreviewItems() : 0;
    index_ = count == 0 ? -1 : std::clamp(index, 0, count - 1);
    showCurrent();
}

QString QuickLookPanel::message() const {
    return stack_->currentWidget() == messageLabel_ ? messageLabel_->text() : QString();
}

bool QuickLookPanel::isShowingMovie() const {
    return videoView_ && stack_->currentWidget() == videoView_;
}

QSize QuickLookPanel::largestImage() const {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {4096, 4096};
    return (QSizeF(screen->availableGeometry().size()) * screen->devicePixelRatio()).toSize();
}

void QuickLookPanel::showCurrent() {
    const std::uint64_t token = ++token_;
    stopMovie();
    image_ = QImage();
    imageView_->setImage(image_);
    loading_ = false;
    const std::optional<QString> file = dataSource ? dataSource->previewItem(index_) : std::nullopt;
    file_ = file.value_or(QString());
    setWindowTitle(file ? QFileInfo(*file).fileName() : tr("Quick Look"));
    if (!file)
        return showMessage(QString());
    if (!QFileInfo(*file).isFile())
        return showMessage(tr("This file can no longer be previewed."));
    if (isMovieFile(*file))
        return playMovie(*file);

    loading_ = true;
    stack_->setCurrentWidget(imageView_);
    const QSize room = largestImage();
    const int pixels = std::max(room.width(), room.height());
    QPointer<QuickLookPanel> self(this);
    // Decoding a large capture takes a while; the window stays responsive and a later step wins.
    WorkQueue::global().async([self, token, path = *file, pixels] {
        std::optional<QImage> image = makeThumbnail(path, pixels);
        MainQueue::shared().async([self, token, image = std::move(image)] {
            if (!self || self->token_ != token)
                return;
            self->loading_ = false;
            if (!image)
                return self->showMessage(tr("This file can no longer be previewed."));
            self->image_ = *image;
            self->imageView_->setImage(*image);
            self->stack_->setCurrentWidget(self->imageView_);
        });
    });
}

void QuickLookPanel::showMessage(const QString& text) {
    messageLabel_->setText(text);
    stack_->setCurrentWidget(messageLabel_);
}

void QuickLookPanel::playMovie(const QString& file) {
    if (!player_) {
        videoView_ = new QVideoWidget(this);
        videoView_->setFocusPolicy(Qt::NoFocus);
        stack_->addWidget(videoView_);
        player_ = new QMediaPlayer(this);
        player_->setVideoOutput(videoView_);
        player_->setLoops(QMediaPlayer::Infinite);
        connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError)
                showMessage(tr("This file can no longer be previewed."));
        });
    }
    // WORKAROUND(Qt 6.4): its FFmpeg backend crashes playing a sound track to an audio output while the
    // system has no audio device (seen with 6.4.2). Without one the movie plays silently; sound joins
    // once a device exists.
    // No upstream report found; the backend:
    // https://code.qt.io/cgit/qt/qtmultimedia.git/tree/src/plugins/multimedia/ffmpeg?h=v6.4.2
    if (!player_->audioOutput() && !QMediaDevices::defaultAudioOutput().isNull())
        player_->setAudioOutput(new QAudioOutput(player_));
    stack_->setCurrentWidget(videoView_);
    player_->setSource(source_.open(file));
    player_->play();
}

void QuickLookPanel::stopMovie() {
    if (player_) {
        player_->stop();
        player_->setSource(QUrl());
        source_.close();
    }
}

void QuickLookPanel::makeKeyAndOrderFront() {
    if (!isVisible()) {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            const QSize size = (QSizeF(area.size()) * 0.75).toSize();
            setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
        }
    }
    show();
    raise();
    activateWindow();
    setFocus();
}

void QuickLookPanel::keyPressEvent(QKeyEvent* event) {
    if (delegate && delegate->handle(this, *event))
        return event->accept();
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuickLookPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    stopMovie();
    ++token_;
    if (inControl_) {
        inControl_ = false;
        if (controller)
            controller->endPreviewPanelControl(*this);
    }
}

} // namespace pegwillow
