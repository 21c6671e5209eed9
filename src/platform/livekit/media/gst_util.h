#pragma once
#include <gst/gst.h>

#include <memory>

namespace kv::room::lk::media {

// Owns one reference of a GstObject (element, pad, bus, ...).
struct GstObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

// A new element that must exist on this system (our package list installs it). A missing
// plugin is a broken installation: raises RoomError with a Dutch text naming it.
GstElement *makeElement(const char *factory, const char *name = nullptr);

// Sets a property only when the element has it (properties differ between plugin versions).
bool setPropertyIfPresent(GstElement *element, const char *property, gboolean value);

// Exposes inner's pad innerPad on bin as a ghost pad named name.
void addGhostPad(GstElement *bin, GstElement *inner, const char *innerPad, const char *name);

// A queue that drops its oldest data instead of blocking upstream; 0 means no limit of
// that kind.
GstElement *makeLeakyQueue(const char *name, guint maxBuffers, GstClockTime maxTime);

// A floating bin: source → capsfilter(caps) → "src" ghost pad. Takes ownership of source.
GstElement *makeFilteredSource(GstElement *source, const char *caps);

} // namespace kv::room::lk::media
