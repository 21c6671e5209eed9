#pragma once
#include <QColor>
#include <QObject>

namespace kv {

// The tones of one hue and chroma, from black (0) to white (100).
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    QRgb tone(double tone) const;
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

// A Material 3 light colour scheme: every role the toolkit and our views may colour with,
// generated from one seed colour. Each role is a property, so views and tests can walk them
// by name.
struct MaterialScheme {
    Q_GADGET
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor tertiary MEMBER tertiary)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer)
    Q_PROPERTY(QColor background MEMBER background)
    Q_PROPERTY(QColor onBackground MEMBER onBackground)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor outline MEMBER outline)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor shadow MEMBER shadow)
    Q_PROPERTY(QColor scrim MEMBER scrim)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary)
public:
    // Palettes as Material 3 derives them from the seed's hue h and chroma c: primary (h,
    // at least 48), secondary (h, 16), tertiary (h + 60, 24), neutral (h, 4), neutral
    // variant (h, 8) and a fixed red for errors.
    static MaterialScheme light(QRgb seed);

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground, surface, onSurface;
    QColor surfaceVariant, onSurfaceVariant, outline, outlineVariant;
    QColor shadow, scrim, inverseSurface, inverseOnSurface, inversePrimary;
};

} // namespace kv
