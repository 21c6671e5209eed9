#pragma once
#include <gst/gst.h>

#include <QMutex>

#include <algorithm>
#include <cstdlib>

namespace kv::test {

// The loudest S16 sample seen on a pad since the last reset, as a fraction of full scale.
class SoundMeter {
public:
    void attach(GstPad *pad)
    {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &SoundMeter::onData, this, nullptr);
    }
    double peak() const
    {
        QMutexLocker lock(&m_mutex);
        return m_peak / 32768.0;
    }
    qint64 samples() const
    {
        QMutexLocker lock(&m_mutex);
        return m_samples;
    }
    void reset()
    {
        QMutexLocker lock(&m_mutex);
        m_peak = 0;
        m_samples = 0;
    }

private:
    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<SoundMeter *>(data);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
                GstCaps *caps = nullptr;
                gst_event_parse_caps(event, &caps);
                QMutexLocker lock(&self->m_mutex);
                self->m_s16 = g_strcmp0(gst_structure_get_string(gst_caps_get_structure(caps, 0), "format"), "S16LE") == 0;
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        QMutexLocker lock(&self->m_mutex);
        if (!self->m_s16 || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const auto *samples = reinterpret_cast<const qint16 *>(map.data);
        const size_t count = map.size / 2;
        for (size_t i = 0; i < count; ++i)
            self->m_peak = std::max(self->m_peak, std::abs(int(samples[i])));
        self->m_samples += qint64(count);
        gst_buffer_unmap(buffer, &map);
        return GST_PAD_PROBE_OK;
    }

    mutable QMutex m_mutex;
    bool m_s16 = false;
    int m_peak = 0;
    qint64 m_samples = 0;
};

} // namespace kv::test
