#pragma once
#include <cstdint>

namespace kv {

// Tells from a microphone's level whether its user speaks: speech starts once the level is
// above the threshold and ends only after it has stayed below for the hold time, so the
// flag does not flicker between words. Muted means not speaking, at once.
class SpeechDetector {
public:
    static constexpr double kThreshold = 0.02;  // linear RMS, 0..1 (about -34 dBFS)
    static constexpr int64_t kHoldMs = 500;

    // Feeds the level measured at nowMs; answers whether the user speaks now.
    bool feed(double level, bool muted, int64_t nowMs);
    bool speaking() const { return m_speaking; }

private:
    bool m_speaking = false;
    int64_t m_lastLoudMs = 0;
};

} // namespace kv
