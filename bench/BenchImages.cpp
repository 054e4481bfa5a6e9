#include "BenchImages.h"

#include "platform/Defaults.h"

#include <QDir>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdint>

namespace pegwillow::bench {

// A 5K screenshot: desktop, windows with title bars, and text on every line of every window.
QImage screenshot(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(52, 101, 164));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = size.width();
    const int h = size.height();
    painter.fillRect(0, 0, w, 48, QColor(236, 236, 236));
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(26);
    painter.setFont(font);
    const std::array<QRect, 5> windows{QRect(100, 150, w / 2 - 150, h - 300),
                                       QRect(w / 2, 120, w / 2 - 120, h / 2),
                                       QRect(w / 2 + 80, h / 2 + 180, w / 2 - 260, h / 2 - 260),
                                       QRect(300, h / 2, w / 3, h / 3), QRect(w / 3, h / 5, w / 4, h / 4)};
    const std::array<QColor, 5> bodies{QColor(255, 255, 255), QColor(30, 30, 30), QColor(250, 248, 240),
                                       QColor(225, 240, 255), QColor(245, 245, 245)};
    int line = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const QRect frame = windows[i];
        painter.fillRect(frame, bodies[i]);
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 56)), QColor(214, 214, 214));
        painter.setPen(i == 1 ? QColor(220, 220, 220) : QColor(25, 25, 25));
        for (int y = frame.top() + 90; y < frame.bottom() - 20; y += 34) {
            ++line;
            painter.drawText(
                frame.left() + 30, y,
                QStringLiteral("%1  let offset = layout.cardOffset(index: %2, scroll: %3) // hang, "
                               "peek, drop, take down, copied feedback %4")
                    .arg(line, 4)
                    .arg(line % 12)
                    .arg(line * 37 % 1000)
                    .arg(line * 7919 % 100000));
        }
    }
    return image;
}

// A 24-megapixel photo: smooth gradients and sensor-like noise.
QImage photo(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    std::uint32_t state = 0x9E3779B9u;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = int(state % 21) - 10;
            const int dx = x - size.width() / 3;
            const int dy = y - size.height() / 2;
            const int glow =
                80 - std::min<std::int64_t>(80, (std::int64_t(dx) * dx + std::int64_t(dy) * dy) / 200'000);
            row[x] = qRgb(std::clamp(30 + 150 * x / size.width() + glow + noise, 0, 255),
                          std::clamp(60 + 130 * y / size.height() + glow / 2 + noise, 0, 255),
                          std::clamp(210 - 130 * y / size.height() + noise, 0, 255));
        }
    }
    return image;
}

void usePrivateWorld(const QString& root) {
    qputenv("HOME", (root + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    QDir().mkpath(root + "/home/Desktop");
    Defaults::setStandard(nullptr);
    Defaults::standard().set("welcomed", true);
    Defaults::standard().set("soundOff", true);
}

} // namespace pegwillow::bench
