#include "media/ImageLimits.h"

#include "platform/FileDescriptor.h"
#include "platform/SafeFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace pegwillow {

namespace {

constexpr std::array<const char*, 6> qtFormats{"png", "jpeg", "gif", "webp", "tiff", "bmp"};

// A JPEG has to reach its end marker and a GIF the end of its first image.
bool reachesJpegEnd(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    // The next 0xFF from `at`, or size.
    const auto nextFF = [&](qsizetype at) -> qsizetype {
        const void* found = at < size ? std::memchr(bytes + at, 0xFF, std::size_t(size - at)) : nullptr;
        return found ? static_cast<const uchar*>(found) - bytes : size;
    };
    qsizetype at = 2; // SOI
    while (true) {
        at = nextFF(at); // stray bytes between segments are skipped, as libjpeg does
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const uchar marker = bytes[at++];
        if (marker == 0xD9) // EOI
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (size - at < 2)
            return false;
        const int length = (bytes[at] << 8) | bytes[at + 1];
        if (length < 2 || length > size - at)
            return false;
        at += length;
        if (marker != 0xDA) // SOS: entropy-coded data follows, up to a marker other than a stuffed 0 or RSTn
            continue;
        while (true) {
            at = nextFF(at);
            if (at + 1 >= size)
                return false;
            const uchar next = bytes[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                at += 1;
            else
                break;
        }
    }
}

bool reachesGifImageEnd(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    const auto colourTableBytes = [](uchar flags) {
        return flags & 0x80 ? 3 * (qsizetype(2) << (flags & 7)) : 0;
    };
    const auto skipSubBlocks = [&](qsizetype& at) {
        while (at < size) {
            const uchar length = bytes[at++];
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    if (size < 13)
        return false;
    qsizetype at = 13 + colourTableBytes(bytes[10]); // header, screen descriptor, global colours
    while (at < size) {
        const uchar block = bytes[at++];
        if (block == 0x21) { // extension: label, then sub-blocks
            ++at;
            if (!skipSubBlocks(at))
                return false;
        } else if (block == 0x2C) { // image: descriptor, local colours, code size, sub-blocks
            if (size - at < 9)
                return false;
            at += 9 + colourTableBytes(bytes[at + 8]) + 1;
            return skipSubBlocks(at);
        } else {
            return false;
        }
    }
    return false;
}

} // namespace

bool ImageLimits::withinPixelLimit(QSize size) {
    return size.width() >= 1 && size.height() >= 1 && std::int64_t(size.width()) <= maxPixels / size.height();
}

bool ImageLimits::isQtImageFormat(const QByteArray& format) {
    return std::any_of(qtFormats.begin(), qtFormats.end(),
                       [&](const char* known) { return format == known; });
}

const QSet<QString>& ImageLimits::fileExtensions() {
    static const QSet<QString> extensions{"png", "jpg", "jpeg", "heic", "tif", "tiff", "gif", "webp"};
    return extensions;
}

bool ImageLimits::isComplete(QByteArrayView data, const QByteArray& format) {
    if (format == "jpeg")
        return reachesJpegEnd(data);
    if (format == "gif")
        return reachesGifImageEnd(data);
    return true;
}

std::optional<QByteArray> ImageLimits::readFile(const QString& path) {
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0 || status.st_size > maxBytes)
        return std::nullopt;
    try {
        return SafeFile::readAll(file.get(), maxBytes); // a file that shrank meanwhile gives what is there
    } catch (const SafeFileFailure&) {
        return std::nullopt;
    }
}

} // namespace pegwillow
