#pragma once
#include <QString>

namespace kv {

// Whether a peer's reaction may be drawn on a tile: a short emoji sequence of at most a few
// grapheme clusters (flags, skin tones, keycaps and ZWJ families included), made only of
// emoji code points. Anything else (words, long strings, direction overrides) is not shown.
bool isShowableReaction(const QString &text);

} // namespace kv
