/*
 * Builds the list of capture sources by taking the screens from Qt and the windows from a separate
 * Xlib connection. list() appends the result of windows(), which opens that connection on first
 * use, reads the window ids from the root window and asks for each title. Property reads go
 * through readProperty(), and an error handler that ignores X errors stays installed while
 * windows() talks to the server.
 */
#include "platform/x11_capture_sources.h"
#include "core/capture_source_id.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kv {

namespace {

// A window can vanish between listing and reading its title; Xlib's default handler would
// end the program for the BadWindow that follows.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// Xlib's error handler is process-wide, so it is swapped only for this object's scope and the
// previous one put back.
class ScopedErrorHandler {
public:
    explicit ScopedErrorHandler(Display *d) : m_display(d), m_old(XSetErrorHandler(ignoreXError)) {}
    ~ScopedErrorHandler()
    {
        // Errors arrive asynchronously; the sync brings in those of earlier requests while they
        // are still ignored. Without it a late one would reach the restored handler.
        XSync(m_display, False);
        XSetErrorHandler(m_old);
    }
private:
    Display *m_display;
    XErrorHandler m_old;
};

// One property as raw items; empty when absent, of another type, or the window is gone.
QByteArray readProperty(Display *d, Window w, Atom property, Atom type, int expectedFormat, unsigned long *count)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    *count = 0;
    // The length counts 32-bit units, so at most 65536 * 4 = 262144 bytes are read and a longer
    // value is cut off.
    const int rc = XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actualType, &actualFormat,
                                      &items, &after, &data);
    QByteArray out;
    if (rc == Success && data && actualType == type && actualFormat == expectedFormat) {
        // Xlib hands 32-bit items as longs.
        const int itemSize = expectedFormat == 32 ? int(sizeof(long)) : expectedFormat / 8;
        // With 8-byte longs, three window ids take 24 bytes here, though each is a 32-bit item in
        // the protocol.
        out = QByteArray(reinterpret_cast<const char *>(data), int(items) * itemSize);
        *count = items;
    }
    if (data)
        XFree(data);
    return out;
}

QString windowTitle(Display *d, Window w)
{
    unsigned long count = 0;
    const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const QByteArray name = readProperty(d, w, netWmName, utf8, 8, &count);
    if (!name.isEmpty())
        return QString::fromUtf8(name);
    // Older clients only set WM_NAME, usually in Latin-1.
    const QByteArray legacy = readProperty(d, w, XA_WM_NAME, XA_STRING, 8, &count);
    return QString::fromLatin1(legacy);
}

} // namespace

X11CaptureSources::X11CaptureSources(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

X11CaptureSources::~X11CaptureSources()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QCoro::Task<QList<CaptureSource>> X11CaptureSources::list()
{
    QList<CaptureSource> sources;
    const auto screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // A screen's id is its position in Qt's current list, so it holds only while that list
        // keeps its order.
        sources.append({CaptureSourceId{CaptureSourceId::Kind::Screen, quint64(i)}.toString(), screens[i]->name(),
                        CaptureSource::Kind::Screen});
    }
    sources.append(windows());
    co_return sources;
}

QList<CaptureSource> X11CaptureSources::windows()
{
    // One attempt per object: after a failure later calls list no windows, and an opened
    // connection is kept until the destructor.
    if (!m_triedOpen) {
        m_triedOpen = true;
        m_display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    }
    Display *d = m_display;
    if (!d)
        return {};

    ScopedErrorHandler quiet(d);
    unsigned long count = 0;
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const QByteArray raw = readProperty(d, DefaultRootWindow(d), clientList, XA_WINDOW, 32, &count);
    // Points into raw, which must stay alive and unchanged during the loop.
    const auto *ids = reinterpret_cast<const unsigned long *>(raw.constData());

    QList<CaptureSource> out;
    for (unsigned long i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Skips windows that are already gone (the call fails with BadWindow).
        if (!XGetWindowAttributes(d, ids[i], &attributes))
            continue;
        out.append({CaptureSourceId{CaptureSourceId::Kind::Window, quint64(ids[i])}.toString(), windowTitle(d, ids[i]),
                    CaptureSource::Kind::Window});
    }
    return out;
}

} // namespace kv
