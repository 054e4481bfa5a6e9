#pragma once

#include "platform/Time.h"

#include <QWidget>

#include <functional>
#include <optional>

class QMediaPlayer;
class QPushButton;
class QVideoSink;

namespace pegwillow {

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

    // The recording is loaded and has a length the controls can divide.
    bool canBeginTrimming() const;
    // Shows the trimming controls; `completion` is told once which button ended trimming.
    void beginTrimming(std::function<void(TrimResult)> completion);
    TrimItem item() const;
    // The last picture the player showed (null before the first one).
    QImage currentFrame() const;

    // The window's delegate: told before the window closes, however it is closed.
    std::function<void(TrimWindow*)> onWillClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void endTrimming(TrimResult result);
    void togglePlayback();
    void updatePlayButton();

    QMediaPlayer* player_ = nullptr;
    QVideoSink* sink_ = nullptr;
    class PictureView* picture_ = nullptr;
    TrimRangeBar* rangeBar_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* trimButton_ = nullptr;
    std::function<void(TrimResult)> completion_;
    bool startMoved_ = false;
    bool endMoved_ = false;
};

} // namespace pegwillow
