#pragma once

#include <QImage>
#include <QSize>

namespace pegwillow {

// `size` scaled down so that its long side is at most `maxPixels`, aspect kept; never scaled up.
QSize fittedSize(QSize size, int maxPixels);

// `image` reduced to `target` (at most its own size) by area averaging, alpha premultiplied so that
// the colour of transparent pixels does not bleed: whole blocks of pixels are averaged first and only
// the small remainder goes through Qt's smooth scaling. Returns RGB32 or, with alpha,
// ARGB32_Premultiplied.
QImage downscaled(QImage image, QSize target);

} // namespace pegwillow
