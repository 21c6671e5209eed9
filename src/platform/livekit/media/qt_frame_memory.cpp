#include "platform/livekit/media/qt_frame_memory.h"
#include "platform/livekit/livekit_log.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

void releaseFrame(gpointer data)
{
    auto *frame = static_cast<QVideoFrame *>(data);
    if (frame->isMapped())
        frame->unmap();
    delete frame;
}

// New pictures, made ahead by one thread that lives as long as the process.
//
// Qt gives every frame a block of its own (2 MiB for a 720p picture), never reused once Qt
// lets go of the frame. Made on a stream's own streaming thread, those blocks came from that
// thread's malloc arena, and when the stream ended, the arena kept its peak of pictures in
// flight (about 14 MB a stream): its free top stays below the trim threshold that blocks of
// this size raise, and small chunks the thread still holds pin the rest. Made here, every
// picture of every stream comes from this thread's arena, where a new stream reuses what
// an ended one freed.
//
// Frames are never taken back: each is handed out once, so a frame given to Qt never changes.
class PictureStock {
public:
    static PictureStock &instance()
    {
        // Never destroyed: streaming threads may ask for pictures until the process ends.
        static PictureStock *stock = new PictureStock;
        return *stock;
    }

    // A new frame of that size mapped for writing, if its planes are where GStreamer puts
    // them; from the stock, else made here when the stock has none soon enough.
    QVideoFrame *take(QSize picture)
    {
        std::unique_lock lock(m_mutex);
        if (!shelfFor(picture)) {
            lock.unlock();
            return newWritableFrame(picture);
        }
        // Found anew after every wait: shelves move as sizes come and go.
        const auto ready = [&] {
            const Shelf *shelf = find(picture);
            return !shelf || shelf->unusable || !shelf->frames.empty();
        };
        // A new size, or pictures taken faster than made: wait for the stock's thread rather
        // than make the picture in this thread's arena.
        if (!ready()) {
            m_wake.notify_one();
            m_made.wait_for(lock, kWait, ready);
        }
        Shelf *shelf = find(picture);
        if (shelf && shelf->unusable)
            return nullptr;
        if (shelf && !shelf->frames.empty()) {
            shelf->lastAsked = Clock::now();
            QVideoFrame *frame = shelf->frames.back();
            shelf->frames.pop_back();
            if (int(shelf->frames.size()) <= kRefillAt)
                m_wake.notify_one();
            return frame;
        }
        lock.unlock();
        return newWritableFrame(picture);
    }

    int stocked()
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const Shelf &shelf : m_shelves)
            n += int(shelf.frames.size());
        return n;
    }

private:
    using Clock = std::chrono::steady_clock;
    // Enough that a stream (30 pictures a second) never waits, refilled two at a time.
    static constexpr int kDepth = 3;
    static constexpr int kRefillAt = 1;
    static constexpr int kMaxSizes = 8;
    static constexpr auto kWait = std::chrono::milliseconds(50);
    // A size nobody asked for this long is given up, its pictures freed.
    static constexpr auto kIdle = std::chrono::seconds(2);

    struct Shelf {
        QSize size;
        std::vector<QVideoFrame *> frames;
        Clock::time_point lastAsked;
        bool unusable = false; // Qt lays this size out otherwise
    };

    PictureStock() { std::thread([this] { run(); }).detach(); }

    Shelf *find(QSize picture)
    {
        auto it = std::find_if(m_shelves.begin(), m_shelves.end(), [&](const Shelf &s) { return s.size == picture; });
        return it != m_shelves.end() ? &*it : nullptr;
    }

    // The shelf of that size, new if need be (asked for now), unless too many sizes are.
    Shelf *shelfFor(QSize picture)
    {
        Shelf *shelf = find(picture);
        if (!shelf && int(m_shelves.size()) < kMaxSizes) {
            m_shelves.push_back({picture, {}, {}});
            m_shelves.back().frames.reserve(kDepth);
            shelf = &m_shelves.back();
        }
        if (shelf)
            shelf->lastAsked = Clock::now();
        return shelf;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Until a shelf runs low (a wake-up that came while pictures were being made is
            // not lost); idle without any size asked for, else looking again now and then for
            // sizes given up.
            const auto low = [this] {
                return std::any_of(m_shelves.begin(), m_shelves.end(), [](const Shelf &shelf) {
                    return !shelf.unusable && int(shelf.frames.size()) <= kRefillAt;
                });
            };
            if (m_shelves.empty())
                m_wake.wait(lock, [this] { return !m_shelves.empty(); });
            else
                m_wake.wait_for(lock, kIdle / 2, low);
            std::vector<QVideoFrame *> unwanted;
            const Clock::time_point now = Clock::now();
            for (auto it = m_shelves.begin(); it != m_shelves.end();) {
                if (now - it->lastAsked < kIdle) {
                    ++it;
                    continue;
                }
                unwanted.insert(unwanted.end(), it->frames.begin(), it->frames.end());
                it = m_shelves.erase(it);
            }
            // Only this thread removes shelves, so an index stays the same shelf while the
            // lock is let go (takers only add).
            for (size_t i = 0; i < m_shelves.size(); ++i) {
                while (!m_shelves[i].unusable && int(m_shelves[i].frames.size()) < kDepth) {
                    const QSize size = m_shelves[i].size;
                    lock.unlock();
                    QVideoFrame *frame = newWritableFrame(size);
                    lock.lock();
                    if (frame)
                        m_shelves[i].frames.push_back(frame);
                    else
                        m_shelves[i].unusable = true;
                    m_made.notify_all();
                }
            }
            if (!unwanted.empty()) {
                lock.unlock();
                for (QVideoFrame *frame : unwanted)
                    releaseFrame(frame);
                lock.lock();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake; // the stock's thread: pictures were taken or asked for
    std::condition_variable m_made; // takers waiting for a first picture
    std::vector<Shelf> m_shelves;
};

struct FrameAllocator {
    GstAllocator parent;
    int width;
    int height;
};

struct FrameAllocatorClass {
    GstAllocatorClass parent;
};

GstMemory *allocate(GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
    const auto *self = reinterpret_cast<FrameAllocator *>(allocator);
    const QSize picture(self->width, self->height);
    // Anything but a plain picture of the size we were asked for is ordinary memory.
    if (params->prefix == 0 && params->padding == 0 && size == I420Planes(picture).size) {
        if (QVideoFrame *frame = PictureStock::instance().take(picture); frame && (quintptr(frame->bits(0)) & params->align) == 0) {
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

int stockedPictureCount()
{
    return PictureStock::instance().stocked();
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
