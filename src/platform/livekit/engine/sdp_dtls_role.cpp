/*
 * Turns each a=setup:actpass line of an SDP text into a=setup:active; replacing just the word
 * keeps any trailing carriage return.
 */
#include "platform/livekit/engine/sdp_dtls_role.h"

#include <QStringList>

namespace kv::room::lk {

QString offerAsDtlsClient(const QString &offer)
{
    QStringList lines = offer.split('\n');
    for (QString &line : lines) {
        if (line.trimmed() == QLatin1String("a=setup:actpass"))
            line.replace(QLatin1String("actpass"), QLatin1String("active"));
    }
    return lines.join('\n');
}

} // namespace kv::room::lk
