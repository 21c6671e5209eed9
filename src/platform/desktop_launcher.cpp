/*
 * Hands the URL to Qt's desktop services and completes without suspending.
 */
#include "platform/desktop_launcher.h"

#include <QDesktopServices>

namespace kv {

QCoro::Task<bool> DesktopLauncher::openUrl(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

} // namespace kv
