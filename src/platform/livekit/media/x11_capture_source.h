#pragma once
#include "core/capture_source_id.h"

#include <QByteArray>
#include <QRect>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// A floating bin capturing an X11 screen area or window with ximagesrc, at most maxFps, with
// one "src" pad of raw video. display as XOpenDisplay takes it (empty: $DISPLAY); for a
// screen, area is that screen's rectangle in X pixels (empty: the whole display); for a
// window it is not used.
GstElement *makeX11CaptureSource(const QByteArray &display, const CaptureSourceId &source, const QRect &area, int maxFps);

} // namespace kv::room::lk::media
