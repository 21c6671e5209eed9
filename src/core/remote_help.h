#pragma once
#include <QString>
#include <QUrl>

namespace kv {

// Downloads of the remote-help tool on the Public meeting site.
inline QUrl remoteHelpWindowsUrl(const QString &publicSite)
{
    return QUrl(publicSite + QStringLiteral("/hulp/Orvalo-Hulp.zip"));
}
inline QUrl remoteHelpMacUrl(const QString &publicSite)
{
    return QUrl(publicSite + QStringLiteral("/hulp/Orvalo-Hulp-Mac.zip"));
}

} // namespace kv
