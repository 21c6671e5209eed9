/*
 * Generates a light colour scheme from one seed colour. The seed is split into hue and chroma,
 * these define a few palettes, and each role is then one palette read at a fixed tone. Changing a
 * tone number changes the contrast between a role and its "on" partner.
 */
#include "core/material_scheme.h"

#include "core/hct_color.h"

#include <algorithm>

namespace kv {

QRgb TonalPalette::tone(double tone) const { return rgbFromHct(m_hue, m_chroma, tone); }

MaterialScheme MaterialScheme::light(QRgb seed)
{
    const Hct key = hctFromRgb(seed);
    // A dull seed is raised to chroma 48 so accents stay colourful; a seed of chroma 70 keeps its
    // 70.
    const TonalPalette primary(key.hue, std::max(48.0, key.chroma));
    const TonalPalette secondary(key.hue, 16.0);
    const TonalPalette tertiary(key.hue + 60.0, 24.0);
    const TonalPalette neutral(key.hue, 4.0);
    const TonalPalette neutralVariant(key.hue, 8.0);
    // Independent of the seed, so errors look the same in each scheme.
    const TonalPalette error(25.0, 84.0);

    MaterialScheme s;
    // Accents at tone 40 with white on them; containers at 90 with tone 10 on them.
    s.primary = primary.tone(40);
    s.onPrimary = primary.tone(100);
    s.primaryContainer = primary.tone(90);
    s.onPrimaryContainer = primary.tone(10);
    s.secondary = secondary.tone(40);
    s.onSecondary = secondary.tone(100);
    s.secondaryContainer = secondary.tone(90);
    s.onSecondaryContainer = secondary.tone(10);
    s.tertiary = tertiary.tone(40);
    s.onTertiary = tertiary.tone(100);
    s.tertiaryContainer = tertiary.tone(90);
    s.onTertiaryContainer = tertiary.tone(10);
    s.error = error.tone(40);
    s.onError = error.tone(100);
    s.errorContainer = error.tone(90);
    s.onErrorContainer = error.tone(10);
    // Background and surface share a tone and therefore have the same colour.
    s.background = neutral.tone(99);
    s.onBackground = neutral.tone(10);
    s.surface = neutral.tone(99);
    s.onSurface = neutral.tone(10);
    s.surfaceVariant = neutralVariant.tone(90);
    s.onSurfaceVariant = neutralVariant.tone(30);
    s.outline = neutralVariant.tone(50);
    s.outlineVariant = neutralVariant.tone(80);
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    // The inverse roles swap light and dark: a dark surface, near-white text and a lighter primary
    // that stands out on it.
    s.inverseSurface = neutral.tone(20);
    s.inverseOnSurface = neutral.tone(95);
    s.inversePrimary = primary.tone(80);
    return s;
}

} // namespace kv
