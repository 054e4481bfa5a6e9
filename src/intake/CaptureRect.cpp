#include "intake/CaptureRect.h"

#include "platform/ExtendedAttributes.h"
#include "platform/Screens.h"

#include <plist/plist.h>

#include <cmath>
#include <memory>

namespace pegwillow {

namespace {

// Larger than any desktop; keeps nonsense out of the flight's pixel arithmetic.
constexpr double maxMagnitude = 1'000'000;

std::optional<double> number(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_UINT: {
        // This libplist keeps signed integers in the unsigned node as two's complement.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return double(std::int64_t(v));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QRectF> captureRectFrom(const QByteArray& bytes, const QRectF& primaryFrame) {
    if (bytes.isEmpty())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_ARRAY || plist_array_get_size(root) != 4)
        return std::nullopt;
    double v[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const std::optional<double> n = number(plist_array_get_item(root, i));
        if (!n || !std::isfinite(*n) || std::abs(*n) > maxMagnitude)
            return std::nullopt;
        v[i] = *n;
    }
    const double x = v[0], y = v[1], width = v[2], height = v[3];
    if (!(width > 2) || !(height > 2))
        return std::nullopt;
    const double top = primaryFrame.y() + primaryFrame.height();
    return QRectF(x, top - y - height, width, height);
}

std::optional<QRectF> captureRect(const QString& path) {
    const std::optional<QByteArray> bytes = ExtendedAttributes::read(
        path, QStringLiteral("com.apple.metadata:kMDItemScreenCaptureGlobalRect"), 64 * 1024);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const std::vector<Screen> screens = Screens::shared().all();
    if (screens.empty())
        return std::nullopt;
    return captureRectFrom(*bytes, screens.front().frame);
}

} // namespace pegwillow
