#include "items/TrimWindow.h"

#include "items/TrimRangeBar.h"
#include "media/MovieFile.h"
#include "media/MovieFrame.h"
#include "platform/WorkQueue.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace pegwillow {

// The picture area: the player's latest frame fitted in, on black.
class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent)
        : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void show(const QVideoFrame& frame) { show(frame.isValid() ? frame.toImage() : QImage()); }
    void show(QImage frame) {
        image = std::move(frame);
        update();
    }
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (image.isNull())
            return;
        const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                            fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }
};

namespace {

Seconds seconds(qint64 milliseconds) {
    return double(milliseconds) / 1000.0;
}
qint64 milliseconds(Seconds seconds) {
    return qint64(std::llround(seconds * 1000.0));
}

} // namespace

TrimWindow::TrimWindow(const QString& url, QSize contentSize)
    : QWidget(nullptr, Qt::Window)
    , url_(url) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(url).fileName());
    picture_ = new PictureView(this);
    rangeBar_ = new TrimRangeBar(this);
    playButton_ = new QPushButton(this);
    playButton_->setFocusPolicy(Qt::NoFocus);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    //: Cut the recording down to the chosen range.
    trimButton_ = new QPushButton(tr("Trim"), this);
    trimButton_->setDefault(true);
    cancelButton_->hide();
    trimButton_->hide();

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(8, 6, 8, 8);
    controls->setSpacing(8);
    controls->addWidget(playButton_);
    controls->addWidget(rangeBar_, 1);
    controls->addWidget(cancelButton_);
    controls->addWidget(trimButton_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(picture_, 1);
    column->addLayout(controls);
    resize(contentSize);

    player_ = new QMediaPlayer(this);
    sink_ = new QVideoSink(this);
    player_->setVideoSink(sink_);
    connect(sink_, &QVideoSink::videoFrameChanged, picture_, [this](const QVideoFrame& frame) {
        if (!holding_)
            picture_->show(frame);
    });
    connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        if (!rangeBar_->trimming())
            rangeBar_->setDuration(seconds(duration));
    });
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        rangeBar_->setPosition(seconds(position));
        // While trimming, playback keeps to the kept range.
        if (rangeBar_->trimming() && player_->playbackState() == QMediaPlayer::PlayingState &&
            seconds(position) >= rangeBar_->end()) {
            player_->pause();
            player_->setPosition(milliseconds(rangeBar_->end()));
        }
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState && holding_) {
            // The player's own frames again; decodes still running are dropped.
            holding_ = false;
            wantedTime_.reset();
            shownRequest_ = frameRequests_;
        }
        updatePlayButton();
    });
    connect(playButton_, &QPushButton::clicked, this, [this] { togglePlayback(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { endTrimming(TrimResult::cancelButton); });
    connect(trimButton_, &QPushButton::clicked, this, [this] { endTrimming(TrimResult::okButton); });
    rangeBar_->onSeek = [this](Seconds time) {
        player_->setPosition(milliseconds(time));
        if (player_->playbackState() != QMediaPlayer::PlayingState)
            showFrameAt(time);
    };
    rangeBar_->onHandleMoved = [this](TrimRangeBar::Handle handle, Seconds time) {
        (handle == TrimRangeBar::Handle::start ? startMoved_ : endMoved_) = true;
        // The frame under the handle shows while it moves.
        if (player_->playbackState() == QMediaPlayer::PlayingState)
            player_->pause();
        // The player still seeks, so that playback resumes from the handle.
        player_->setPosition(milliseconds(time));
        showFrameAt(time);
    };
    frames_ = std::make_shared<MovieFrameReader>(url);
    updatePlayButton();
    player_->setSource(source_.open(url));
    // The first picture from our own decoder: Qt 6.4's player shows none for Matroska until it plays.
    // After the window is shown, so that the picture area has its size.
    MainQueue::shared().async([window = QPointer<TrimWindow>(this)] {
        if (window && !window->holding_ && window->player_->playbackState() != QMediaPlayer::PlayingState)
            window->showFrameAt(0);
    });
}

TrimWindow::~TrimWindow() = default;

Seconds TrimWindow::duration() const {
    if (player_->duration() > 0)
        return seconds(player_->duration());
    // WORKAROUND(Qt 6.4): its FFmpeg backend takes the longest stream duration as the media's, and
    // Matroska (WebM, MKV) gives only the container's, so the player reports none. Seeks are then held
    // at zero too, but handles show their frames from our own decoder and the export reads the file.
    // No upstream report found; the backend:
    // https://code.qt.io/cgit/qt/qtmultimedia.git/tree/src/plugins/multimedia/ffmpeg?h=v6.4.2
    if (!containerDuration_)
        containerDuration_ = movieDuration(url_);
    return containerDuration_->value_or(0);
}

bool TrimWindow::canBeginTrimming() const {
    const QMediaPlayer::MediaStatus status = player_->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                        status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
    return loaded && duration() > 0 && player_->isSeekable();
}

void TrimWindow::beginTrimming(std::function<void(TrimResult)> completion) {
    completion_ = std::move(completion);
    rangeBar_->setDuration(duration());
    rangeBar_->setTrimming(true);
    startMoved_ = endMoved_ = false;
    cancelButton_->show();
    trimButton_->show();
    trimButton_->setFocus();
    // Paused rather than stopped, so that moving a handle shows its frame.
    if (player_->playbackState() == QMediaPlayer::StoppedState)
        player_->pause();
}

TrimItem TrimWindow::item() const {
    TrimItem item;
    item.duration = duration();
    if (rangeBar_->trimming()) {
        if (startMoved_)
            item.reversePlaybackEndTime = rangeBar_->start();
        if (endMoved_)
            item.forwardPlaybackEndTime = rangeBar_->end();
    }
    return item;
}

QImage TrimWindow::currentFrame() const {
    return picture_->image;
}

QWidget* TrimWindow::pictureView() const {
    return picture_;
}

void TrimWindow::showFrameAt(Seconds time) {
    holding_ = true;
    wantedTime_ = time;
    ++frameRequests_;
    decodeWantedFrame();
}

void TrimWindow::decodeWantedFrame() {
    if (decoding_ || !wantedTime_)
        return;
    decoding_ = true;
    const Seconds time = *wantedTime_;
    wantedTime_.reset();
    // Decoded no larger than the picture area shows it.
    const QSize area = picture_->size() * picture_->devicePixelRatioF();
    const int maxPixels = std::clamp(std::max(area.width(), area.height()), 64, 4096);
    WorkQueue::global().async(
        [frames = frames_, time, maxPixels, request = frameRequests_, window = QPointer<TrimWindow>(this)] {
            std::optional<QImage> frame = frames->frameAt(time, maxPixels);
            MainQueue::shared().async([window, request, frame = std::move(frame)]() mutable {
                if (window)
                    window->frameDecoded(request, std::move(frame));
            });
        });
}

void TrimWindow::frameDecoded(quint64 request, std::optional<QImage> frame) {
    decoding_ = false;
    // A frame for a time the handle has since left still shows while the latest one decodes; one older
    // than the frame on show, or decoded after playback resumed, is dropped.
    if (holding_ && request > shownRequest_ && frame) {
        shownRequest_ = request;
        picture_->show(std::move(*frame));
    }
    decodeWantedFrame();
}

void TrimWindow::endTrimming(TrimResult result) {
    if (!completion_)
        return;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    completion(result);
}

void TrimWindow::togglePlayback() {
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
        player_->pause();
        return;
    }
    if (rangeBar_->trimming()) {
        const Seconds at = seconds(player_->position());
        if (at < rangeBar_->start() || at >= rangeBar_->end() - 0.01)
            player_->setPosition(milliseconds(rangeBar_->start()));
    }
    player_->play();
}

void TrimWindow::updatePlayButton() {
    const bool playing = player_->playbackState() == QMediaPlayer::PlayingState;
    playButton_->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    playButton_->setToolTip(playing ? tr("Pause") : tr("Play"));
}

void TrimWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        togglePlayback();
        return;
    }
    if (completion_ && event->key() == Qt::Key_Escape) {
        endTrimming(TrimResult::cancelButton);
        return;
    }
    if (completion_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        endTrimming(TrimResult::okButton);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrimWindow::closeEvent(QCloseEvent* event) {
    // Closed by its close box while trimming: nothing is written.
    completion_ = nullptr;
    if (onWillClose)
        onWillClose(this);
    event->accept();
}

} // namespace pegwillow
