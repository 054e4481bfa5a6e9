#pragma once

#include "editor/EditorCanvas.h"
#include "editor/EditorWindow.h"
#include "editor/ImageEditor.h"
#include "export/ExportCaptureFilter.h"
#include "support/FakePasteboard.h"
#include "support/FakeScreens.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace pegwillow::testing {

// Holds the editor's serial queue until released, so that a test decides when background work runs. The
// gate is shared with the queue: the waiting task still reads it after the latch has gone.
class QueueLatch {
public:
    explicit QueueLatch(WorkQueue& queue)
        : gate_(std::make_shared<Gate>()) {
        queue.async([gate = gate_] {
            std::unique_lock lock(gate->mutex);
            gate->wake.wait(lock, [&] { return gate->open; });
        });
    }
    ~QueueLatch() { release(); }
    void release() {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->wake.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
};

// An editor of its own in a private world: virtual time, an in-memory clipboard, one 1440 × 900 screen, its
// own capture filter, alerts answered from a script and the line's answer to onFinished under the test's
// control.
class ImageEditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        screens.screens = {FakeScreens::make(QStringLiteral("main"), QRectF(0, 0, 1440, 900))};
        editor = std::make_unique<ImageEditor>();
        editor->captures = {[this](const QString& url) { filter.begin(url); },
                            [this](const QString& url, const std::optional<ImageCopyResult>& result) {
                                return filter.finish(url, result);
                            }};
        editor->runAlert = [this](const ImageEditor::Alert& alert) {
            alerts.push_back(alert);
            if (answers.empty())
                return 0;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
        editor->onFinished = [this](const QString& url, std::shared_ptr<const QImage> card) {
            finished << url;
            cards.push_back(std::move(card));
            return hangs;
        };
    }
    void TearDown() override {
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the editor's background work and its main-thread completions until nothing is left.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            editor->queue.drain();
            clock.runPending();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString writeImage(const QString& name, const QImage& image) {
        const QString path = QDir(world.root()).filePath(name);
        EXPECT_TRUE(ImageFixtures::write(image, path, QStringLiteral("png")));
        return path;
    }
    QString writeImage(const QString& name, QSize size = QSize(400, 300)) {
        return writeImage(name, ImageFixtures::photo(size));
    }

    void openEditor(const QString& path) {
        editor->present(path);
        settle();
        ASSERT_TRUE(editor->current().window) << "the editor did not open " << path.toStdString();
        ASSERT_TRUE(editor->current().canvas);
    }

    static EditorMark rectangle(QRectF box = QRectF(20, 20, 100, 80)) {
        EditorMark mark;
        mark.tool = EditorTool::rectangle;
        mark.points = {box.topLeft(), box.bottomRight()};
        return mark;
    }

    QStringList inboxFiles() const {
        return QDir(world.inbox()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    TestEnvironment world;
    ManualClock clock;
    FakePasteboard pasteboard;
    FakeScreens screens;
    ExportCaptureFilter filter;
    std::unique_ptr<ImageEditor> editor;
    std::vector<ImageEditor::Alert> alerts;
    std::deque<int> answers;
    QStringList finished;
    std::vector<std::shared_ptr<const QImage>> cards; // handed with each of `finished`
    bool hangs = true;
};

} // namespace pegwillow::testing
