// The window list against a real X server (Xvfb) on which the test plays the window manager.
#include "platform/x11_capture_sources.h"
#include "xvfb_process.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace kv;

namespace {

// Acts as a plain X client that makes windows and writes the root window's client list, then
// compares what X11CaptureSources reports with that. One connection, m_wm, is opened in
// initTestCase on the test's own Xvfb server and shared by the tests, so the windows and the
// client list one test leaves there are still there for the next. X11CaptureSources gets only a
// display name, so a request still in this connection's buffer is invisible to it; the setup
// therefore ends in an XSync before list() is awaited.
Window makeWindow(Display *d)
{
    return XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
}

void setNetWmName(Display *d, Window w, const QByteArray &utf8)
{
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()));
}

void setClientList(Display *d, const QList<Window> &windows)
{
    // Xlib takes items of format 32 as C longs, which are 64 bits wide on 64-bit Linux, so an
    // array of 32-bit ids would be misread.
    std::vector<unsigned long> ids(windows.begin(), windows.end());
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(ids.data()), int(ids.size()));
    // Waits until the server has handled this and all earlier requests of the connection, so
    // window creation, titles and destruction are done too.
    XSync(d, False);
}

} // namespace

class TestX11CaptureSources : public QObject {
    Q_OBJECT
    test::XvfbProcess m_xvfb;
    // Stays null when initTestCase fails before the connection opens, hence the check in
    // cleanupTestCase.
    Display *m_wm = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_xvfb.start(), "Xvfb did not start");
        m_wm = XOpenDisplay(m_xvfb.displayName().constData());
        QVERIFY(m_wm);
    }
    void cleanupTestCase()
    {
        if (m_wm)
            XCloseDisplay(m_wm);
    }

    // Screens first (Qt's order), then the managed windows in the window manager's order,
    // titled by _NET_WM_NAME, else WM_NAME, else empty; windows already gone are skipped.
    void listsScreensThenWindows()
    {
        const Window editor = makeWindow(m_wm);
        setNetWmName(m_wm, editor, QString::fromUtf8("Notities — tekstverwerker").toUtf8());
        const Window legacy = makeWindow(m_wm);
        // Sets WM_NAME only, so this window exercises the fallback title.
        XStoreName(m_wm, legacy, "xterm");
        const Window untitled = makeWindow(m_wm);
        const Window gone = makeWindow(m_wm);
        XDestroyWindow(m_wm, gone);
        // The order differs from that of creation, so a list sorted by age would fail. The
        // destroyed id sits second and must leave no gap: editor follows legacy directly.
        setClientList(m_wm, {legacy, gone, editor, untitled});

        X11CaptureSources sources(m_xvfb.displayName());
        const QList<CaptureSource> list = QCoro::waitFor(sources.list());

        const int screens = int(QGuiApplication::screens().size());
        QVERIFY(screens >= 1);
        QCOMPARE(list.size(), screens + 3);
        for (int i = 0; i < screens; ++i) {
            QCOMPARE(list[i].kind, CaptureSource::Kind::Screen);
            QCOMPARE(list[i].id, QStringLiteral("screen:%1").arg(i));
        }
        const auto windowAt = [&](int i) { return list[screens + i]; };
        QCOMPARE(windowAt(0).kind, CaptureSource::Kind::Window);
        QCOMPARE(windowAt(0).id, QStringLiteral("window:%1").arg(legacy));
        QCOMPARE(windowAt(0).name, QStringLiteral("xterm"));
        QCOMPARE(windowAt(1).id, QStringLiteral("window:%1").arg(editor));
        QCOMPARE(windowAt(1).name, QString::fromUtf8("Notities — tekstverwerker"));
        QCOMPARE(windowAt(2).id, QStringLiteral("window:%1").arg(untitled));
        QCOMPARE(windowAt(2).name, QString());

        // The list is read afresh every time.
        setClientList(m_wm, {untitled});
        QCOMPARE(QCoro::waitFor(sources.list()).size(), screens + 1);
    }

    void noWindowManagerListsScreensOnly()
    {
        // The list test leaves a client list with one living window behind; without this removal
        // that window would still be listed.
        XDeleteProperty(m_wm, DefaultRootWindow(m_wm), XInternAtom(m_wm, "_NET_CLIENT_LIST", False));
        XSync(m_wm, False);
        X11CaptureSources sources(m_xvfb.displayName());
        const auto list = QCoro::waitFor(sources.list());
        QCOMPARE(list.size(), QGuiApplication::screens().size());
    }

    void noDisplayListsScreensOnly()
    {
        X11CaptureSources sources("127.0.0.1:7.0"); // nothing listens there
        const auto list = QCoro::waitFor(sources.list());
        QCOMPARE(list.size(), QGuiApplication::screens().size());
        QCOMPARE(list.first().kind, CaptureSource::Kind::Screen);
    }
};

// QGuiApplication::screens() needs a GUI application object, so the guiless main will not do.
QTEST_MAIN(TestX11CaptureSources)
#include "tst_x11_capture_sources.moc"
