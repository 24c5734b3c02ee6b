/*
 * Steps a font's pixel size down one at a time until the caller's test holds.
 */
#include "FontFit.h"

#include <algorithm>

namespace voxtal {

QFont FitFont(QFont base, int maxPixelSize, int minPixelSize,
              const std::function<bool(const QFontMetrics&)>& fits) {
    const int smallest = std::max(1, minPixelSize);
    // Example: max 3 and min 5 give size 5, never tested.
    int size = std::max(smallest, maxPixelSize);
    base.setPixelSize(size);
    while (size > smallest && !fits(QFontMetrics(base))) base.setPixelSize(--size);
    return base;
}

}  // namespace voxtal
