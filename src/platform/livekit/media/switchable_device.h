#pragma once
#include <QString>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// A bin around one device element whose device can be exchanged while the pipeline runs: the
// chain behind (or in front of) it keeps its stream, so a published track stays the same
// track when the user picks another microphone or camera, and playback goes on when the
// output changes. Use on the GUI thread.
class SwitchableDevice {
public:
    enum class Direction { Source, Sink };
    // Takes ownership of device (floating, with an always "src" pad for a source or "sink"
    // pad for a sink). bin() is floating until a parent takes it; we keep a reference too.
    SwitchableDevice(Direction direction, GstElement *device);
    ~SwitchableDevice();
    SwitchableDevice(const SwitchableDevice &) = delete;
    SwitchableDevice &operator=(const SwitchableDevice &) = delete;

    GstElement *bin() const { return m_bin; }

    // Puts device (floating; same pad as the first) in place of the current one. A source is
    // stopped and the new one started at once (its timestamps follow the pipeline clock, so
    // the stream goes on); a sink is exchanged while the data towards it is held back, so
    // nothing meets a stopped sink.
    void replace(GstElement *device);

private:
    Direction m_direction;
    GstElement *m_bin = nullptr;
};

} // namespace kv::room::lk::media
