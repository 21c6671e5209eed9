#pragma once
#include "platform/launcher.h"

namespace kv {

// QDesktopServices: the browser for http(s), the mail program for mailto:, the file's handler.
class DesktopLauncher : public Launcher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};

} // namespace kv
