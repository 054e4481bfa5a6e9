#include "editor/EditorDocument.h"

#include "editor/EditorTextLayout.h"
#include "media/ImageData.h"
#include "media/ImageLimits.h"

#include <QFile>
#include <QTextBoundaryFinder>
#include <QUndoCommand>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace pegwillow {

namespace {

ImageCopyFailure verification() {
    return ImageCopyFailure(ImageCopyError::verification);
}

// The first snapshot; "cannot be described" covers a missing file, a folder or link and lstat errors.
std::optional<ExportFileSnapshot> describe(const QString& path) {
    try {
        return ExportFileSnapshot::read(path);
    } catch (const ImageCopyFailure&) {
        return std::nullopt;
    }
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole file; one byte more than expected is asked for, so that a file that grew is noticed.
std::variant<QByteArray, ImageCopyFailure> readAll(const QString& path, const ExportFileSnapshot& expected) {
    // O_NOFOLLOW and O_NONBLOCK: a link or FIFO put in the file's place must neither be followed nor block.
    const Descriptor file{::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ELOOP || errno == ENOENT)
            return verification(); // replaced or removed since the snapshot
        return ImageCopyFailure::posix(errno);
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        return ImageCopyFailure::posix(errno);
    const FileSnapshot opened = FileSnapshot::of(status);
    if (!S_ISREG(status.st_mode) || opened.device != expected.device || opened.inode != expected.inode)
        return verification();
    QByteArray data(qsizetype(std::min(expected.size, ImageLimits::maxBytes) + 1), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(file.fd, data.data() + filled, std::size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ImageCopyFailure::posix(errno);
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > ImageLimits::maxBytes || filled != expected.size)
        return verification();
    data.truncate(filled);
    data.squeeze();
    return data;
}

} // namespace

// One change of the mark list: undoing puts the old list back, redoing the new one.
class EditorDocument::Step : public QUndoCommand {
public:
    Step(EditorDocument& document, std::vector<EditorMark> before, std::vector<EditorMark> after)
        : document_(document)
        , before_(std::move(before))
        , after_(std::move(after)) {}
    void undo() override { document_.set(before_); }
    void redo() override { document_.set(after_); }

private:
    EditorDocument& document_;
    std::vector<EditorMark> before_;
    std::vector<EditorMark> after_;
};

EditorDocument::LoadResult EditorDocument::load(const QString& path) {
    const std::optional<ExportFileSnapshot> before = describe(path);
    if (!before || before->size <= 0 || before->size > ImageLimits::maxBytes)
        return verification();
    auto read = readAll(path, *before);
    if (auto* failure = std::get_if<ImageCopyFailure>(&read))
        return *failure;
    if (const auto& hook = afterRead())
        hook(path);
    const std::optional<ExportFileSnapshot> after = describe(path);
    if (!after || *after != *before)
        return verification(); // changed while it was read
    std::optional<QImage> image = decodedImage(std::get<QByteArray>(read));
    if (!image)
        return verification();
    return std::move(*image);
}

std::function<void(const QString&)>& EditorDocument::afterRead() {
    static std::function<void(const QString&)> hook;
    return hook;
}

int EditorDocument::characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

EditorDocument::EditorDocument(QImage image, QString source)
    : image_(std::move(image))
    , source_(std::move(source)) {
    undoManager_.setUndoLimit(undoLevels);
    // Registers the editor's font on the main thread, before any background render lays out text.
    EditorTextLayout::family();
}

void EditorDocument::append(const EditorMark& mark) {
    // Every cluster is at least one UTF-16 unit, so a short text needs no counting.
    const bool textTooLong = mark.text.size() > maxTextLength && characterCount(mark.text) > maxTextLength;
    if (marks_.size() >= std::size_t(maxMarks) || textTooLong) {
        if (onLimit)
            onLimit();
        return;
    }
    std::vector<EditorMark> next = marks_;
    next.push_back(mark);
    replace(std::move(next));
}

void EditorDocument::update(int index, const EditorMark& mark) {
    if (index < 0 || std::size_t(index) >= marks_.size())
        return;
    const EditorMark& current = marks_[std::size_t(index)];
    const auto samePoint = [](QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); };
    // tool and textWidth take no part: a text whose width was only fixed is the same text.
    if (std::equal(current.points.begin(), current.points.end(), mark.points.begin(), mark.points.end(),
                   samePoint) &&
        current.text == mark.text && current.size == mark.size && current.filled == mark.filled &&
        current.color == mark.color)
        return;
    std::vector<EditorMark> next = marks_;
    next[std::size_t(index)] = mark;
    replace(std::move(next));
}

void EditorDocument::replace(std::vector<EditorMark> marks) {
    // push runs the step's redo, which makes the change.
    undoManager_.push(new Step(*this, marks_, std::move(marks)));
}

void EditorDocument::set(std::vector<EditorMark> marks) {
    marks_ = std::move(marks);
    ++revision_;
    if (onChange)
        onChange();
}

} // namespace pegwillow
