#pragma once

#include <QImage>
#include <QString>
#include <QUuid>

#include <memory>

namespace pegwillow {

// One capture on the line.
struct Pegged {
    QUuid id;
    QString url; // absolute file path
    std::shared_ptr<const QImage> thumb;
    double tilt = 0; // degrees
    bool falling = false;
    bool flying = false;

    // url and tilt follow from id; the thumbnail compares by identity so a reload counts as a change.
    bool operator==(const Pegged& other) const {
        return id == other.id && falling == other.falling && flying == other.flying && thumb == other.thumb;
    }
};

} // namespace pegwillow
