#include "core/redact.h"

#include <QRegularExpression>

namespace kv {

QString redactedLink(const QString &link)
{
    // "k=" and "h=" after "#", "?" or "&": the key in the fragment, the host token after it.
    static const QRegularExpression secret(QStringLiteral("([#?&][kh]=)[^&#]*"));
    QString out = link;
    out.replace(secret, QStringLiteral("\\1***"));
    return out;
}

QString redactedSecret(const QString &secret)
{
    return QStringLiteral("<geheim, %1 tekens>").arg(secret.size());
}

} // namespace kv
