/*
 * Writes and reads the in-call JSON messages. The encoders for the separate kinds build a Members
 * list and pass it to encode, which keeps its order. decode goes from bytes to a Message, using
 * textForm for members that should be text; one wrong type there rejects the whole message.
 * authorName and authorNote settle how the author of a received entry is shown.
 */
#include "core/data_message.h"
#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <cmath>

namespace kv::datamsg {

namespace {

// One JSON value in compact form, written by Qt's own writer so escaping and number
// formatting match everywhere.
QByteArray compactValue(const QJsonValue &value)
{
    // A QJsonDocument is built from an array or object, hence the one-element array: the text a is
    // written as ["a"], and cutting one byte at each end leaves "a".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2); // strip "[" and "]"
}

bool isStrictUtf8(const QByteArray &bytes)
{
    // Checked without decoding: the JSON parser decodes again anyway.
    return QByteArrayView(bytes).isValidUtf8();
}

} // namespace

QByteArray encode(const Members &members)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        out += compactValue(key);
        out += ':';
        out += compactValue(value);
    }
    out += '}';
    return out;
}

QByteArray encodeChat(const QString &name, const QString &text)
{
    return encode({{"t", "chat"}, {"n", name}, {"m", text}});
}

QByteArray encodeRemote(const QString &name, const QString &idAndCode)
{
    return encode({{"t", "remote"}, {"n", name}, {"m", idAndCode}});
}

QByteArray encodeHand(bool up)
{
    return encode({{"t", "hand"}, {"up", up}});
}

QByteArray encodeReact(const QString &emoji)
{
    return encode({{"t", "react"}, {"e", emoji}});
}

QByteArray encodeFile(const QString &name, const QString &fileName, qint64 size, const QJsonValue &id,
                      const QString &iv, const std::optional<QString> &key)
{
    // Without a key, "k" is left out altogether rather than written as null.
    Members m{{"t", "file"}, {"n", name}, {"fn", fileName}, {"sz", size}, {"id", id}, {"iv", iv}};
    if (key)
        m.emplace_back("k", *key);
    return encode(m);
}

QStringList reactionEmoji()
{
    return {QStringLiteral("👍"), QStringLiteral("❤️"), QStringLiteral("😂"), QStringLiteral("🎉"),
            QStringLiteral("👏"), QStringLiteral("😮"), QStringLiteral("🙏"), QStringLiteral("🔥")};
}

QString defaultReaction()
{
    return QStringLiteral("👍");
}

// Sets *wrongType but never clears it, so one flag can serve several calls; the caller must start
// it at false.
std::optional<QString> textForm(const QJsonValue &value, bool *wrongType)
{
    if (value.isArray() || value.isObject()) {
        *wrongType = true;
        return std::nullopt;
    }
    return jsonScalarText(value);
}

std::optional<Message> decode(const QByteArray &payload)
{
    if (!isStrictUtf8(payload))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;

    Message msg;
    msg.object = doc.object();
    const QJsonObject &o = msg.object;
    const QJsonValue t = o.value(QLatin1String("t"));
    // A missing or non-text "t" gives an empty kind, which matches no branch below: the message
    // stays Kind::Other and is still returned.
    const QString kind = t.isString() ? t.toString() : QString();
    bool wrongType = false;

    if (kind == QLatin1String("hand")) {
        msg.kind = Kind::Hand;
        msg.up = o.value(QLatin1String("up")) == QJsonValue(true);
    } else if (kind == QLatin1String("react")) {
        msg.kind = Kind::React;
        // An array or object also falls back to the default emoji here, but wrongType then drops
        // the message below.
        msg.text = textForm(o.value(QLatin1String("e")), &wrongType).value_or(defaultReaction());
    } else if (kind == QLatin1String("lowerhand") || kind == QLatin1String("modmute")) {
        msg.kind = kind == QLatin1String("lowerhand") ? Kind::LowerHand : Kind::ModMute;
        msg.target = textForm(o.value(QLatin1String("target")), &wrongType);
    } else if (kind == QLatin1String("chat") || kind == QLatin1String("remote") || kind == QLatin1String("file")) {
        msg.kind = kind == QLatin1String("chat") ? Kind::Chat : kind == QLatin1String("remote") ? Kind::Remote : Kind::File;
        msg.name = textForm(o.value(QLatin1String("n")), &wrongType);
        // For a file only "n" is taken out; its other members stay in msg.object.
        if (msg.kind != Kind::File)
            msg.text = textForm(o.value(QLatin1String("m")), &wrongType).value_or(QString());
    }
    if (wrongType)
        return std::nullopt;
    return msg;
}

QString authorName(const std::optional<QString> &n, const QString &senderName, const QString &senderIdentity)
{
    // An empty "n" still counts as given and is returned as it is; only an absent one falls
    // through to the sender.
    if (n)
        return *n;
    if (!senderName.isEmpty())
        return senderName;
    if (!senderIdentity.isEmpty())
        return senderIdentity;
    return QStringLiteral("?");
}

// Shown name A from sender B gives B. A from sender A gives an empty note, or the sender's
// identity when ownName is A too.
QString authorNote(const QString &shownName, const QString &senderName, const QString &senderIdentity,
                   const QString &ownName)
{
    const QString inRoom = senderName.isEmpty() ? senderIdentity : senderName;
    if (shownName != inRoom)
        return inRoom.isEmpty() ? QStringLiteral("?") : inRoom;
    if (shownName == ownName)
        return senderIdentity.isEmpty() ? QStringLiteral("?") : senderIdentity;
    return {};
}

} // namespace kv::datamsg
