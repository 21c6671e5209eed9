#pragma once
#include <QList>
#include <QString>
#include <QStringList>

namespace kv::room::lk {

// One entry of the join response's ice_servers: its URLs share these credentials.
struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
};

struct GstIceUrls {
    QString stun;      // the first STUN server, "stun://host:port"; webrtcbin takes one
    QStringList turn;  // "turn(s)://user:pass@host:port[?transport=…]", each with its own server's credentials
};

// The servers as webrtcbin's stun-server property and add-turn-server signal take them.
// Unknown schemes and TURN URLs without credentials are left out.
GstIceUrls gstIceUrls(const QList<IceServer> &servers);

} // namespace kv::room::lk
