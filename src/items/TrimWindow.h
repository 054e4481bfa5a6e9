#pragma once

#include "platform/Time.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMediaPlayer;
class QPushButton;
class QVideoSink;

namespace pegwillow {

class MovieFrameReader;
class TrimRangeBar;

// What the trimming controls leave on the player's item: the chosen range as the times playback stops at
// going backwards and forwards (absent while a handle was never moved), and the recording's length.
struct TrimItem {
    std::optional<Seconds> reversePlaybackEndTime;
    std::optional<Seconds> forwardPlaybackEndTime;
    Seconds duration = 0;
};

// The trim window: the recording playing in the picture area, with a play/pause button and a timeline
// under it; once trimming begins, the timeline gets its start and end handles and "Cancel" and "Trim".
class TrimWindow : public QWidget {
    Q_OBJECT
public:
    enum class TrimResult { okButton = 0, cancelButton = 1 };

    TrimWindow(const QString& url, QSize contentSize);
    ~TrimWindow() override;

    QMediaPlayer* player() const { return player_; }
    TrimRangeBar* rangeBar() const { return rangeBar_; }
    QPushButton* trimButton() const { return trimButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* playButton() const { return playButton_; }
    // The picture area, painted with the frame on show.
    QWidget* pictureView() const;

    // The recording is loaded and has a length the controls can divide.
    bool canBeginTrimming() const;
    // Shows the trimming controls; `completion` is told once which button ended trimming.
    void beginTrimming(std::function<void(TrimResult)> completion);
    TrimItem item() const;
    // The picture on show: the player's latest frame or, while paused after a handle moved, the frame
    // under the handle (null before the first one).
    QImage currentFrame() const;

    // The window's delegate: told before the window closes, however it is closed.
    std::function<void(TrimWindow*)> onWillClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The recording's length: the player's, or its container's where the player knows none.
    Seconds duration() const;
    void endTrimming(TrimResult result);
    void togglePlayback();
    void updatePlayButton();
    // Shows the frame at `time`, decoded in the background, until playback resumes.
    void showFrameAt(Seconds time);
    void decodeWantedFrame();
    void frameDecoded(quint64 request, std::optional<QImage> frame);

    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    class PictureView* picture_ = nullptr;
    TrimRangeBar* rangeBar_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* trimButton_ = nullptr;
    QString url_;
    mutable std::optional<std::optional<Seconds>> containerDuration_; // read once, when first needed
    std::function<void(TrimResult)> completion_;
    bool startMoved_ = false;
    bool endMoved_ = false;

    // Qt's FFmpeg backend shows no new frame after a seek while paused, so the picture under a moving
    // handle is decoded here. One decode runs at a time; the latest wanted time goes next.
    std::shared_ptr<MovieFrameReader> frames_; // used by one decode at a time, off the main thread
    bool holding_ = false;                     // the picture shows decoded frames, not the player's
    bool decoding_ = false;
    std::optional<Seconds> wantedTime_;
    quint64 frameRequests_ = 0; // the number of the latest request
    quint64 shownRequest_ = 0;  // requests up to this one are shown or dropped
};

} // namespace pegwillow
