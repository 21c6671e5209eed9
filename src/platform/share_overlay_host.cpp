#include "platform/share_overlay_host.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kv {

namespace {

// The screen the user works on: that of the focused window, else the primary one.
QScreen *workingScreen()
{
    if (auto *w = QGuiApplication::focusWindow())
        return w->screen();
    return QGuiApplication::primaryScreen();
}

void keepOutOfCaptures(QWindow *window)
{
#ifdef Q_OS_WIN
    // WDA_EXCLUDEFROMCAPTURE (Windows 10 2004 and later); older systems refuse it, which is fine.
    SetWindowDisplayAffinity(reinterpret_cast<HWND>(window->winId()), 0x00000011);
#else
    Q_UNUSED(window);
#endif
}

} // namespace

ShareOverlayHost::ShareOverlayHost(QObject *parent)
    : ShareOverlayChannel(parent)
{
}

ShareOverlayHost::~ShareOverlayHost()
{
    delete m_window;
}

void ShareOverlayHost::invoke(const QString &method)
{
    if (method == QLatin1String("show"))
        show();
    else if (method == QLatin1String("hide") && m_window)
        m_window->hide();
}

void ShareOverlayHost::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void ShareOverlayHost::show()
{
    if (!m_window) {
        if (!m_engine)
            m_engine = new QQmlEngine(this);
        QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/kv/platform/ShareOverlayBar.qml")));
        m_window = qobject_cast<QQuickWindow *>(component.create());
        if (!m_window)
            return; // the overlay is a courtesy; sharing works without it
        connect(m_window, SIGNAL(stopRequested()), this, SLOT(stopRequested()));
    }
    QScreen *screen = workingScreen();
    if (screen) {
        m_window->setScreen(screen);
        const QRect area = screen->availableGeometry();
        m_window->setPosition(area.x() + (area.width() - m_window->width()) / 2, area.y());
    }
    m_window->show();
    keepOutOfCaptures(m_window);
}

void ShareOverlayHost::stopRequested()
{
    // The host's call; the application answers every call with an empty result.
    if (m_handler)
        m_handler(QStringLiteral("onStop"));
}

} // namespace kv
