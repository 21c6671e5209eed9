#pragma once
#include <gst/gst.h>

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>

#include <vector>

namespace kv::test {

// A pipeline for one test that records every error posted on its bus (from any thread).
class LivePipeline {
public:
    LivePipeline()
    {
        m_pipeline = gst_pipeline_new(nullptr);
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, &LivePipeline::onMessage, this, nullptr);
        gst_object_unref(bus);
    }
    ~LivePipeline()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    }
    LivePipeline(const LivePipeline &) = delete;
    LivePipeline &operator=(const LivePipeline &) = delete;

    GstBin *bin() const { return GST_BIN(m_pipeline); }
    GstElement *element() const { return m_pipeline; }
    bool play() { return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    // Every element's state and every pad's last flow result, for a failure message when
    // a pipeline stops moving without an error on its bus.
    QByteArray describe() const
    {
        QByteArray text;
        GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(m_pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
            gst_element_get_state(element, &state, &pending, 0);
            text += QByteArray("\n") + GST_OBJECT_NAME(element) + ' ' + gst_element_state_get_name(state)
                + (pending != GST_STATE_VOID_PENDING ? QByteArray("->") + gst_element_state_get_name(pending)
                                                      : QByteArray())
                + ':';
            GstIterator *pads = gst_element_iterate_pads(element);
            GValue padItem = G_VALUE_INIT;
            while (gst_iterator_next(pads, &padItem) == GST_ITERATOR_OK) {
                auto *pad = GST_PAD(g_value_get_object(&padItem));
                text += QByteArray(" ") + GST_OBJECT_NAME(pad) + '=' + gst_flow_get_name(gst_pad_get_last_flow_return(pad))
                    + (GST_PAD_IS_FLUSHING(pad) ? "/flushing" : "") + (gst_pad_is_linked(pad) ? "" : "/unlinked")
                    + (GST_PAD_TASK(pad) ? QByteArray("/task ") + QByteArray::number(int(gst_pad_get_task_state(pad)))
                                         : QByteArray());
                g_value_reset(&padItem);
            }
            g_value_unset(&padItem);
            gst_iterator_free(pads);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
        return text;
    }

    QStringList errors() const
    {
        QMutexLocker lock(&m_mutex);
        return m_errors;
    }

private:
    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *self = static_cast<LivePipeline *>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            QMutexLocker lock(&self->m_mutex);
            self->m_errors << QStringLiteral("%1: %2").arg(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                                                          QString::fromUtf8(error->message));
            g_error_free(error);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
            // What an application's bus watch does when a branch joins: new latency, from
            // the application's thread (never the streaming thread that posted this).
            GstElement *pipeline = GST_ELEMENT(gst_object_ref(self->m_pipeline));
            QMetaObject::invokeMethod(
                qApp,
                [pipeline] {
                    gst_bin_recalculate_latency(GST_BIN(pipeline));
                    gst_object_unref(pipeline);
                },
                Qt::QueuedConnection);
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    GstElement *m_pipeline = nullptr;
    mutable QMutex m_mutex;
    QStringList m_errors;
};

// Records each buffer passing a pad: whether it was a key frame (no DELTA_UNIT flag).
class BufferLog {
public:
    void attach(GstPad *pad)
    {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &BufferLog::onBuffer, this, nullptr);
    }
    std::vector<bool> takeAll()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_isKey, {});
    }
    size_t size() const
    {
        QMutexLocker lock(&m_mutex);
        return m_isKey.size();
    }

private:
    static GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<BufferLog *>(data);
        const bool key = !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT);
        QMutexLocker lock(&self->m_mutex);
        self->m_isKey.push_back(key);
        return GST_PAD_PROBE_OK;
    }

    mutable QMutex m_mutex;
    std::vector<bool> m_isKey;
};

} // namespace kv::test
