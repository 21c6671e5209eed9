#include "platform/livekit/media/qt_frame_memory.h"
#include "platform/livekit/livekit_log.h"

#include <QVideoFrameFormat>

namespace kv::room::lk::media {
namespace {

GQuark frameQuark()
{
    static const GQuark quark = g_quark_from_static_string("kv-qt-video-frame");
    return quark;
}

// The bytes from a mapped frame's first plane to the end of its last.
gsize spanOf(const QVideoFrame &frame)
{
    const int last = frame.planeCount() - 1;
    return gsize(frame.bits(last) - frame.bits(0)) + gsize(frame.mappedBytes(last));
}

// A mapped frame whose planes lie exactly where GStreamer puts them.
bool hasPlanes(const QVideoFrame &frame, const I420Planes &planes)
{
    if (!frame.isMapped() || frame.planeCount() != 3 || spanOf(frame) < planes.size)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (frame.bits(i) != frame.bits(0) + planes.offset[i] || frame.bytesPerLine(i) != planes.stride[i])
            return false;
    }
    return true;
}

// A new frame of that size, mapped for writing, if its planes are where GStreamer puts them.
QVideoFrame *newWritableFrame(QSize picture)
{
    auto *frame = new QVideoFrame(QVideoFrameFormat(picture, QVideoFrameFormat::Format_YUV420P));
    if (frame->map(QVideoFrame::WriteOnly) && hasPlanes(*frame, I420Planes(picture)))
        return frame;
    delete frame;
    return nullptr;
}

struct FrameAllocator {
    GstAllocator parent;
    int width;
    int height;
};

struct FrameAllocatorClass {
    GstAllocatorClass parent;
};

void releaseFrame(gpointer data)
{
    auto *frame = static_cast<QVideoFrame *>(data);
    if (frame->isMapped())
        frame->unmap();
    delete frame;
}

GstMemory *allocate(GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
    const auto *self = reinterpret_cast<FrameAllocator *>(allocator);
    const QSize picture(self->width, self->height);
    // Anything but a plain picture of the size we were asked for is ordinary memory.
    if (params->prefix == 0 && params->padding == 0 && size == I420Planes(picture).size) {
        if (QVideoFrame *frame = newWritableFrame(picture); frame && (quintptr(frame->bits(0)) & params->align) == 0) {
            GstMemory *memory = gst_memory_new_wrapped(GstMemoryFlags(params->flags), frame->bits(0),
                                                       spanOf(*frame), 0, size, frame, releaseFrame);
            gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(memory), frameQuark(), frame, nullptr);
            return memory;
        } else if (frame) {
            releaseFrame(frame);
        }
    }
    return gst_allocator_alloc(nullptr, size, params);
}

// Our memory belongs to the system allocator (it frees it through the wrapper), so nothing
// ever comes here.
void freeNothing(GstAllocator *, GstMemory *) {}

GType frameAllocatorType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ALLOCATOR, "KvQtFrameAllocator", sizeof(FrameAllocatorClass),
        [](gpointer klass, gpointer) {
            GstAllocatorClass *allocator = GST_ALLOCATOR_CLASS(klass);
            allocator->alloc = allocate;
            allocator->free = freeNothing;
        },
        sizeof(FrameAllocator), nullptr, GTypeFlags(0));
    return type;
}

GstPadProbeReturn answerAllocation(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (!s || g_strcmp0(gst_structure_get_string(s, "format"), "I420") != 0 ||
        !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) || width <= 0 ||
        height <= 0 || width > 8192 || height > 8192)
        return GST_PAD_PROBE_OK;
    // Qt lays some sizes out otherwise; those keep the copy at the sink.
    QVideoFrame *probe = newWritableFrame(QSize(width, height));
    if (!probe) {
        qCDebug(lcLkMedia) << "Qt frames of" << width << "x" << height << "differ from GStreamer's layout";
        return GST_PAD_PROBE_OK;
    }
    releaseFrame(probe);
    auto *allocator = static_cast<FrameAllocator *>(g_object_new(frameAllocatorType(), nullptr));
    gst_object_ref_sink(allocator);
    allocator->width = width;
    allocator->height = height;
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    gst_query_add_allocation_param(query, GST_ALLOCATOR_CAST(allocator), &params);
    gst_object_unref(allocator);
    // Looked up by name: this library does not link libgstvideo. With the meta, the decoder
    // states its strides on every buffer.
    if (const GType meta = g_type_from_name("GstVideoMetaAPI"))
        gst_query_add_allocation_meta(query, meta, nullptr);
    return GST_PAD_PROBE_HANDLED;
}

} // namespace

void offerQtFrameMemory(GstPad *sinkPad)
{
    gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                      answerAllocation, nullptr, nullptr);
}

QVideoFrame takeFrame(GstBuffer *buffer, const uchar *const planes[3], const int strides[3])
{
    if (gst_buffer_n_memory(buffer) != 1)
        return {};
    GstMemory *memory = gst_buffer_peek_memory(buffer, 0);
    auto *frame = static_cast<QVideoFrame *>(gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(memory), frameQuark()));
    if (!frame || !frame->isMapped())
        return {};
    for (int i = 0; i < 3; ++i) {
        if (frame->bits(i) != planes[i] || frame->bytesPerLine(i) != strides[i])
            return {};
    }
    // Written for the last time: from here on it is Qt's, and the pool must not refill it.
    frame->unmap();
    GST_MINI_OBJECT_FLAG_SET(buffer, GST_BUFFER_FLAG_TAG_MEMORY);
    return *frame;
}

} // namespace kv::room::lk::media
