/*
 * Adds elements to a GStreamer bin that may be playing and takes them out while their neighbours
 * keep streaming. For a removal, each linked sink pad gets a job shared by an idle probe on its
 * peer and the removing thread; whichever comes first cuts the link. The element is stopped after
 * that wait, and its source pads are unlinked last.
 */
#include "platform/livekit/media/running_pipeline.h"
#include "platform/livekit/livekit_log.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kv::room::lk::media {

namespace {

// One upstream link to cut from the peer's streaming thread once it is idle.
struct IdleUnlink {
    GstPad *ownPad = nullptr; // the removed element's sink pad (a ref)
    std::function<void(GstPad *)> hook;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    ~IdleUnlink() { gst_object_unref(ownPad); }

    // Runs once, from whichever thread gets there first.
    void cut(GstPad *peer)
    {
        std::lock_guard lock(mutex);
        // The probe and the fallback in removeFromRunning can both get here; the second must not
        // unlink or call the hook again.
        if (done)
            return;
        gst_pad_unlink(peer, ownPad);
        // The hook runs with the mutex held, so waitDone cannot return while it is still busy.
        if (hook)
            hook(peer);
        done = true;
        cv.notify_all();
    }

    bool waitDone(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [this] { return done; });
    }
};

GstPadProbeReturn cutWhenIdle(GstPad *peer, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<std::shared_ptr<IdleUnlink> *>(data))->cut(peer);
    return GST_PAD_PROBE_REMOVE;
}

// The probe owns its own heap-allocated shared_ptr, so the job stays valid even if the probe goes
// away after removeFromRunning returned.
void dropJob(gpointer data)
{
    delete static_cast<std::shared_ptr<IdleUnlink> *>(data);
}

// Collects the pads before calling fn: fn may unlink or release pads, and a list that changes
// during the iteration makes it start over.
template <typename Fn>
void forEachPad(GstIterator *it, Fn &&fn)
{
    GValue item = G_VALUE_INIT;
    bool more = true;
    std::vector<GstPad *> pads;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            pads.push_back(GST_PAD(g_value_dup_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            for (GstPad *pad : pads)
                gst_object_unref(pad);
            pads.clear();
            gst_iterator_resync(it);
            break;
        default:
            more = false;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    for (GstPad *pad : pads) {
        fn(pad);
        gst_object_unref(pad);
    }
}

} // namespace

bool addToRunning(GstBin *parent, GstElement *element, const std::function<bool()> &link)
{
    if (!gst_bin_add(parent, element))
        return false;
    const bool linked = !link || link();
    // The state is synced even when link failed; the element then stays in the parent although the
    // result is false.
    return gst_element_sync_state_with_parent(element) && linked;
}

void removeFromRunning(GstElement *element, const RemovalHooks &hooks)
{
    gst_object_ref(element);
    GstObject *parent = gst_object_get_parent(GST_OBJECT(element));

    std::vector<std::pair<GstPad *, std::shared_ptr<IdleUnlink>>> pending;
    forEachPad(gst_element_iterate_sink_pads(element), [&](GstPad *pad) {
        GstPad *peer = gst_pad_get_peer(pad);
        if (!peer)
            return;
        auto job = std::make_shared<IdleUnlink>();
        job->ownPad = GST_PAD(gst_object_ref(pad));
        job->hook = hooks.onUpstreamUnlinked;
        // If the peer is idle already, the probe runs right here, in the calling thread.
        gst_pad_add_probe(peer, GST_PAD_PROBE_TYPE_IDLE, cutWhenIdle, new std::shared_ptr<IdleUnlink>(job), dropJob);
        pending.emplace_back(peer, job);
    });

    bool allIdle = true;
    for (auto &[peer, job] : pending)
        allIdle = job->waitDone(hooks.idleTimeout) && allIdle;

    // Stopping the element makes a peer blocked in a push return, so its probe fires.
    gst_element_set_locked_state(element, TRUE);
    gst_element_set_state(element, GST_STATE_NULL);
    if (!allIdle) {
        qCWarning(lcLkMedia) << "an upstream peer stayed busy; unlinked after stopping" << GST_OBJECT_NAME(element);
        for (auto &[peer, job] : pending) {
            if (!job->waitDone(hooks.idleTimeout))
                job->cut(peer); // still blocked: cut from here, the element is stopped anyway
        }
    }
    for (auto &[peer, job] : pending)
        gst_object_unref(peer);

    forEachPad(gst_element_iterate_src_pads(element), [&](GstPad *pad) {
        // The element is in NULL by now and pushes nothing, so these links can be cut without a
        // probe.
        GstPad *peer = gst_pad_get_peer(pad);
        if (!peer)
            return;
        gst_pad_unlink(pad, peer);
        if (hooks.onDownstreamUnlinked)
            hooks.onDownstreamUnlinked(peer);
        gst_object_unref(peer);
    });

    if (parent) {
        gst_bin_remove(GST_BIN(parent), element);
        gst_object_unref(parent);
    }
    gst_object_unref(element);
}

} // namespace kv::room::lk::media
