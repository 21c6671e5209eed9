/*
 * Checks how meeting links are built, read back and percent-encoded, and how keys are generated. A
 * site, code and key become a join link with the key behind '#', and adding a token turns that
 * into a host link. Reading goes the other way: typed text or a link is reduced to a code and a
 * key, and the token is left out. makesLinks joins both directions in one round trip. The slots
 * share no state, so they can run in any order.
 */
#include "core/meeting_links.h"
#include "core/uri_component.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace kv;

class TstMeetingLinks : public QObject {
    Q_OBJECT
private slots:
    void encodesUriComponents_data()
    {
        // Encoding goes by UTF-8 byte, with upper-case hex digits: é is the bytes C3 A9 and
        // becomes %C3%A9.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space") << "a b" << "a%20b";
        QTest::newRow("ampersand") << "Jan & Piet" << "Jan%20%26%20Piet";
        QTest::newRow("e-acute") << QStringLiteral("é") << "%C3%A9";
        QTest::newRow("em dash") << QStringLiteral("—") << "%E2%80%94";
        QTest::newRow("line feed") << "a\nb" << "a%0Ab";
        // These marks stay as they are, the same set that JavaScript's encodeURIComponent leaves
        // alone.
        QTest::newRow("unreserved marks") << "-_.!~*'()" << "-_.!~*'()";
        QTest::newRow("letters and digits") << "AZaz09" << "AZaz09";
        QTest::newRow("reserved") << "/?#[]@$,;:=+%" << "%2F%3F%23%5B%5D%40%24%2C%3B%3A%3D%2B%25";
        // Two UTF-16 units in the QString but one code point, so the pair has to be encoded
        // together as four bytes. Taken separately, the halves aren't valid UTF-8.
        QTest::newRow("astral emoji") << QStringLiteral("😀") << "%F0%9F%98%80";
        QTest::newRow("empty") << "" << "";
    }
    void encodesUriComponents()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(encodeUriComponent(text), encoded);
    }

    void readsCodesAndLinks_data()
    {
        // Mixed case on purpose of the check: codes are turned into upper case, and a key changed
        // along with them would no longer match.
        const QString key = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCd");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("callerKey");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        QTest::newRow("typed code") << "abcd-1234" << "" << "ABCD-1234" << "";
        QTest::newRow("join link") << "https://site.example/meet?code=abcd-1234#k=" + key << "" << "ABCD-1234" << key;
        QTest::newRow("host link drops the host token")
            << "https://site.example/meet?code=abcd-1234#k=" + key + "&h=hosttoken" << "" << "ABCD-1234" << key;
        QTest::newRow("link without key") << "https://site.example/meet?code=abcd-1234" << "" << "ABCD-1234" << "";
        // A key passed by the caller goes before the one in the link; when it is empty, as in the
        // next row, the link's key is used.
        QTest::newRow("caller key wins") << "https://site.example/meet?code=x1#k=" + key << "callers" << "X1"
                                         << "callers";
        QTest::newRow("empty caller key falls back to link") << "code=ab#k=" + key << "" << "AB" << key;
        QTest::newRow("code= without scheme") << "meet?code=Zz-9" << "" << "ZZ-9" << "";
        // Without a code= parameter the whole input is taken as the code, in upper case, even when
        // it looks like a link.
        QTest::newRow("scheme without code") << "https://site.example/meet" << "" << "HTTPS://SITE.EXAMPLE/MEET" << "";
        // code= with nothing usable behind it counts as absent, so the whole input becomes the
        // code. The key is still read from the original text, with its case intact.
        QTest::newRow("code= followed by no code character")
            << "https://x/meet?code=#k=" + key << "" << ("HTTPS://X/MEET?CODE=#K=" + key).toUpper() << key;
        QTest::newRow("upper-case CODE= is no parameter")
            << "https://x/meet?CODE=abcd" << "" << "HTTPS://X/MEET?CODE=ABCD" << "";
        // A code consists of letters, digits and hyphens, so reading ends at the underscore and
        // gives AB.
        QTest::newRow("code stops at other characters") << "x://h/m?code=ab_cd&y=1" << "" << "AB" << "";
        QTest::newRow("first code= wins") << "x://h?code=one&code=two" << "" << "ONE" << "";
        QTest::newRow("plain text keeps caller key") << "abcd" << "given" << "ABCD" << "given";
        QTest::newRow("deep link scheme") << "kessmar-vergaderen://join?code=q-1#k=" + key << "" << "Q-1" << key;
    }
    void readsCodesAndLinks()
    {
        QFETCH(QString, input);
        QFETCH(QString, callerKey);
        QFETCH(QString, code);
        QFETCH(QString, key);
        const CodeAndKey read = readCodeOrLink(input, callerKey);
        QCOMPARE(read.code, code);
        QCOMPARE(read.key, key);
    }

    void keyFromUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("none") << "https://x/meet?code=A" << "";
        QTest::newRow("trimmed") << "https://x/meet?code=A#k=   abc   " << "abc";
        QTest::newRow("up to the first ampersand") << "#k=abc&h=t&z=1" << "abc";
        // The key starts after the first "#k=" and runs to an '&' or the end. A second marker is
        // just part of its text.
        QTest::newRow("first occurrence") << "#k=one#k=two" << "one#k=two";
        QTest::newRow("not percent-decoded") << "#k=a%2Db" << "a%2Db";
        QTest::newRow("empty after marker") << "x#k=&h=1" << "";
    }
    void keyFromUrl()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        // The slot has the same name as the function and would be found first, hence the kv::
        // prefix. meetCodeFromRoom below needs it for the same reason.
        QCOMPARE(kv::keyFromUrl(text), key);
    }

    void generatedKeysAreFreshBase64Url()
    {
        // 32 bytes are 256 bits; at 6 bits per character that takes 43 characters, without '='
        // padding. The anchors reject anything longer.
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString key = genKey();
            QVERIFY2(alphabet.match(key).hasMatch(), qPrintable(key));
            QCOMPARE(QByteArray::fromBase64(key.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
            seen.insert(key);
        }
        // The set drops duplicates, so 200 entries mean that no key came up twice.
        QCOMPARE(seen.size(), 200);
    }

    void makesLinks()
    {
        const QString site = QStringLiteral("https://site.example");
        const QString join = joinLink(site, QStringLiteral("ABCD-1234"), QStringLiteral("KEY"));
        QCOMPARE(join, QStringLiteral("https://site.example/meet?code=ABCD-1234#k=KEY"));
        // Without a key the link has no '#' part at all, rather than an empty "#k=".
        QCOMPARE(joinLink(site, QStringLiteral("ABCD-1234"), QString()),
                 QStringLiteral("https://site.example/meet?code=ABCD-1234"));
        QCOMPARE(hostLink(join, QStringLiteral("tok")), join + QStringLiteral("&h=tok"));
        // Without a token there is no host link: the result is empty, not the join link, so a
        // caller can tell the two cases apart.
        QCOMPARE(hostLink(join, QString()), QString());
        // A host link read back gives the same code and key: the round trip the hub relies on.
        const CodeAndKey back = readCodeOrLink(hostLink(join, QStringLiteral("tok")));
        QCOMPARE(back.code, QStringLiteral("ABCD-1234"));
        QCOMPARE(back.key, QStringLiteral("KEY"));
    }

    void meetCodeFromRoom_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("code");
        QTest::newRow("prefixed") << "meet-ABCD-1234" << "ABCD-1234";
        QTest::newRow("bare") << "ABCD-1234" << "ABCD-1234";
        // The prefix is compared with its case, so this room name is returned whole. A room that
        // is nothing but the prefix gives an empty code.
        QTest::newRow("case-sensitive prefix") << "MEET-ABCD" << "MEET-ABCD";
        QTest::newRow("prefix only") << "meet-" << "";
    }
    void meetCodeFromRoom()
    {
        QFETCH(QString, room);
        QFETCH(QString, code);
        QCOMPARE(kv::meetCodeFromRoom(room), code);
    }
};

QTEST_GUILESS_MAIN(TstMeetingLinks)
#include "tst_meeting_links.moc"
