#pragma once
#include "memory_settings_store.h"
#include "platform/app_services.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>

namespace kv::test {

class RecordingLauncher : public Launcher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened.append(url);
        co_return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

class RecordingClipboard : public Clipboard {
public:
    void setText(const QString &text) override { texts.append(text); }
    QStringList texts;
};

// AppServices made of test parts, installed for the life of the object.
struct TestServices {
    TestServices();
    ~TestServices();
    MemorySettingsStore settings;
    QNetworkAccessManager network;
    RecordingLauncher launcher;
    RecordingClipboard clipboard;
    AppServices services;
};

} // namespace kv::test
