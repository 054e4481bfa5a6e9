#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QMediaPlayer;
class QStackedLayout;
class QVideoWidget;

namespace pegwillow {

class QuickLook;
class QuickLookPanel;

// Whoever steers the preview window while it is open: asked when the window wants a controller, told when
// control begins and ends.
class PreviewPanelControl {
public:
    virtual ~PreviewPanelControl() = default;
    virtual bool acceptsPreviewPanelControl() = 0;
    virtual void beginPreviewPanelControl(QuickLookPanel& panel) = 0;
    virtual void endPreviewPanelControl(QuickLookPanel& panel) = 0;
};

// The preview window: one file of a list at a time, an image at best fit or a movie playing in a loop.
// Escape or Space closes it; every key goes to the delegate first.
class QuickLookPanel : public QWidget {
    Q_OBJECT
public:
    // The one window of the process; absent without a graphical application.
    static QuickLookPanel* sharedPreviewPanel();

    PreviewPanelControl* controller = nullptr;
    QuickLook* dataSource = nullptr;
    QuickLook* delegate = nullptr;

    // Asks the controller for control when nobody has it yet.
    void updateController();
    void reloadData();
    int currentPreviewItemIndex() const { return index_; }
    void setCurrentPreviewItemIndex(int index); // kept within the list
    void makeKeyAndOrderFront();

    // What the window shows, for those who look from outside.
    QString currentFile() const { return file_; }
    const QImage& image() const { return image_; }
    QString message() const;
    bool isShowingMovie() const;
    // Where a movie on show plays; null before the first movie.
    const QMediaPlayer* moviePlayer() const { return player_; }
    bool isLoading() const { return loading_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override; // also a close by the window manager

private:
    class ImageView;
    QuickLookPanel();
    void showCurrent();
    void showMessage(const QString& text);
    void playMovie(const QString& file);
    void stopMovie();
    QSize largestImage() const;

    int index_ = -1;
    QString file_;
    QImage image_;
    bool loading_ = false;
    bool inControl_ = false;
    std::uint64_t token_ = 0;
    QStackedLayout* stack_ = nullptr;
    ImageView* imageView_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QVideoWidget* videoView_ = nullptr;
    QMediaPlayer* player_ = nullptr;
};

} // namespace pegwillow
