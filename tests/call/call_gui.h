#pragma once
// The real call screen QML on a scripted room, and the helpers the call GUI tests drive it
// with.
#include "call_fixture.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kv::test {

// Items by objectName through the visual tree (delegates and window content have no QObject
// parent that findChild would follow).
inline void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (!item)
        return;
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

inline QQuickItem *asItem(QObject *root)
{
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        return window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    return qobject_cast<QQuickItem *>(root);
}

inline QQuickItem *find(QObject *root, const char *name)
{
    QList<QQuickItem *> out;
    collect(asItem(root), QString::fromLatin1(name), out);
    return out.value(0);
}

inline QList<QQuickItem *> visibleNamed(QObject *root, const QString &name)
{
    QList<QQuickItem *> all, out;
    collect(asItem(root), name, all);
    for (QQuickItem *item : all) {
        if (item->isVisible())
            out.append(item);
    }
    return out;
}

inline void click(QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

struct GuiCall {
    CallFixture f;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    QQuickItem *page = nullptr;

    explicit GuiCall(const QString &joinUrl = QStringLiteral("https://meet.example/meet?code=ABCD-1234#k=x"),
                     bool holdConnect = false, const QVariantMap &otherProps = {})
    {
        f.rooms.prepare = [holdConnect](FakeRoomClient &r) {
            r.holdConnect = holdConnect;
            r.localName = QStringLiteral("Karin");
        };
        engine.addImportPath(QStringLiteral("qrc:/")); // where the static module keeps its qmldir
        engine.load(QUrl::fromLocalFile(QStringLiteral(KV_CALL_TEST_DIR "/call_window.qml")));
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window)
            return;
        QVariantMap props{{"roomName", "meet-ABCD-1234"}, {"title", "Teamoverleg"}, {"token", "handed"},
                          {"serverUrl", "wss://lk.example"}, {"e2eeKey", kMeetingKey}, {"joinUrl", joinUrl},
                          {"inviteCode", ""}};
        props.insert(otherProps);
        QVariant pageVar;
        QMetaObject::invokeMethod(window, "openCall", Q_RETURN_ARG(QVariant, pageVar), Q_ARG(QVariant, props));
        page = qvariant_cast<QQuickItem *>(pageVar);
        // Input reaches the page once the window is up and the push transition is over.
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("call window not exposed");
        QQuickItem *stack = find(window, "stack");
        if (!QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); }))
            qWarning("push transition did not end");
    }
    LivekitCallState *state() const { return page ? page->property("callState").value<LivekitCallState *>() : nullptr; }
};

// Once the scripted room has switched the camera on, the start is done.
inline bool connected(GuiCall &call)
{
    return call.page && QTest::qWaitFor([&] { return call.f.room() && call.f.room()->camCalls.size() == 1; });
}

// With KV_SCREENSHOT_DIR set, saves the window as <name>.png there once what slides in has
// settled.
inline void screenshot(QQuickWindow *window, const QString &name, int settleMs = 300)
{
    const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(settleMs);
    window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace kv::test
