#pragma once

#include "editor/EditorMark.h"
#include "platform/ImageCopyOutcome.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <array>
#include <cstdint>
#include <variant>

namespace pegwillow {

// Burns the marks into a full-resolution copy of the image. Pure: safe on any thread (needs a
// QGuiApplication for text).
namespace EditorRenderer {

// Indexed by the mark's size step, clamped to 0…2 (clampedSize).
inline constexpr std::array<double, 3> widths = {3, 6, 10};    // stroke width, image pixels
inline constexpr std::array<double, 3> brushes = {16, 32, 64}; // mosaic brush width
inline constexpr std::array<int, 3> fonts = {24, 40, 64};      // text size, 1 point = 1 image pixel
inline constexpr std::array<int, 3> cellSizes = {6, 10, 16};   // mosaic block side

inline constexpr std::int64_t maxPNGBytes = 67'108'864;
inline const QColor shapeColor = QColor(255, 0, 0);

int clampedSize(int size);

// The source's pixels in QImage::Format_RGBA8888_Premultiplied (sRGB) with every mark drawn in order;
// the verification error when no bitmap can be made.
using RenderResult = std::variant<QImage, ImageCopyFailure>;
RenderResult render(const EditorSnapshot& snapshot);

// zlib level of `png`: on screenshots both smaller and faster than the library's default of 6.
inline constexpr int pngLevel = 3;

// PNG bytes at zlib level `level` (0…9; −1: the library's default); the verification error when encoding
// fails or the result exceeds 64 MiB.
using PNGResult = std::variant<QByteArray, ImageCopyFailure>;
PNGResult png(const QImage& image, int level = pngLevel);

} // namespace EditorRenderer

} // namespace pegwillow
