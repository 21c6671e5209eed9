#pragma once
#include <QString>

class QQuickWindow;

namespace kv {

// For start-up measurements only, and off unless asked for: once an item named `objectName`
// exists in `window`, the first frame swapped after it was there prints "first frame <name>"
// on stdout and quits the application.
void quitAfterFirstFrameShowing(QQuickWindow *window, const QString &objectName);

// The environment variable naming the item to wait for (unset: nothing happens).
inline constexpr char kFirstFrameEnv[] = "KV_QUIT_AFTER_FIRST_FRAME_OF";

} // namespace kv
