#pragma once

#include "editor/EditorMark.h"
#include "platform/ImageCopyOutcome.h"

#include <QImage>
#include <QString>
#include <QUndoStack>

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace pegwillow {

// The image being annotated and its marks with their undo history. Main thread only; background work
// gets a snapshot().
class EditorDocument {
public:
    static constexpr int maxMarks = 1000;
    static constexpr int maxTextLength = 10'000; // grapheme clusters
    static constexpr int undoLevels = 100;

    // The decoded image, or the error: the verification error for every rejected file, a POSIX error
    // (ImageCopyFailure::posix) when reading fails.
    using LoadResult = std::variant<QImage, ImageCopyFailure>;

    // Reads and decodes the file with its orientation applied, within the image limits. Blocking; runs on
    // the editor's queue, never on the main thread.
    static LoadResult load(const QString& path);
    // Runs between reading the file and the second snapshot: the moment a test changes the file at.
    static std::function<void(const QString& path)>& afterRead();

    // User-perceived characters (grapheme clusters) of a text.
    static int characterCount(const QString& text);

    EditorDocument(QImage image, QString source);
    EditorDocument(const EditorDocument&) = delete;
    EditorDocument& operator=(const EditorDocument&) = delete;

    const QImage& image() const { return image_; }
    const QString& source() const { return source_; }
    // Each replace is one step; an undo is recorded as its inverse; a new change drops the redo steps;
    // only the newest 100 steps are kept.
    QUndoStack& undoManager() { return undoManager_; }
    const std::vector<EditorMark>& marks() const { return marks_; }
    int revision() const { return revision_; }
    EditorSnapshot snapshot() const { return {image_, marks_, revision_}; }

    // Called after every change of marks (undo and redo included), and when an append is refused.
    std::function<void()> onChange = [] {};
    std::function<void()> onLimit = [] {};

    // Adds a mark (one step), or calls onLimit when there are already 1000 marks or the text is longer
    // than 10,000 characters.
    void append(const EditorMark& mark);
    // Replaces the mark at index (one step). Ignored for an index out of range, or when points, text,
    // size, filled and color are all equal (tool and textWidth are not compared).
    void update(int index, const EditorMark& mark);
    // Replaces the whole list (one step).
    void replace(std::vector<EditorMark> marks);

    void undo() { undoManager_.undo(); }
    void redo() { undoManager_.redo(); }
    bool canUndo() const { return undoManager_.canUndo(); }
    bool canRedo() const { return undoManager_.canRedo(); }

private:
    class Step;
    void set(std::vector<EditorMark> marks);

    QImage image_;
    QString source_;
    QUndoStack undoManager_;
    std::vector<EditorMark> marks_;
    int revision_ = 0;
};

} // namespace pegwillow
