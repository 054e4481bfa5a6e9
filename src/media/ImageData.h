#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace pegwillow {

// Image bytes that come from outside (a file, the clipboard), decoded and handed on as PNG.

// The picture the bytes hold: HEIF through libheif, the other formats of `ImageLimits::isQtImageFormat`
// through Qt, chosen by the content, never by a name. Orientation applied. Absent for more bytes than
// allowed, a header that claims more pixels than allowed (checked before decoding), a truncated JPEG or
// GIF, and anything that does not decode.
std::optional<QImage> decodedImage(const QByteArray& data);

// What PNG bytes must show before they are handed on as they are.
enum class KeptPNG {
    decoded,    // they decode whole: a truncated or corrupt file is refused
    headerOnly, // a header within the pixel limit: a card's own capture, copied without decoding it
};

// The bytes as PNG: a PNG as it is, byte for byte (so nothing it carries is lost); any other image
// decoded as by `decodedImage` and encoded.
std::optional<QByteArray> pngData(const QByteArray& data, KeptPNG kept);

// The image as PNG bytes; absent for a null image or when encoding fails.
std::optional<QByteArray> encodedPNG(const QImage& image);

} // namespace pegwillow
