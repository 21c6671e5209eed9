#pragma once
#include <QByteArray>
#include <QString>

namespace kv::tools {

// A LiveKit access token (JWT, HS256) that lets `identity` join `room` with the
// given display name, publish, subscribe and send data. Valid from now for
// validitySeconds.
QByteArray mintLivekitToken(QString apiKey, QByteArray apiSecret, QString identity, QString name, QString room,
                            int validitySeconds);

} // namespace kv::tools
