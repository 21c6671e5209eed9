#pragma once
#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// A bin source → convert → "level" → "src" that measures what the microphone delivers (before the
// echo canceller and the mute), 20 times a second. Use bin() in a send chain; level() may be
// read on any thread.
class MicrophoneLevel {
public:
    // Takes ownership of source (floating, an always "src" pad of raw audio). bin() is
    // floating until a parent takes it.
    explicit MicrophoneLevel(GstElement *source);
    MicrophoneLevel(const MicrophoneLevel &) = delete;
    MicrophoneLevel &operator=(const MicrophoneLevel &) = delete;

    GstElement *bin() const { return m_bin; }
    // The loudest channel's RMS of the last interval, linear 0..1; 0 before the first one.
    double level() const { return m_level->load(); }

private:
    GstElement *m_bin = nullptr;
    std::shared_ptr<std::atomic<double>> m_level;
};

} // namespace kv::room::lk::media
