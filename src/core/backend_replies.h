#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

namespace kv {

// Judging the Meeting backend's replies, apart from the network so every rule is testable
// (and fuzzable) on its own.

// A successful create reply ("ok" already true) completed with the meeting key and the links
// this client makes itself ("e2ee_key", "join_url", "host_url"); absent when it names no code
// or its "host_token" is present but not a text.
std::optional<QJsonObject> completedCreateReply(QJsonObject reply, const QString &key, const QString &publicSite);

// A newer release announced by the version manifest.
struct UpdateInfo {
    QString versionName;
    QString exeUrl;
    QString notes;
};

// The release a manifest announces when its "version" (whole part; missing or null = 0) is
// greater than buildNumber; absent otherwise, and when "version" is not a number.
std::optional<UpdateInfo> updateFromManifest(const QJsonObject &manifest, int buildNumber);

} // namespace kv
