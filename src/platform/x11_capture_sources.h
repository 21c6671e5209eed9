#pragma once
#include "platform/capture_sources.h"

#include <QByteArray>

struct _XDisplay;

namespace kv {

// Screens and windows on an X11 desktop: the screens as Qt lists them, then the top-level
// windows the window manager announces in _NET_CLIENT_LIST (EWMH), with their titles.
// Without an X display (Wayland without XWayland, a headless run) only screens are listed.
class X11CaptureSources : public CaptureSources {
public:
    // displayName as XOpenDisplay takes it; empty means $DISPLAY.
    explicit X11CaptureSources(QByteArray displayName = {});
    ~X11CaptureSources() override;

    QCoro::Task<QList<CaptureSource>> list() override;

private:
    QList<CaptureSource> windows();

    QByteArray m_displayName;
    _XDisplay *m_display = nullptr;
    bool m_triedOpen = false;
};

} // namespace kv
