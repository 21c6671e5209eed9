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

namespace {

// The common case, a flat object of plain texts such as {"t":"chat","n":"Anna","m":"hoi"}, read
// in place: a busy chat brings dozens a second, each no reason to build a JSON document. Gives
// nullopt whenever it cannot be sure, and the parser decides: escapes, numbers, true,
// null, nesting, a member named twice, control bytes, hand and file messages, unknown kinds.
class FlatTexts {
public:
    explicit FlatTexts(QByteArrayView json)
        : m_json(json)
    {
        m_ok = read();
    }
    bool ok() const { return m_ok; }
    // Whether the member is there, and its text.
    bool has(QByteArrayView key) const { return find(key) >= 0; }
    QString text(QByteArrayView key) const
    {
        const int i = find(key);
        return i < 0 ? QString() : QString::fromUtf8(m_members[i].value);
    }
    QByteArrayView raw(QByteArrayView key) const
    {
        const int i = find(key);
        return i < 0 ? QByteArrayView() : m_members[i].value;
    }

private:
    struct Member {
        QByteArrayView key;
        QByteArrayView value;
    };
    // More members than any message of ours has: the parser takes the rest.
    static constexpr int kMaxMembers = 8;

    int find(QByteArrayView key) const
    {
        for (int i = 0; i < m_count; ++i) {
            if (m_members[i].key == key)
                return i;
        }
        return -1;
    }
    void skipSpace()
    {
        while (m_at < m_json.size()) {
            const char c = m_json[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_at;
        }
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at >= m_json.size() || m_json[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    // A text without escapes or control bytes (the UTF-8 was checked as a whole before).
    bool readText(QByteArrayView *out)
    {
        if (!take('"'))
            return false;
        const qsizetype start = m_at;
        while (m_at < m_json.size()) {
            const auto c = static_cast<unsigned char>(m_json[m_at]);
            if (c == '"') {
                *out = m_json.sliced(start, m_at - start);
                ++m_at;
                return true;
            }
            if (c == '\\' || c < 0x20)
                return false;
            ++m_at;
        }
        return false;
    }
    bool read()
    {
        if (!take('{'))
            return false;
        do {
            Member m;
            if (m_count == kMaxMembers || !readText(&m.key) || !take(':') || !readText(&m.value) || has(m.key))
                return false;
            m_members[m_count++] = m;
        } while (take(','));
        if (!take('}'))
            return false;
        skipSpace();
        return m_at == m_json.size();
    }

    QByteArrayView m_json;
    qsizetype m_at = 0;
    Member m_members[kMaxMembers];
    int m_count = 0;
    bool m_ok = false;
};

// The JSON object as the parser reads it, from UTF-8 already checked.
std::optional<Message> decodeParsed(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;

    Message msg;
    const QJsonObject o = doc.object();
    const QJsonValue t = o.value(QLatin1String("t"));
    const QString kind = t.isString() ? t.toString() : QString();
    bool wrongType = false;

    if (kind == QLatin1String("hand")) {
        msg.kind = Kind::Hand;
        msg.up = o.value(QLatin1String("up")) == QJsonValue(true);
    } else if (kind == QLatin1String("react")) {
        msg.kind = Kind::React;
        msg.text = textForm(o.value(QLatin1String("e")), &wrongType).value_or(defaultReaction());
    } else if (kind == QLatin1String("lowerhand") || kind == QLatin1String("modmute")) {
        msg.kind = kind == QLatin1String("lowerhand") ? Kind::LowerHand : Kind::ModMute;
        msg.target = textForm(o.value(QLatin1String("target")), &wrongType);
    } else if (kind == QLatin1String("chat") || kind == QLatin1String("remote") || kind == QLatin1String("file")) {
        msg.kind = kind == QLatin1String("chat") ? Kind::Chat : kind == QLatin1String("remote") ? Kind::Remote : Kind::File;
        msg.name = textForm(o.value(QLatin1String("n")), &wrongType);
        if (msg.kind != Kind::File)
            msg.text = textForm(o.value(QLatin1String("m")), &wrongType).value_or(QString());
        else
            msg.object = o;
    }
    if (wrongType)
        return std::nullopt;
    return msg;
}

std::optional<Message> decodeFlat(QByteArrayView payload)
{
    const FlatTexts o(payload);
    if (!o.ok())
        return std::nullopt;
    const QByteArrayView t = o.raw("t");
    Message msg;
    if (t == "chat" || t == "remote") {
        msg.kind = t == "chat" ? Kind::Chat : Kind::Remote;
        if (o.has("n"))
            msg.name = o.text("n");
        msg.text = o.text("m");
    } else if (t == "react") {
        msg.kind = Kind::React;
        msg.text = o.has("e") ? o.text("e") : defaultReaction();
    } else if (t == "lowerhand" || t == "modmute") {
        msg.kind = t == "lowerhand" ? Kind::LowerHand : Kind::ModMute;
        if (o.has("target"))
            msg.target = o.text("target");
    } else {
        return std::nullopt;
    }
    return msg;
}

} // namespace

std::optional<Message> decode(const QByteArray &payload)
{
    if (!isStrictUtf8(payload))
        return std::nullopt;
    if (std::optional<Message> msg = decodeFlat(payload))
        return msg;
    return decodeParsed(payload);
}

std::optional<Message> decodeWithParser(const QByteArray &payload)
{
    if (!isStrictUtf8(payload))
        return std::nullopt;
    return decodeParsed(payload);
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
