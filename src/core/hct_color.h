#pragma once
#include <QRgb>

namespace kv {

// A colour in HCT, the colour space Material 3 builds its palettes in: hue and chroma from
// CAM16 under standard viewing conditions (sRGB D65 white, mid-grey background, average
// surround), tone from CIE L* (0 black … 100 white). Moving tone keeps hue and chroma
// perceptually steady, which is what makes tonal palettes work.
struct Hct {
    double hue = 0;    // degrees, [0, 360)
    double chroma = 0; // 0 for greys; sRGB reaches about 120 at most
    double tone = 0;   // L*, [0, 100]
};

Hct hctFromRgb(QRgb rgb);

// The sRGB colour with this hue and tone and the requested chroma, or, where sRGB cannot
// show that chroma at this hue and tone, the most chromatic one it can. Alpha is opaque.
QRgb rgbFromHct(double hue, double chroma, double tone);

} // namespace kv
