#include "platform/livekit/media/video_frame_sink.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/qt_frame_memory.h"

#include <QMetaObject>
#include <QMutex>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gst/app/gstappsink.h>
#include <gst/video/gstvideometa.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kv::room::lk::media {

// Shared between the GUI object and the appsink's callbacks; the callbacks keep it alive
// until the appsink is finalized, the owner pointer is cut when the VideoFrameSink dies.
struct VideoFrameSink::Relay {
    QMutex mutex;
    VideoFrameSink *owner = nullptr; // null once the owner is gone
    QVideoFrame newest;
    bool deliveryQueued = false;
    QSize size;
    QSize announcedSize; // the size the GUI side has been told about or will be
    std::atomic<quint64> frames{0};
    std::atomic<quint64> copies{0};
    std::atomic<bool> wanted{false}; // any sink registered: skip the copy otherwise

    // Streaming thread.
    static GstFlowReturn onSample(GstAppSink *appsink, gpointer data)
    {
        auto *relay = static_cast<std::shared_ptr<Relay> *>(data)->get();
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_EOS;
        relay->take(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static void release(gpointer data) { delete static_cast<std::shared_ptr<Relay> *>(data); }

    void take(GstSample *sample)
    {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        I420Layout layout;
        if (!buffer || !layout.read(gst_sample_get_caps(sample), buffer))
            return;
        frames.fetch_add(1, std::memory_order_relaxed);

        QVideoFrame frame;
        if (wanted.load(std::memory_order_relaxed))
            frame = toQt(buffer, layout);

        QMutexLocker lock(&mutex);
        size = layout.size;
        if (!owner)
            return;
        const bool news = frame.isValid() || size != announcedSize;
        if (frame.isValid())
            newest = frame;
        announcedSize = size;
        if (news && !deliveryQueued) {
            deliveryQueued = true;
            // Posted under the lock, so the owner cannot be half destroyed; a destroyed
            // owner's pending calls are discarded by Qt.
            QMetaObject::invokeMethod(owner, &VideoFrameSink::deliver, Qt::QueuedConnection);
        }
    }

    // Where the three planes of an I420 buffer are: GStreamer's default layout, or what a
    // video meta says (looked up by name: this library does not link libgstvideo).
    struct I420Layout {
        QSize size;
        gsize offset[3] = {};
        int stride[3] = {};
        int width[3] = {};
        int height[3] = {};

        bool read(GstCaps *caps, GstBuffer *buffer)
        {
            int w = 0, h = 0;
            const GstStructure *s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
            if (!s || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) || w <= 0
                || h <= 0)
                return false;
            size = QSize(w, h);
            width[0] = w;
            height[0] = h;
            width[1] = width[2] = (w + 1) / 2;
            height[1] = height[2] = (h + 1) / 2;
            const GType metaApi = g_type_from_name("GstVideoMetaAPI");
            const auto *meta = metaApi ? reinterpret_cast<const GstVideoMeta *>(gst_buffer_get_meta(buffer, metaApi))
                                       : nullptr;
            if (meta && meta->n_planes == 3) {
                for (int i = 0; i < 3; ++i) {
                    offset[i] = meta->offset[i];
                    stride[i] = meta->stride[i];
                }
            } else {
                const I420Planes planes(size);
                for (int i = 0; i < 3; ++i) {
                    offset[i] = planes.offset[i];
                    stride[i] = planes.stride[i];
                }
            }
            return offset[2] + gsize(stride[2]) * gsize(height[2]) <= gst_buffer_get_size(buffer);
        }
    };

    // The buffer as a frame for Qt: the frame it already is when its memory came from Qt
    // (the decoder wrote into it), else a copy.
    QVideoFrame toQt(GstBuffer *buffer, const I420Layout &layout)
    {
        GstMapInfo in;
        if (!gst_buffer_map(buffer, &in, GST_MAP_READ))
            return {};
        const uchar *planes[3];
        for (int plane = 0; plane < 3; ++plane)
            planes[plane] = in.data + layout.offset[plane];
        QVideoFrame out = takeFrame(buffer, planes, layout.stride);
        if (!out.isValid()) {
            out = copyFrame(planes, layout);
            copies.fetch_add(1, std::memory_order_relaxed);
        }
        gst_buffer_unmap(buffer, &in);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (out.isValid() && GST_CLOCK_TIME_IS_VALID(pts))
            out.setStartTime(qint64(pts / GST_USECOND));
        return out;
    }

    static QVideoFrame copyFrame(const uchar *const planes[3], const I420Layout &layout)
    {
        QVideoFrame out(QVideoFrameFormat(layout.size, QVideoFrameFormat::Format_YUV420P));
        if (!out.map(QVideoFrame::WriteOnly))
            return {};
        for (int plane = 0; plane < 3; ++plane) {
            const uchar *src = planes[plane];
            const int srcStride = layout.stride[plane];
            uchar *dst = out.bits(plane);
            const int dstStride = out.bytesPerLine(plane);
            const int rows = layout.height[plane];
            if (srcStride == dstStride) {
                std::memcpy(dst, src, size_t(srcStride) * size_t(rows));
            } else {
                const size_t rowBytes = size_t(std::min({layout.width[plane], srcStride, dstStride}));
                for (int row = 0; row < rows; ++row)
                    std::memcpy(dst + row * dstStride, src + row * srcStride, rowBytes);
            }
        }
        out.unmap();
        return out;
    }
};

VideoFrameSink::VideoFrameSink(QObject *parent)
    : QObject(parent), m_relay(std::make_shared<Relay>())
{
    m_relay->owner = this;
    m_appsink = GST_ELEMENT(gst_object_ref_sink(makeElement("appsink")));
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=I420");
    // Newest buffer only; no clock (the path upstream already paces frames), no preroll, so
    // the sink can join and leave a running pipeline.
    g_object_set(m_appsink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE,
                 "enable-last-sample", FALSE, "qos", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Relay::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(m_appsink), &callbacks, new std::shared_ptr<Relay>(m_relay),
                               &Relay::release);
    GstPad *pad = gst_element_get_static_pad(m_appsink, "sink");
    offerQtFrameMemory(pad);
    gst_object_unref(pad);
}

VideoFrameSink::~VideoFrameSink()
{
    {
        QMutexLocker lock(&m_relay->mutex);
        m_relay->owner = nullptr;
        m_relay->newest = {};
    }
    gst_object_unref(m_appsink);
}

void VideoFrameSink::addVideoSink(QVideoSink *sink)
{
    if (!sink || m_sinks.contains(sink))
        return;
    m_sinks.append(sink);
    m_relay->wanted = true;
    if (m_newest.isValid())
        sink->setVideoFrame(m_newest);
}

void VideoFrameSink::removeVideoSink(QVideoSink *sink)
{
    if (sink && m_sinks.removeAll(sink) > 0)
        sink->setVideoFrame(QVideoFrame());
    m_sinks.removeAll(nullptr);
    if (m_sinks.isEmpty()) {
        m_relay->wanted = false;
        m_newest = {};
    }
}

quint64 VideoFrameSink::frameCount() const
{
    return m_relay->frames.load(std::memory_order_relaxed);
}

quint64 VideoFrameSink::copiedFrameCount() const
{
    return m_relay->copies.load(std::memory_order_relaxed);
}

QSize VideoFrameSink::frameSize() const
{
    QMutexLocker lock(&m_relay->mutex);
    return m_relay->size;
}

void VideoFrameSink::deliver()
{
    QVideoFrame frame;
    QSize size;
    {
        QMutexLocker lock(&m_relay->mutex);
        frame = std::exchange(m_relay->newest, {});
        size = m_relay->size;
        m_relay->deliveryQueued = false;
    }
    if (size != m_shownSize) {
        m_shownSize = size;
        emit frameSizeChanged(size);
    }
    if (!frame.isValid())
        return;
    m_newest = frame;
    m_sinks.removeAll(nullptr);
    for (const QPointer<QVideoSink> &sink : std::as_const(m_sinks))
        sink->setVideoFrame(frame);
}

} // namespace kv::room::lk::media
