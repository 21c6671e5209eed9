#pragma once
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

namespace kv::test {

// Loads the real application QML (Main.qml) in a fresh engine.
struct QmlApp {
    QmlApp();
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    // The first object with this objectName under the window, or null.
    QObject *find(const QString &objectName) const;
    // Saves a picture of the window as <name>.png in $KV_SCREENSHOT_DIR, when that is set
    // (run under Xvfb with QT_QPA_PLATFORM=xcb to see the shadows, which offscreen cannot draw).
    void screenshot(const QString &name) const;
    // The StackView's current page.
    QQuickItem *currentPage() const;
};

// Types text into the window's focused item, one key event per character.
void typeText(QWindow *window, const QString &text);

} // namespace kv::test
