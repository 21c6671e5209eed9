#pragma once
#include "memory_settings_store.h"
#include "platform/app_services.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "platform/screen_awake.h"
#include "platform/share_overlay_channel.h"

#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>

namespace kv::test {

class RecordingLauncher : public Launcher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened.append(url);
        if (delayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
    // When set, the answer comes this long (ms) later.
    int delayMs = 0;
};

class RecordingClipboard : public Clipboard {
public:
    void setText(const QString &text) override { texts.append(text); }
    QStringList texts;
};

class RecordingScreenAwake : public ScreenAwake {
public:
    void setEnabled(bool on) override
    {
        calls.append(on);
        if (journal)
            journal->append(on ? QStringLiteral("awake on") : QStringLiteral("awake off"));
    }
    QList<bool> calls;
    QStringList *journal = nullptr;
};

// The share-overlay channel with the host side played by the test: records "show"/"hide"
// and lets the test call the installed handler as the host would ("onStop").
class RecordingShareOverlay : public ShareOverlayChannel {
public:
    void invoke(const QString &method) override
    {
        invoked.append(method);
        if (journal)
            journal->append(QStringLiteral("overlay ") + method);
    }
    void setHandler(Handler h) override { handler = std::move(h); }
    void callFromHost(const QString &method)
    {
        if (handler)
            handler(method);
    }
    QStringList invoked;
    Handler handler;
    QStringList *journal = nullptr;
};

// AppServices made of test parts, installed for the life of the object.
struct TestServices {
    TestServices();
    ~TestServices();
    MemorySettingsStore settings;
    QNetworkAccessManager network;
    RecordingLauncher launcher;
    RecordingClipboard clipboard;
    RecordingScreenAwake screenAwake;
    RecordingShareOverlay shareOverlay;
    AppServices services;
};

} // namespace kv::test
