#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

// Image and movie files for tests, drawn with Qt and written by Qt's writers, libheif's encoder or the
// ffmpeg command (GIF and movies). Every writer returns false after reporting why to the running test
// (ADD_FAILURE), so a caller writes ASSERT_TRUE(ImageFixtures::write…(…)). Paths may hold any
// characters, newlines included: files are written through QFile, never through a shell.
namespace pegwillow::testing::ImageFixtures {

// A screenshot-like picture: a flat desktop, window-like panels with title bars and lines of text.
QImage screenshot(QSize size);
// A photo-like picture: smooth gradients with fine noise (fixed seed, same pixels every run).
QImage photo(QSize size);
// Four flat quadrants, top-left, top-right, bottom-left, bottom-right, so that where a colour ends up
// shows a rotation or mirroring.
QImage quadrants(QSize size, QColor topLeft, QColor topRight, QColor bottomLeft, QColor bottomRight);

// Writes `image` in `format`: "png", "jpeg", "webp", "tiff", "heic" (libheif), "gif" (ffmpeg).
// `quality` as QImageWriter takes it (-1 for the writer's default); HEIC uses it as its lossy quality.
bool write(const QImage& image, const QString& path, const QString& format, int quality = -1);
// `image` encoded in memory by Qt's writer for `format` ("PNG", "JPEG" …); empty (and a test failure) when
// it cannot be.
QByteArray encoded(const QImage& image, const char* format = "PNG");
// The file extension used for `format` ("jpeg" → "jpg", others as they are).
QString extension(const QString& format);

// A JPEG of `image` whose EXIF orientation tag (1–8) asks viewers to turn or mirror it; the pixels are
// stored as `image` holds them.
bool writeJpegWithOrientation(const QImage& image, const QString& path, int orientation);
// A HEIC of `image` whose irot/imir boxes express the EXIF-style `orientation` (1–8).
bool writeHeicWithOrientation(const QImage& image, const QString& path, int orientation);

// A two-frame MPEG-4 part 2 movie of `frame` (even width and height), QuickTime or MPEG-4 container
// after the path's extension (".mov" → QuickTime, anything else MPEG-4). `rotation` is the display
// matrix rotation in degrees counterclockwise, as ffmpeg reports and players apply it.
bool writeMovie(const QImage& frame, const QString& path, int rotation = 0);

// A well-formed PNG start claiming `width` × `height` RGB pixels (CRCs valid) with only its first row of
// pixel data, then IEND.
bool writePngHeader(const QString& path, quint32 width, quint32 height);
// A complete black 8-bit grey PNG of `size`, written without drawing it (for the pixel limit).
bool writeGreyPng(const QString& path, QSize size);
// A file of exactly `length` bytes: `head`, then a hole that takes no disk space.
bool writeSparse(const QString& path, const QByteArray& head, qint64 length);
// `data` as the whole file, in a folder made when missing.
bool writeBytes(const QString& path, const QByteArray& data);
// The whole file, or an empty array (and a test failure) when it cannot be read.
QByteArray readBytes(const QString& path);

} // namespace pegwillow::testing::ImageFixtures
