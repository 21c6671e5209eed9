#pragma once
#include <QJsonObject>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace kv {

// The seven texts the call screen is opened with.
struct CallParams {
    QString roomName;
    QString title;
    QString token;
    QString serverUrl;
    QString e2eeKey;
    QString joinUrl;
    QString inviteCode;
};

// True when an info reply says the meeting can only be joined with its key ("e2ee" 1 or true).
bool needsMeetingKey(const std::optional<QJsonObject> &info);

// True only for the JSON value true.
bool replyOk(const QJsonObject &reply);

// The call screen's texts for a granted token reply.
CallParams callParamsFor(const QJsonObject &tokenReply, const QString &code, const QString &key,
                         const QString &publicSite);

// The Dutch message for a refused token reply; a "not_open" start is shown in the given zone.
QString refusalMessage(const QJsonObject &tokenReply, const QTimeZone &zone);

} // namespace kv
