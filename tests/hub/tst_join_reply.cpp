// What the hub makes of the backend's replies to a join, and of a link handed to the program.
#include "core/invite_argument.h"
#include "core/join_reply.h"
#include "core/meeting_links.h"

#include <QJsonDocument>
#include <QTest>

using namespace kv;

namespace {
// JSON written with single quotes, for readable tables.
QJsonObject json(const char *text)
{
    // The swap hits every single quote, so a table text can't contain an apostrophe. Input that
    // doesn't parse gives an empty object and no error, so a typo in a row behaves like "{}".
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}
const QString kSite = QStringLiteral("https://meet.example");
const QString kKey = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");
} // namespace

class TstJoinReply : public QObject {
    Q_OBJECT
private slots:
    void callParams_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("expected"); // roomName, title, token, serverUrl, e2eeKey, joinUrl, inviteCode
        // With a key, joinUrl carries it after '#' and inviteCode stays empty. The rows without a
        // key show the reverse: a link with the code only, and the code in inviteCode.
        QTest::newRow("full reply, with key")
            << json("{'ok':true,'room':'r-1','title':'Overleg','token':'tok','url':'wss://lk.example'}") << kKey
            << QStringList{"r-1", "Overleg", "tok", "wss://lk.example", kKey,
                           kSite + "/meet?code=ABCD-1234#k=" + kKey, ""};
        // Missing fields have two kinds of default: room and title are built from the code, while
        // token and server URL become empty strings. The next row shows that null, and for the
        // title also an empty text, count as missing.
        QTest::newRow("bare reply, no key")
            << json("{'ok':true}") << QString()
            << QStringList{"meet-ABCD-1234", "Vergadering ABCD-1234", "", "", "", kSite + "/meet?code=ABCD-1234",
                           "ABCD-1234"};
        QTest::newRow("empty title, nulls")
            << json("{'ok':true,'title':'','room':null,'token':null,'url':null}") << QString()
            << QStringList{"meet-ABCD-1234", "Vergadering ABCD-1234", "", "", "", kSite + "/meet?code=ABCD-1234",
                           "ABCD-1234"};
        // A number is not turned into text here, so 42 gives way to the default title. The message
        // of a refusal is treated differently: there 404 becomes "404".
        QTest::newRow("title that is not a text")
            << json("{'ok':true,'title':42,'room':'x'}") << kKey
            << QStringList{"x", "Vergadering ABCD-1234", "", "", kKey, kSite + "/meet?code=ABCD-1234#k=" + kKey, ""};
    }
    void callParams()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, key);
        QFETCH(QStringList, expected);
        const CallParams p = callParamsFor(reply, QStringLiteral("ABCD-1234"), key, kSite);
        // The inner parentheses are needed because QCOMPARE is a macro: commas between braces
        // would otherwise split the list into several macro arguments.
        QCOMPARE((QStringList{p.roomName, p.title, p.token, p.serverUrl, p.e2eeKey, p.joinUrl, p.inviteCode}), expected);
    }

    void encryptedMeetingNeedsItsKey_data()
    {
        QTest::addColumn<QString>("info"); // "" = no reply
        QTest::addColumn<bool>("needsKey");
        // Only the number 1 and the boolean true ask for a key. Other numbers, a text '1', a
        // missing field and a missing reply all count as not encrypted.
        QTest::newRow("e2ee 1") << "{'ok':true,'e2ee':1}" << true;
        QTest::newRow("e2ee true") << "{'ok':true,'e2ee':true}" << true;
        QTest::newRow("e2ee 0") << "{'ok':true,'e2ee':0}" << false;
        QTest::newRow("e2ee false") << "{'ok':true,'e2ee':false}" << false;
        QTest::newRow("e2ee text") << "{'ok':true,'e2ee':'1'}" << false;
        QTest::newRow("e2ee 2") << "{'ok':true,'e2ee':2}" << false;
        QTest::newRow("no e2ee") << "{'ok':true}" << false;
        QTest::newRow("no reply") << "" << false;
    }
    void encryptedMeetingNeedsItsKey()
    {
        QFETCH(QString, info);
        // The pointer from constData() belongs to a temporary that lives until the end of this
        // statement, which is long enough because json() copies the bytes.
        const std::optional<QJsonObject> reply =
            info.isEmpty() ? std::nullopt : std::optional(json(info.toUtf8().constData()));
        QTEST(needsMeetingKey(reply), "needsKey");
    }

    void okMeansTheValueTrue()
    {
        QVERIFY(replyOk(json("{'ok':true}")));
        // Stricter than e2ee, where the number 1 counts as true: here only the boolean does.
        QVERIFY(!replyOk(json("{'ok':1}")));
        QVERIFY(!replyOk(json("{'ok':'true'}")));
        QVERIFY(!replyOk(json("{}")));
    }

    void refusals_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        const QString later = "De vergadering begint pas di 5 mrt 14:30. Je kunt vanaf 30 minuten ervoor deelnemen.";
        // A usable start wins over the backend's message. 1709645400 is 5 March 2024, 13:30 UTC,
        // shown as 14:30 in the UTC+1 zone passed by refusals().
        QTest::newRow("not open with start")
            << json("{'ok':false,'error':'not_open','start_ts':1709645400,'message':'ignored'}") << later;
        QTest::newRow("not open, fractional start")
            << json("{'ok':false,'error':'not_open','start_ts':1709645400.9}") << later;
        // A start of 0 counts as no start, so the backend's message is next in line, and the fixed
        // sentence comes last.
        QTest::newRow("not open, start 0, message")
            << json("{'ok':false,'error':'not_open','start_ts':0,'message':'Nog even wachten.'}") << "Nog even wachten.";
        QTest::newRow("not open, nothing else")
            << json("{'ok':false,'error':'not_open'}") << "Deze vergadering is nog niet geopend.";
        QTest::newRow("not open, start as text")
            << json("{'ok':false,'error':'not_open','start_ts':'1709645400'}") << "Deze vergadering is nog niet geopend.";
        // 1e300 doesn't fit a 64-bit integer, and converting such a double is undefined in C++, so
        // the range matters before any conversion.
        QTest::newRow("not open, start beyond any calendar")
            << json("{'ok':false,'error':'not_open','start_ts':1e300}") << "Deze vergadering is nog niet geopend.";
        QTest::newRow("other error with message")
            << json("{'ok':false,'error':'expired','message':'Deze vergadering is afgelopen.'}")
            << "Deze vergadering is afgelopen.";
        QTest::newRow("other error, numeric message") << json("{'ok':false,'error':'x','message':404}") << "404";
        // A message of spaces only is treated as none, which keeps the user from seeing an empty
        // refusal.
        QTest::newRow("other error, blank message")
            << json("{'ok':false,'error':'x','message':'  '}") << "Vergadering niet gevonden of verlopen.";
        QTest::newRow("no error at all") << json("{'ok':false}") << "Vergadering niet gevonden of verlopen.";
        QTest::newRow("ok not the value true") << json("{'ok':'true'}") << "Vergadering niet gevonden of verlopen.";
    }
    void refusals()
    {
        QFETCH(QJsonObject, reply);
        QTEST(refusalMessage(reply, QTimeZone(3600)), "message");
    }

    void startArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("link"); // "" = not an invitation
        // The code keeps its lower case at this stage; readCodeOrLink() is what turns it into
        // capitals later.
        QTest::newRow("https link as it is") << "https://meet.example/meet?code=abcd-1234#k=" + kKey
                                             << "https://meet.example/meet?code=abcd-1234#k=" + kKey;
        QTest::newRow("scheme link") << "kessmar-vergaderen://meet?code=abcd-1234#k=" + kKey
                                     << kSite + "/meet?code=abcd-1234#k=" + kKey;
        // The scheme is matched without regard to case, and "/meet" is supplied even when the
        // argument leaves out the host part.
        QTest::newRow("scheme link without host, capitals")
            << "KESSMAR-VERGADEREN:?code=ABCD-1234" << kSite + "/meet?code=ABCD-1234";
        QTest::newRow("scheme link without query") << "kessmar-vergaderen://meet" << "";
        QTest::newRow("a bare code") << "ABCD-1234" << "";
        QTest::newRow("an option") << "--reverse" << "";
        QTest::newRow("a file URL") << "file:///etc/passwd" << "";
        QTest::newRow("control characters") << "https://meet.example/meet?code=A\nB" << "";
        QTest::newRow("longer than any link") << "https://meet.example/meet?code=A#k=" + QString(130'000, 'k') << "";
    }
    void startArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, link);
        // value_or() folds "no link" into the empty string, which is how the table writes it.
        QCOMPARE(inviteLinkFromArgument(argument, kSite).value_or(QString()), link);
    }

    // What a start asks for: the first link; an argument meant as a link that is none (or
    // too long) is refused so the user hears of it; options and plain words are not links.
    void startRequests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("refused");
        const QString good = "kessmar-vergaderen://meet?code=abcd-1234#k=" + kKey;
        const QString goodLink = kSite + "/meet?code=abcd-1234#k=" + kKey;
        QTest::newRow("nothing") << QStringList{"app"} << "" << false;
        QTest::newRow("a link") << QStringList{"app", good} << goodLink << false;
        // Neither "-platform" nor its value "offscreen" may count as a refused link, or the search
        // would not reach the real one behind them.
        QTest::newRow("qt options") << QStringList{"app", "-platform", "offscreen", good} << goodLink << false;
        QTest::newRow("a plain word") << QStringList{"app", "hallo"} << "" << false;
        QTest::newRow("over-long") << QStringList{"app", "https://m.example/meet?code=A#k=" + QString(130'000, 'k')}
                                   << "" << true;
        QTest::newRow("scheme without query") << QStringList{"app", "kessmar-vergaderen://meet"} << "" << true;
        QTest::newRow("file link") << QStringList{"app", "file:///etc/passwd"} << "" << true;
        // A good link clears the refusal of an earlier argument, so refused is true only in rows
        // that end without a link.
        QTest::newRow("bad, then good") << QStringList{"app", "file:///x", good} << goodLink << false;
    }
    void startRequests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        QFETCH(bool, refused);
        const StartRequest request = startRequestFrom(arguments, kSite);
        QCOMPARE(request.link.value_or(QString()), link);
        QCOMPARE(request.refused, refused);
    }

    // The scheme's links are read by the same rules as invitation links.
    void schemeLinkReadsLikeAnInvitation()
    {
        // The "&h=tok" behind the key checks that the key ends at '&' and doesn't swallow the host
        // token.
        const auto link = inviteLinkFromArgument("kessmar-vergaderen://meet?code=abcd-1234#k=" + kKey + "&h=tok", kSite);
        // QVERIFY leaves the slot on failure, so the dereference below isn't reached with an empty
        // optional.
        QVERIFY(link);
        const CodeAndKey ck = readCodeOrLink(*link);
        QCOMPARE(ck.code, QStringLiteral("ABCD-1234"));
        QCOMPARE(ck.key, kKey);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstJoinReply)
#include "tst_join_reply.moc"
