// The in-call data messages as other clients of a meeting see them: member order, compact
// JSON, and what a receiver makes of every kind of packet, good or bad.
#include "core/data_message.h"
#include "core/reaction_text.h"

#include <QJsonArray>
#include <QTest>

using namespace kv;
using datamsg::Kind;

// Lets Kind be a table column that addColumn and QFETCH can carry. The macro has to stand in the
// global namespace and before the first use.
Q_DECLARE_METATYPE(datamsg::Kind)

namespace {
QByteArray q(const char *text) // JSON written with single quotes, for readable tables
{
    return QByteArray(text).replace('\'', '"');
}

bool sameMessage(const std::optional<datamsg::Message> &a, const std::optional<datamsg::Message> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a
           || (a->kind == b->kind && a->up == b->up && a->text == b->text && a->target == b->target
               && a->name == b->name && a->object == b->object);
}
} // namespace

class TstDataMessage : public QObject {
    Q_OBJECT
private slots:
    // Whole byte strings are compared because member order is part of the format. QJsonObject
    // sorts its keys, so writing a chat through it would give m, n, t where t, n, m is expected.
    void encodesMembersInOrder_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        // Quotes and the line break must come out escaped; a raw line break inside a JSON text
        // would be invalid.
        QTest::newRow("chat") << datamsg::encodeChat("Anna", "Hallo \"jij\"\n") << q("{'t':'chat','n':'Anna','m':'Hallo \\'jij\\'\\n'}");
        QTest::newRow("remote") << datamsg::encodeRemote("Bo", "123 456 789 / x7") << q("{'t':'remote','n':'Bo','m':'123 456 789 / x7'}");
        QTest::newRow("hand up") << datamsg::encodeHand(true) << q("{'t':'hand','up':true}");
        QTest::newRow("hand down") << datamsg::encodeHand(false) << q("{'t':'hand','up':false}");
        QTest::newRow("react") << datamsg::encodeReact(QStringLiteral("❤️")) << QByteArray("{\"t\":\"react\",\"e\":\"\xE2\x9D\xA4\xEF\xB8\x8F\"}");
        // The id is passed as a JSON value and keeps its type: 17 stays a number here, "f-9" a
        // quoted text in the next row. The size must be written in full digits, without an
        // exponent.
        QTest::newRow("file with key")
            << datamsg::encodeFile("Anna", "plan.pdf", 26214400, QJsonValue(17), "AAECAwQFBgcICQoL", QString("k43"))
            << q("{'t':'file','n':'Anna','fn':'plan.pdf','sz':26214400,'id':17,'iv':'AAECAwQFBgcICQoL','k':'k43'}");
        // Without a key the k member is left out, not sent as null or empty. A size of 0 is still
        // written.
        QTest::newRow("file, text id, no key")
            << datamsg::encodeFile("ik", "a.txt", 0, QJsonValue("f-9"), "iv", std::nullopt)
            << q("{'t':'file','n':'ik','fn':'a.txt','sz':0,'id':'f-9','iv':'iv'}");
    }
    void encodesMembersInOrder()
    {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        QCOMPARE(encoded, expected);
    }

    void pickerEmojiInOrder()
    {
        const QStringList emoji = datamsg::reactionEmoji();
        // Size and joined text together fix the set and its order. The heart is checked again byte
        // by byte, since with and without its selector it can look the same in an editor.
        QCOMPARE(emoji.size(), 8);
        QCOMPARE(emoji.join(' '), QStringLiteral("👍 ❤️ 😂 🎉 👏 😮 🙏 🔥"));
        QCOMPARE(emoji.at(1), QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F")); // heart + U+FE0F
    }

    void decodes_data()
    {
        // Columns after valid only count for valid rows. For the others decodes() returns before
        // reading them, so their values are fillers.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target"); // "<none>" when absent
        QTest::addColumn<QString>("name");   // "<none>" when absent

        const QString none = QStringLiteral("<none>");
        QTest::newRow("hand up") << q("{'t':'hand','up':true}") << true << Kind::Hand << true << "" << none << none;
        // Only the JSON value true raises a hand. Any other value, or none, lowers it, and the
        // message stays valid.
        QTest::newRow("hand up as text is lowered") << q("{'t':'hand','up':'true'}") << true << Kind::Hand << false << "" << none << none;
        QTest::newRow("hand up as 1 is lowered") << q("{'t':'hand','up':1}") << true << Kind::Hand << false << "" << none << none;
        QTest::newRow("hand without up") << q("{'t':'hand'}") << true << Kind::Hand << false << "" << none << none;
        QTest::newRow("react") << q("{'t':'react','e':'🎉'}") << true << Kind::React << false << "🎉" << none << none;
        // A missing or null e falls back to the thumbs up. An emoji outside the picker is kept as
        // sent, so clients with another set still come through.
        QTest::newRow("react without e") << q("{'t':'react'}") << true << Kind::React << false << "👍" << none << none;
        QTest::newRow("react null e") << q("{'t':'react','e':null}") << true << Kind::React << false << "👍" << none << none;
        QTest::newRow("react outside the picker") << q("{'t':'react','e':'🦄'}") << true << Kind::React << false << "🦄" << none << none;
        // A number is turned into its text form; the same holds for the chat text 42 below.
        QTest::newRow("react number e") << q("{'t':'react','e':7}") << true << Kind::React << false << "7" << none << none;
        QTest::newRow("lowerhand") << q("{'t':'lowerhand','target':'me-id'}") << true << Kind::LowerHand << false << "" << "me-id" << none;
        // A missing target doesn't make the packet invalid. It is handed on as absent, so the
        // receiver has to handle that case.
        QTest::newRow("lowerhand no target") << q("{'t':'lowerhand'}") << true << Kind::LowerHand << false << "" << none << none;
        QTest::newRow("modmute") << q("{'t':'modmute','target':'x'}") << true << Kind::ModMute << false << "" << "x" << none;
        QTest::newRow("chat") << q("{'t':'chat','n':'Anna','m':'hoi'}") << true << Kind::Chat << false << "hoi" << none << "Anna";
        // A null n counts as absent, not as an empty name, and a missing m becomes an empty text.
        // The difference matters to authorName(), where an empty name still wins.
        QTest::newRow("chat null n, no m") << q("{'t':'chat','n':null}") << true << Kind::Chat << false << "" << none << none;
        QTest::newRow("chat number m") << q("{'t':'chat','m':42}") << true << Kind::Chat << false << "42" << none << none;
        QTest::newRow("remote") << q("{'t':'remote','n':'Bo','m':'ID 1 code 2'}") << true << Kind::Remote << false << "ID 1 code 2" << none << "Bo";
        // Only the sender's name is lifted out of a file message; the rest is read from the stored
        // object, see fileKeepsTheWholeObject().
        QTest::newRow("file") << q("{'t':'file','n':'Bo','fn':'a.pdf','sz':3,'id':1,'iv':'x'}") << true << Kind::File << false << "" << none << "Bo";
        // An object with an unknown, missing or non-text t is valid but of kind Other, so a
        // receiver can tell a message it doesn't know from a broken packet. Kinds are matched by
        // case: "Chat" is not "chat".
        QTest::newRow("unknown kind") << q("{'t':'poll','q':1}") << true << Kind::Other << false << "" << none << none;
        QTest::newRow("kind in other case") << q("{'t':'Chat','m':'x'}") << true << Kind::Other << false << "" << none << none;
        QTest::newRow("no kind") << q("{'m':'x'}") << true << Kind::Other << false << "" << none << none;
        QTest::newRow("kind not a text") << q("{'t':1}") << true << Kind::Other << false << "" << none << none;
        // The top level must be an object; a valid message wrapped in an array is refused too.
        QTest::newRow("array") << q("[{'t':'chat','m':'x'}]") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("bare text") << q("'chat'") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("number") << QByteArray("12") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("not JSON") << QByteArray("{t:chat}") << false << Kind::Other << false << "" << none << none;
        // One stray byte after a complete object rejects the whole packet; the hand is not raised.
        QTest::newRow("trailing garbage") << q("{'t':'hand','up':true}x") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("empty") << QByteArray() << false << Kind::Other << false << "" << none << none;
        // The bad bytes sit inside a text, where a lenient decoder would put replacement
        // characters and go on. Here C3 announces a second byte from 80 to BF, but 28 is a plain
        // "(".
        QTest::newRow("bad UTF-8 in text") << QByteArray("{\"t\":\"chat\",\"m\":\"\xC3\x28\"}") << false << Kind::Other << false << "" << none << none;
        // C0 AF spells "/" in two bytes where one is enough, which UTF-8 forbids.
        QTest::newRow("overlong UTF-8") << QByteArray("{\"t\":\"chat\",\"m\":\"\xC0\xAF\"}") << false << Kind::Other << false << "" << none << none;
        // ED A0 80 would be U+D800, half of a UTF-16 pair and no character by itself. In the next
        // row F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("UTF-8 surrogate") << QByteArray("{\"t\":\"chat\",\"m\":\"\xED\xA0\x80\"}") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("UTF-8 above U+10FFFF") << QByteArray("{\"t\":\"chat\",\"m\":\"\xF4\x90\x80\x80\"}") << false << Kind::Other << false << "" << none << none;
        // E2 opens a three-byte sequence, but the closing quote comes where the third byte should
        // be.
        QTest::newRow("truncated UTF-8") << QByteArray("{\"t\":\"chat\",\"m\":\"\xE2\x82\"}") << false << Kind::Other << false << "" << none << none;
        // Numbers are converted, but an object or array where a text belongs refuses the message,
        // even when the other members are fine, as with n in the next row.
        QTest::newRow("chat m an object") << q("{'t':'chat','m':{'x':1}}") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("chat n an array") << q("{'t':'chat','n':[1],'m':'x'}") << false << Kind::Other << false << "" << none << none;
        QTest::newRow("react e an array") << q("{'t':'react','e':['👍']}") << false << Kind::Other << false << "" << none << none;
    }
    void decodes()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, valid);
        const auto msg = datamsg::decode(payload);
        QCOMPARE(msg.has_value(), valid);
        // A refused packet has no message, so nothing below may dereference msg.
        if (!valid)
            return;
        QFETCH(Kind, kind);
        QFETCH(bool, up);
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, name);
        QCOMPARE(msg->kind, kind);
        QCOMPARE(msg->up, up);
        QCOMPARE(msg->text, text);
        // Absent becomes the marker and an empty text stays empty, so the table can tell the two
        // apart.
        QCOMPARE(msg->target.value_or(QStringLiteral("<none>")), target);
        QCOMPARE(msg->name.value_or(QStringLiteral("<none>")), name);
    }

    // decode() reads plain messages itself; whatever it gets, it must say what Qt's parser says.
    // The seeds are messages near the edges of what it reads itself; every one is also cut,
    // widened and bent a byte at a time.
    void agreesWithTheParser()
    {
        const QList<QByteArray> seeds = {
            q("{'t':'chat','n':'Anna','m':'hoi'}"),
            q(" {\t't' : 'chat' ,\r\n'n':'Anna','m':'hoi'} \n"),
            q("{'t':'chat','m':'a','m':'b'}"),
            q("{'t':'chat','t':'remote','m':'x'}"),
            q("{'t':'chat','n':'','m':''}"),
            q("{'t':'chat','x':'y','z':'w','m':'x'}"),
            q("{'t':'chat','a':'1','b':'2','c':'3','d':'4','e':'5','f':'6','m':'x'}"),
            q("{'t':'chat','a':'1','b':'2','c':'3','d':'4','e':'5','f':'6','g':'7','m':'x'}"),
            q("{'t':'chat','n':'Zo\\u00eb','m':'a\\nb'}"),
            q("{'t':'chat','n':null,'m':'x'}"),
            q("{'t':'chat','m':'x',}"),
            q("{'t':'remote','n':'Bo','m':'ID 1 code 2'}"),
            q("{'t':'react','e':'🎉'}"),
            q("{'t':'react'}"),
            q("{'t':'lowerhand','target':'me-id'}"),
            q("{'t':'modmute'}"),
            q("{'t':'hand','up':true}"),
            q("{'t':'file','n':'Bo','fn':'a.pdf','sz':3,'id':'x','iv':'x'}"),
            q("{'t':'poll','q':'x'}"),
            q("{'m':'x'}"),
            q("{}"),
            QByteArray("\xEF\xBB\xBF") + q("{'t':'chat','m':'x'}"),
            QByteArray("{\"t\":\"chat\",\"m\":\"tab\there\"}"),
            QByteArray("{\"t\":\"chat\",\"m\":\"\xC3\xA9\xF0\x9F\x91\x8B\"}"),
        };
        const QByteArray bytes = QByteArrayLiteral("\"\\,:{}[] \nxt0\x01\x7f\xC3");
        int checked = 0;
        QByteArray differs;
        auto check = [&](const QByteArray &payload) {
            ++checked;
            if (differs.isEmpty() && !sameMessage(datamsg::decode(payload), datamsg::decodeWithParser(payload)))
                differs = payload.toPercentEncoding(" {}:,'\"");
        };
        for (const QByteArray &seed : seeds) {
            check(seed);
            for (qsizetype at = 0; at <= seed.size(); ++at) {
                if (at < seed.size()) {
                    check(QByteArray(seed).remove(at, 1));
                    check(seed.left(at));
                }
                for (const char c : bytes) {
                    check(QByteArray(seed).insert(at, c));
                    if (at < seed.size())
                        check(QByteArray(seed).replace(at, 1, QByteArray(1, c)));
                }
            }
        }
        QVERIFY2(differs.isEmpty(), "decode() and the parser differ on " + differs);
        QVERIFY(checked > 10'000);
    }

    void fileKeepsTheWholeObject()
    {
        // Unknown members and an id of any JSON type have to stay. The count is t, n, fn, sz, id,
        // iv, k and extra: 8.
        const auto msg = datamsg::decode(q("{'t':'file','n':'Bo','fn':'a.pdf','sz':3,'id':{'x':1},'iv':'x','k':'y','extra':true}"));
        QVERIFY(msg);
        QCOMPARE(msg->object.value("id").toObject().value("x").toInt(), 1);
        QCOMPARE(msg->object.value("extra").toBool(), true);
        QCOMPARE(msg->object.size(), 8);
    }

    void roundTrip()
    {
        // Picks what escaping can get wrong: quotes, a backslash, a tab, and an emoji that takes
        // two UTF-16 units.
        const auto msg = datamsg::decode(datamsg::encodeChat(QStringLiteral("Zoë"), QStringLiteral("👋 \"quote\" \\ tab\t")));
        QVERIFY(msg);
        QCOMPARE(msg->kind, Kind::Chat);
        QCOMPARE(*msg->name, QStringLiteral("Zoë"));
        QCOMPARE(msg->text, QStringLiteral("👋 \"quote\" \\ tab\t"));
    }

    void authorName_data()
    {
        QTest::addColumn<QString>("n"); // "<none>" when absent
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("expected");
        // The order is n, sender name, identity, "?". A given n wins even when empty, whereas an
        // empty sender name or identity is passed over.
        QTest::newRow("n wins") << "Anna" << "Anna B" << "id-1" << "Anna";
        QTest::newRow("empty n still wins") << "" << "Anna B" << "id-1" << "";
        QTest::newRow("sender name") << "<none>" << "Anna B" << "id-1" << "Anna B";
        QTest::newRow("identity") << "<none>" << "" << "id-1" << "id-1";
        QTest::newRow("nothing") << "<none>" << "" << "" << "?";
    }
    void authorName()
    {
        QFETCH(QString, n);
        QFETCH(QString, senderName);
        QFETCH(QString, identity);
        QFETCH(QString, expected);
        const std::optional<QString> given = n == QLatin1String("<none>") ? std::nullopt : std::optional(n);
        QCOMPARE(datamsg::authorName(given, senderName, identity), expected);
    }

    // A guest may call itself anything; the chat then also shows who it is in the room.
    void authorNote_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("note");
        // The note is the sender's room name, or the identity if that name is empty or equals the
        // local user's. It stays empty when it would only repeat the shown name.
        QTest::newRow("own room name") << "Anna" << "Anna" << "id-1" << "";
        QTest::newRow("other name") << "Bob" << "Anna" << "id-1" << "Anna";
        QTest::newRow("room has no name") << "Bob" << "" << "id-1" << "id-1";
        QTest::newRow("identity as name") << "id-1" << "" << "id-1" << "";
        QTest::newRow("poses as the local user") << "Ik Zelf" << "Anna" << "id-1" << "Anna";
        // Shown name and room name agree, which would normally need no note. But both equal the
        // local user's name, so the identity is shown to tell the two apart.
        QTest::newRow("room name is the local user's") << "Ik Zelf" << "Ik Zelf" << "id-1" << "id-1";
        QTest::newRow("empty name") << "" << "Anna" << "id-1" << "Anna";
        QTest::newRow("nothing known") << "Bob" << "" << "" << "?";
    }
    void authorNote()
    {
        QFETCH(QString, shown);
        QFETCH(QString, senderName);
        QFETCH(QString, identity);
        QFETCH(QString, note);
        QCOMPARE(datamsg::authorNote(shown, senderName, identity, QStringLiteral("Ik Zelf")), note);
    }

    void showableReactions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        // Up to three emoji as the eye counts them, not code points: the family is four emoji and
        // three joiners but counts as one, and the keycap is a digit plus two marks.
        QTest::newRow("thumbs up") << QString::fromUtf8("👍") << true;
        QTest::newRow("heart with selector") << QString::fromUtf8("❤️") << true;
        QTest::newRow("skin tone") << QString::fromUtf8("👋🏽") << true;
        QTest::newRow("flag") << QString::fromUtf8("🇳🇱") << true;
        QTest::newRow("subdivision flag") << QString::fromUtf8("🏴󠁧󠁢󠁳󠁣󠁴󠁿") << true;
        QTest::newRow("zwj family") << QString::fromUtf8("👨‍👩‍👧‍👦") << true;
        QTest::newRow("keycap") << QString::fromUtf8("1️⃣") << true;
        QTest::newRow("not in the picker") << QString::fromUtf8("🦒") << true;
        QTest::newRow("three") << QString::fromUtf8("🎉🎉🎉") << true;
        QTest::newRow("double exclamation") << QString::fromUtf8("‼️") << true;
        QTest::newRow("four") << QString::fromUtf8("🎉🎉🎉🎉") << false;
        // 2500 times a 4-byte emoji makes 10,000 bytes: a long text is refused even when it
        // consists of emoji only.
        QTest::newRow("10 KB") << QString::fromUtf8("😂").repeated(2500) << false;
        QTest::newRow("word") << "lol" << false;
        QTest::newRow("emoji and word") << QString::fromUtf8("👍ok") << false;
        // The digit counts only as part of a keycap, just as the selector in the next row needs an
        // emoji before it.
        QTest::newRow("digit alone") << "1" << false;
        QTest::newRow("selector alone") << QString::fromUtf8("\uFE0F") << false;
        // U+202E reverses the direction of the text after it, so it is refused even in front of a
        // valid emoji.
        QTest::newRow("direction override") << QString::fromUtf8("\u202E👍") << false;
        QTest::newRow("space") << QString::fromUtf8("👍 ") << false;
        QTest::newRow("empty") << "" << false;
    }
    void showableReactions()
    {
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QCOMPARE(isShowableReaction(text), shown);
    }
};

// Needs no window system: this main creates a QCoreApplication only.
QTEST_GUILESS_MAIN(TstDataMessage)
#include "tst_data_message.moc"
