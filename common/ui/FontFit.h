// Shrinking a font until a text fits its place, as the counters and the class screen do.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <functional>

namespace voxtal {

// The font at the largest pixel size from maxPixelSize down to minPixelSize (at least 1)
// with which fits(metrics) holds, otherwise everything as in base. When it holds at no size
// above minPixelSize the font has minPixelSize, which is never tried: the text can get no
// smaller.
QFont FitFont(QFont base, int maxPixelSize, int minPixelSize,
              const std::function<bool(const QFontMetrics&)>& fits);

}  // namespace voxtal
