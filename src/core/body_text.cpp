#include "core/body_text.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace kv {

namespace {

struct MediaType {
    QByteArray type;    // lower case, e.g. "application/json"
    QByteArray charset; // as given, quotes removed; empty when none
};

MediaType parseContentType(const QByteArray &header)
{
    const QList<QByteArray> parts = header.split(';');
    MediaType m{parts.value(0).trimmed().toLower(), {}};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        m.charset = value;
        break;
    }
    return m;
}

// The decoders we accept by name. Qt's "System" (the locale's encoding) is no charset a
// server can mean, so it is not looked up.
std::optional<QStringConverter::Encoding> encodingNamed(const QByteArray &charset)
{
    const QByteArray name = charset.toLower();
    if (name.isEmpty() || name == "system" || name == "locale")
        return std::nullopt;
    if (name == "us-ascii" || name == "ascii" || name == "iso646-us")
        return QStringConverter::Latin1; // a subset; bytes above 0x7F are checked below
    return QStringConverter::encodingForName(name.constData());
}

} // namespace

std::optional<QString> decodeBodyText(const QByteArray &body, const QByteArray &contentType)
{
    const MediaType media = parseContentType(contentType);
    std::optional<QStringConverter::Encoding> encoding = encodingNamed(media.charset);
    if (encoding && encoding == QStringConverter::Latin1 && media.charset.toLower().contains("ascii")) {
        for (const char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                return std::nullopt;
    }
    if (!encoding)
        encoding = media.charset.isEmpty() && media.type == "application/json" ? QStringConverter::Utf8
                                                                              : QStringConverter::Latin1;
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QJsonObject> parseJsonObjectBody(const QByteArray &body, const QByteArray &contentType)
{
    const std::optional<QString> text = decodeBodyText(body, contentType);
    if (!text)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool isOkTrue(const QJsonObject &reply)
{
    const QJsonValue ok = reply.value(QLatin1String("ok"));
    return ok.isBool() && ok.toBool();
}

} // namespace kv
