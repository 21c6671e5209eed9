/*
 * Turns successive level readings into a speaking flag with a hold time.
 */
#include "core/speech_detector.h"

namespace kv {

bool SpeechDetector::feed(double level, bool muted, int64_t nowMs)
{
    if (muted) {
        m_speaking = false;
        return false;
    }
    // Loud at 1000 ms, then quiet: speech ends at the first reading from 1500 ms.
    if (level >= kThreshold) {
        m_lastLoudMs = nowMs;
        m_speaking = true;
    } else if (m_speaking && nowMs - m_lastLoudMs >= kHoldMs) {
        m_speaking = false;
    }
    return m_speaking;
}

} // namespace kv
