// Our microphone's level, and our speaking flag made from it.
#include "platform/livekit/livekit_participant.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/local_devices.h"
#include "platform/livekit/room_media.h"

#include <cmath>

namespace kv::room::lk {

namespace {

constexpr int kLevelIntervalMs = 50; // as often as the level element measures

} // namespace

void LivekitRoom::startLevelWatch()
{
    // Every microphone switch comes through here; a running watch is left alone, so its clock does
    // not jump back to 0 between two ticks.
    if (m_levelTimer.isActive())
        return;
    m_levelClock.start();
    m_levelTimer.setInterval(kLevelIntervalMs);
    m_levelTimer.callOnTimeout(this, &LivekitRoom::onLevelTick, Qt::UniqueConnection);
    m_levelTimer.start();
}

void LivekitRoom::onLevelTick()
{
    const double level = m_media->localDevices().microphoneLevel();
    // Small steps are not announced, but they add up: m_level stays at 0.5000 while 0.5006 comes
    // in, and 0.5012 is then reported. The speaking check below gets the unfiltered level.
    if (std::abs(level - m_level) > 0.001) {
        m_level = level;
        emit microphoneLevelChanged();
    }
    if (!m_local)
        return;
    const bool speaking = m_speech.feed(level, m_local->isMuted(), m_levelClock.elapsed());
    if (m_local->setSpeaking(speaking))
        emit changed();
}

double LivekitRoom::microphoneLevel() const
{
    return m_level;
}

} // namespace kv::room::lk
