#pragma once
#include "platform/share_overlay_channel.h"

#include <QPointer>
#include <QQuickWindow>

class QQmlEngine;
class QScreen;

namespace kv {

// Our own host's end of "/share_overlay", in the application's process: "show" puts up a
// small always-on-top bar at the top edge of a screen saying that the screen is shared,
// with a stop button that calls the application's handler with "onStop"; "hide" takes it
// down. On Windows the bar is kept out of screen captures; X11 has no such facility, so
// there it shows up in a capture of the screen it stands on.
class ShareOverlayHost : public ShareOverlayChannel {
    Q_OBJECT
public:
    explicit ShareOverlayHost(QObject *parent = nullptr);
    ~ShareOverlayHost() override;

    void invoke(const QString &method) override;
    void setHandler(Handler handler) override;

    // The bar while it exists (shown or hidden); for tests.
    QQuickWindow *window() const { return m_window; }

private slots:
    void stopRequested();

private:
    void show();

    QQmlEngine *m_engine = nullptr; // its own, made with the bar
    QPointer<QQuickWindow> m_window;
    Handler m_handler;
};

} // namespace kv
