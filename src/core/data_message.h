#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace kv {

// The in-call data messages: small JSON objects whose member "t" names the kind. They travel
// over the room's data channel and are shared with the other clients of a meeting, so the
// member names and their order are fixed.
namespace datamsg {

// Members in the order they are written; the first is always "t".
using Members = std::vector<std::pair<QString, QJsonValue>>;

// Compact JSON in UTF-8 with the members in the given order (QJsonObject would sort them).
QByteArray encode(const Members &members);

QByteArray encodeChat(const QString &name, const QString &text);
QByteArray encodeRemote(const QString &name, const QString &idAndCode);
QByteArray encodeHand(bool up);
QByteArray encodeReact(const QString &emoji);
// "k" only when the meeting has no meeting key; "id" is passed on as the backend gave it.
QByteArray encodeFile(const QString &name, const QString &fileName, qint64 size, const QJsonValue &id,
                      const QString &iv, const std::optional<QString> &key);

// The reaction picker's emoji, in order.
QStringList reactionEmoji();
// Shown when a "react" message names no emoji.
QString defaultReaction();

enum class Kind { Hand, React, LowerHand, ModMute, Chat, File, Remote, Other };

// One received message, reduced to what a receiver acts on.
struct Message {
    Kind kind = Kind::Other;
    bool up = false;              // Hand: only the JSON value true raises the hand
    QString text;                 // React: emoji; Chat/Remote: "m" ("" when absent)
    std::optional<QString> target; // LowerHand/ModMute: "target"
    std::optional<QString> name;  // Chat/File/Remote: "n" when present and not null
    QJsonObject object;           // File: the whole decoded object, kept for saving
};

// Strict UTF-8, then JSON, then an object. nullopt for anything malformed: bad bytes, not
// JSON, not an object, or a member of the wrong type (an array or object where a text belongs).
std::optional<Message> decode(const QByteArray &payload);
// The same through Qt's JSON parser every time: decode() reads the common messages without it
// and must agree with this on every input.
std::optional<Message> decodeWithParser(const QByteArray &payload);

// The text form of a scalar JSON value: a text as is, numbers and booleans as written in
// JSON. nullopt for null or absent; an array or object sets *wrongType and gives nullopt.
std::optional<QString> textForm(const QJsonValue &value, bool *wrongType);

// Author name of a received chat, file or remote-help entry: "n" when given, else the
// sender's name, else its identity, else "?".
QString authorName(const std::optional<QString> &n, const QString &senderName, const QString &senderIdentity);

// What the chat shows after a received entry's author name so nobody can pass for someone
// else: the sender's name in the room (its identity when it has none) when the shown name
// differs from it, or the identity when the shown name is the local user's own; "" otherwise.
QString authorNote(const QString &shownName, const QString &senderName, const QString &senderIdentity,
                   const QString &ownName);

} // namespace datamsg
} // namespace kv
