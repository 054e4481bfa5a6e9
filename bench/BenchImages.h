#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace pegwillow::bench {

// A 5K screenshot: desktop, windows with title bars, and text on every line of every window.
QImage screenshot(QSize size);
// A 24-megapixel photo: smooth gradients and sensor-like noise.
QImage photo(QSize size);

// Points HOME and the XDG folders into a temporary folder and starts the settings afresh there, with the
// first-run welcome done and the sounds off.
void usePrivateWorld(const QString& root);

} // namespace pegwillow::bench
