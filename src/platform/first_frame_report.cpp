#include "platform/first_frame_report.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <atomic>
#include <cstdio>
#include <memory>

namespace kv {

void onFirstFrameShowing(QQuickWindow *window, const QStringList &objectNames, std::function<void()> shown)
{
    if (!window || objectNames.isEmpty() || !shown)
        return;
    // afterAnimating comes on the GUI thread just before a frame is synchronised, so an item
    // seen there is in that frame; frameSwapped may come from the render thread.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const QPointer<QQuickWindow> guard(window);
    QObject::connect(window, &QQuickWindow::afterAnimating, window, [guard, objectNames, armed] {
        if (*armed || !guard)
            return;
        for (const QString &name : objectNames) {
            if (guard->objectName() == name || guard->findChild<QObject *>(name)) {
                *armed = true;
                return;
            }
        }
    });
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [armed, done, shown = std::move(shown)] {
            if (*armed && !done->exchange(true))
                shown();
        },
        Qt::DirectConnection);
    window->update();
}

void quitAfterFirstFrameShowing(QQuickWindow *window, const QString &objectName)
{
    onFirstFrameShowing(window, {objectName}, [objectName] {
        std::printf("first frame %s\n", qPrintable(objectName));
        std::fflush(stdout);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

} // namespace kv
