#include "core/meeting_links.h"

#include "core/secure_random.h"

#include <QByteArray>
#include <QRegularExpression>
#include <stdexcept>

namespace kv {

QString genKey()
{
    unsigned char bytes[32];
    if (!fillSecureRandom(bytes, sizeof bytes))
        throw std::runtime_error("no secure random source");
    const QByteArray raw(reinterpret_cast<const char *>(bytes), sizeof bytes);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString keyFromUrl(const QString &text)
{
    const int at = text.indexOf(QLatin1String("#k="));
    if (at < 0)
        return {};
    QString rest = text.mid(at + 3);
    // hostLink appends "&h=" after the key, so "#k=abc&h=xyz" must yield just "abc".
    const int amp = rest.indexOf(QLatin1Char('&'));
    if (amp >= 0)
        rest.truncate(amp);
    return rest.trimmed();
}

CodeAndKey readCodeOrLink(const QString &input, const QString &callerKey)
{
    CodeAndKey out{input, callerKey};
    // Other input is taken as a bare code. A link without a matching code parameter leaves the
    // whole input as the code.
    if (input.contains(QLatin1String("://")) || input.contains(QLatin1String("code="))) {
        if (out.key.isEmpty())
            out.key = keyFromUrl(input);
        static const QRegularExpression codeRe(QStringLiteral("code=([A-Za-z0-9\\-]+)"));
        const auto m = codeRe.match(input);
        if (m.hasMatch())
            out.code = m.captured(1);
    }
    // Only the code is upper-cased; base64url keys are case-sensitive.
    out.code = out.code.toUpper();
    return out;
}

QString joinLink(const QString &publicSite, const QString &code, const QString &key)
{
    QString link = publicSite + QStringLiteral("/meet?code=") + code;
    if (!key.isEmpty())
        link += QStringLiteral("#k=") + key;
    return link;
}

QString hostLink(const QString &joinLink, const QString &hostToken)
{
    return hostToken.isEmpty() ? QString() : joinLink + QStringLiteral("&h=") + hostToken;
}

QString meetCodeFromRoom(const QString &roomName)
{
    // "meet-ABCD" gives "ABCD"; a name without the prefix is returned unchanged.
    return roomName.startsWith(QLatin1String("meet-")) ? roomName.mid(5) : roomName;
}

} // namespace kv
