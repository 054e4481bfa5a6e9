#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <optional>

namespace pegwillow {

// Where on screen a screenshot was taken, from its "com.apple.metadata:kMDItemScreenCaptureGlobalRect"
// attribute: a property list of x, y, width, height in a top-left, y-down space, returned in the global
// bottom-left space (QRectF x = left, y = bottom). Absent for anything that is not four sane numbers.
std::optional<QRectF> captureRect(const QString& path);

// The same from the attribute's bytes and the primary screen's frame, for tests and callers that have them.
std::optional<QRectF> captureRectFrom(const QByteArray& propertyList, const QRectF& primaryFrame);

} // namespace pegwillow
