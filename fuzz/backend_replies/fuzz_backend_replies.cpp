// A reply body as the backend (or anyone on the way) may send it. The first byte picks the
// Content-Type, the rest is the body; every parser of the replies runs on it. Besides not
// crashing: a completed create reply always carries its own links with the key.
#include "core/backend_replies.h"
#include "core/body_text.h"
#include "core/join_reply.h"

#include <QTimeZone>
#include <cstdint>
#include <cstdlib>

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QByteArray types[] = {"application/json", "application/json; charset=utf-16",
                                       "text/plain; charset=iso-8859-1", "text/html; charset=\"utf-8\"",
                                       "application/json;charset=nonsense", ""};
    const QByteArray &type = types[data[0] % (sizeof types / sizeof types[0])];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const std::optional<QJsonObject> reply = parseJsonObjectBody(body, type);
    if (!reply)
        return 0;
    // token
    if (replyOk(*reply))
        (void)callParamsFor(*reply, QStringLiteral("AB-12"), QStringLiteral("k"), QStringLiteral("https://m.example"));
    else
        (void)refusalMessage(*reply, QTimeZone::utc());
    // info
    (void)needsMeetingKey(reply);
    // create
    const QString key = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");
    if (const auto created = completedCreateReply(*reply, key, QStringLiteral("https://m.example"))) {
        if (created->value(QLatin1String("e2ee_key")).toString() != key
            || !created->value(QLatin1String("join_url")).toString().endsWith(QStringLiteral("#k=") + key))
            std::abort();
    }
    // manifest
    (void)updateFromManifest(*reply, 7);
    return 0;
}
