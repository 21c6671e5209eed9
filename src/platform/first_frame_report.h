#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QQuickWindow;

namespace kv {

// Calls `shown` once, for the first frame of `window` swapped after an item named one of
// `objectNames` was in it (the window itself counts). May be called on the render thread.
void onFirstFrameShowing(QQuickWindow *window, const QStringList &objectNames, std::function<void()> shown);

// For start-up measurements only, and off unless asked for: on that frame, prints
// "first frame <name>" on stdout and quits the application.
void quitAfterFirstFrameShowing(QQuickWindow *window, const QString &objectName);

// The environment variable naming the item to wait for (unset: nothing happens).
inline constexpr char kFirstFrameEnv[] = "KV_QUIT_AFTER_FIRST_FRAME_OF";

} // namespace kv
