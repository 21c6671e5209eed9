#pragma once
// What webrtcbin's threads may touch of a WebrtcPeer. Private to the engine's transport.
#include "platform/livekit/engine/webrtc_peer.h"

#include <QMetaObject>
#include <atomic>
#include <memory>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <mutex>

namespace kv::room::lk {

// A mutex and a pointer that the peer clears before it stops the pipeline. Every signal
// handler and promise holds a shared reference, so the bridge outlives them all.
struct PeerBridge : std::enable_shared_from_this<PeerBridge> {
    // Incoming data messages waiting for the GUI thread: beyond these, messages are dropped
    // (a flooding peer must not make the queue, or our memory, grow without end).
    static constexpr int kMaxQueuedMessages = 2'000;
    static constexpr qint64 kMaxQueuedBytes = 8 * 1024 * 1024;
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

    std::mutex mutex;
    WebrtcPeer *peer = nullptr;
    GstElement *webrtc = nullptr; // not owned; valid while peer is set
    // The far end's candidates wait here until its description is applied, and are handed
    // to webrtcbin from its own thread then: ICE starts without waiting for a GUI turn.
    bool remoteSet = false;
    QList<QPair<unsigned, QByteArray>> heldCandidates;
    std::atomic<int> queuedMessages{0};
    std::atomic<qint64> queuedBytes{0};
    std::atomic<qint64> droppedMessages{0};

    using Ref = std::shared_ptr<PeerBridge>;

    static gpointer hold(const Ref &bridge) { return new Ref(bridge); }
    static void release(gpointer data, GClosure *) { delete static_cast<Ref *>(data); }
    static void releasePlain(gpointer data) { delete static_cast<Ref *>(data); }
    static PeerBridge &of(gpointer data) { return **static_cast<Ref *>(data); }

    // Runs f(peer) on the peer's thread, unless the peer is going away.
    template <typename F>
    bool post(F f)
    {
        std::lock_guard lock(mutex);
        if (!peer)
            return false;
        QMetaObject::invokeMethod(
            peer, [p = peer, f = std::move(f)]() mutable { f(p); }, Qt::QueuedConnection);
        return true;
    }

    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer data);
};

} // namespace kv::room::lk
