/*
 * Measures the contrast of two colours from their relative luminance, and swaps four pale status
 * colours for darker ones in light-theme text.
 */
#include "ui/secondary/ThemeText.h"

#include <cmath>

namespace kestro {

namespace {

double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The brighter one goes on top, so argument order does not matter; white and black give 1.05 /
    // 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor lightThemeTextColor(const QColor &color)
{
    // The mask drops alpha, so a translucent accent matches too and comes back opaque.
    switch (color.rgb() & 0xFFFFFF) {
    case 0x5EEAD4: // light accent
    case 0x14B8A6: // accent
        return QColor(0x0F766E);
    case 0x2DC98A: // green
        return QColor(0x13795B);
    case 0xC89A28: // amber
        return QColor(0x8A6410);
    default:
        return color;
    }
}

} // namespace kestro
