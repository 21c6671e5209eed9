// The invitation text, the URLs that carry it and the calendar file.
#include "core/calendar_file.h"
#include "core/invitation.h"

#include <QTest>
#include <QUrl>

using namespace kv;

namespace {
// A fixed offset of 3600 seconds keeps the results free of the machine's own zone and of daylight
// saving: 14:30 here is 13:30 UTC.
const QTimeZone kPlusOne(3600);
const QString kJoin = QStringLiteral("https://meet.example/meet?code=ABCD-1234#k=0123456789abcdefghijABCDEFGHIJ-_0123456789a");

// The expected strings below are worked out from these values. Changing the start or duration
// shifts the "Wanneer" line as well as DTSTART and DTEND in the calendar tests.
CreatedMeeting scheduled(const QString &title)
{
    CreatedMeeting m;
    m.code = QStringLiteral("ABCD-1234");
    m.joinUrl = kJoin;
    m.title = title;
    m.hostUrl = kJoin + QStringLiteral("&h=host-tok");
    m.start = QDateTime(QDate(2024, 3, 5), QTime(14, 30), kPlusOne);
    m.durationMin = 90;
    return m;
}

// Only the start is emptied; the duration stays 90. The text must therefore drop the whole
// "Wanneer" line because the start is absent, whatever the duration holds.
CreatedMeeting forNow(const QString &title)
{
    CreatedMeeting m = scheduled(title);
    m.start.reset();
    return m;
}
} // namespace

// Qt Test runs the private slots in order of declaration. A slot named x_data() is no test itself:
// it fills the table for x(), which then runs once per row.
class TstInvitation : public QObject {
    Q_OBJECT
private slots:
    void inviteText_data()
    {
        QTest::addColumn<bool>("isScheduled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("scheduled with title")
            << true << "Overleg"
            << "Je bent uitgenodigd voor een videovergadering — Overleg.\n\n"
               "Wanneer: di 5 mrt 14:30 (90 min)\n"
               "Open deze beveiligde link (bevat de sleutel):\n" + kJoin + "\n"
               "\nGeen installatie nodig — open de link, vul je naam in en neem deel.";
        QTest::newRow("for now without title")
            << false << ""
            << "Je bent uitgenodigd voor een videovergadering.\n\n"
               "Open deze beveiligde link (bevat de sleutel):\n" + kJoin + "\n"
               "\nGeen installatie nodig — open de link, vul je naam in en neem deel.";
    }
    void inviteText()
    {
        QFETCH(bool, isScheduled);
        QFETCH(QString, title);
        const CreatedMeeting m = isScheduled ? scheduled(title) : forNow(title);
        // The kv:: is needed, since inside this class the bare name inviteText means the test
        // slot. QTEST compares the result with the current row's "text" column.
        QTEST(kv::inviteText(m, kPlusOne), "text");
    }

    void whatsAppCarriesTheWholeTextEncoded()
    {
        QCOMPARE(whatsAppUrl(QStringLiteral("https://wa.example"), QStringLiteral("Videovergadering — Test")),
                 QStringLiteral("https://wa.example/?text=Videovergadering%20%E2%80%94%20Test"));
        const QString url = whatsAppUrl(QStringLiteral("https://wa.example"), kv::inviteText(scheduled("Café"), kPlusOne));
        QVERIFY(url.startsWith(QLatin1String("https://wa.example/?text=Je%20bent%20uitgenodigd%20")));
        // Parentheses stay as they are, while colons and line breaks are encoded.
        // QUrl::toPercentEncoding() with default arguments would write %28 and %29 and fail here.
        QVERIFY(url.contains(QLatin1String("Caf%C3%A9.%0A%0AWanneer%3A%20di%205%20mrt%2014%3A30%20(90%20min)%0A")));
        // The link's own '#' has to be encoded: left bare, it would start the outer URL's fragment
        // and the text would stop before the key.
        QVERIFY(url.contains(QLatin1String("https%3A%2F%2Fmeet.example%2Fmeet%3Fcode%3DABCD-1234%23k%3D")));
        // Nothing is re-encoded or decoded on the way to the launcher.
        QCOMPARE(QUrl(url).toString(QUrl::FullyEncoded), url);
    }

    void inviteMail_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subject");
        QTest::newRow("with title") << "Overleg" << "Videovergadering%20%E2%80%94%20Overleg";
        QTest::newRow("without title") << "" << "Videovergadering";
        // These signs mean something in a URL: a bare '&' would end the subject, '#' would start a
        // fragment and '%' would be read as the start of an escape.
        QTest::newRow("signs in the title") << "Q&A #1 = 100%" << "Videovergadering%20%E2%80%94%20Q%26A%20%231%20%3D%20100%25";
    }
    void inviteMail()
    {
        QFETCH(QString, title);
        QFETCH(QString, subject);
        const CreatedMeeting m = scheduled(title);
        const QString url = inviteMailUrl(m, kPlusOne);
        const QString prefix = "mailto:?subject=" + subject + "&body=";
        QVERIFY2(url.startsWith(prefix), qPrintable(url));
        // Everything after the prefix is decoded, so the body must be the last field and match the
        // shared invitation text, line breaks included.
        QCOMPARE(QUrl::fromPercentEncoding(url.mid(prefix.size()).toUtf8()), kv::inviteText(m, kPlusOne));
    }

    void hostLinkMail()
    {
        const CreatedMeeting m = scheduled("Overleg");
        const QString url = hostLinkMailUrl(m);
        const QString prefix = "mailto:?subject=Host-link%20%E2%80%94%20videovergadering%20%E2%80%94%20Overleg&body=";
        QVERIFY2(url.startsWith(prefix), qPrintable(url));
        QCOMPARE(QUrl::fromPercentEncoding(url.mid(prefix.size()).toUtf8()),
                 "Bewaar deze HOST-link. Open 'm op je computer om als host deel te nemen (moderatie + schermdelen):\n"
                     + m.hostUrl + "\n\nLet op: niet doorsturen — wie deze link heeft, is host.");
        // Decoding gives the same result for ' and %27, so only this look at the raw URL pins the
        // apostrophe as unencoded.
        QVERIFY(url.contains(QLatin1String("Open%20'm%20op")));
        QVERIFY(hostLinkMailUrl(forNow("")).startsWith(
            QLatin1String("mailto:?subject=Host-link%20%E2%80%94%20videovergadering&body=")));
    }

    void calendarFile()
    {
        const QDateTime stamp(QDate(2024, 3, 1), QTime(8, 7, 6), QTimeZone::utc());
        const QString ics = buildIcs(scheduled("Overleg"), QStringLiteral("https://meet.example"), stamp);
        // Times are written in UTC: 14:30 at UTC+1 becomes 133000Z, and 90 minutes later is
        // 150000Z. The "\\n" in DESCRIPTION is a backslash and an n, not a line break.
        const QString expected =
            "BEGIN:VCALENDAR\r\n"
            "VERSION:2.0\r\n"
            "PRODID:-//Kessmar Vergaderen//Meet//NL\r\n"
            "CALSCALE:GREGORIAN\r\n"
            "METHOD:PUBLISH\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:ABCD-1234@meet.example\r\n"
            "DTSTAMP:20240301T080706Z\r\n"
            "DTSTART:20240305T133000Z\r\n"
            "DTEND:20240305T150000Z\r\n"
            "SUMMARY:Overleg\r\n"
            "DESCRIPTION:Neem deel aan de videovergadering.\\nLink: " + kJoin + "\r\n"
            "LOCATION:" + kJoin + "\r\n"
            "URL:" + kJoin + "\r\n"
            "BEGIN:VALARM\r\n"
            "TRIGGER:-PT10M\r\n"
            "ACTION:DISPLAY\r\n"
            "DESCRIPTION:Overleg\r\n"
            "END:VALARM\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n";
        QCOMPARE(ics, expected);
        QCOMPARE(ics.count(QStringLiteral("\r\n")), 21);
        // Equal counts mean that no line feed stands without its carriage return; 21 is the number
        // of content lines.
        QCOMPARE(ics.count(QLatin1Char('\n')), 21);
    }

    void calendarFileEscapesAndDefaults_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("uid");
        // Backslashes must be escaped first or in the same pass. Otherwise the one added before a
        // comma would itself be doubled, and "a," would end up as "a\\\\,".
        QTest::newRow("comma, semicolon, backslash")
            << "a, b;c\\" << "https://meet.example" << "a\\, b\\;c\\\\" << "ABCD-1234@meet.example";
        // An empty title falls back to a fixed summary. The UID takes the site without its scheme
        // but keeps the port, and in the next row the path.
        QTest::newRow("no title") << "" << "http://127.0.0.1:8787" << "Videovergadering" << "ABCD-1234@127.0.0.1:8787";
        QTest::newRow("site with a path") << "x" << "https://example.nl/vergaderen" << "x"
                                          << "ABCD-1234@example.nl/vergaderen";
    }
    void calendarFileEscapesAndDefaults()
    {
        QFETCH(QString, title);
        QFETCH(QString, site);
        QFETCH(QString, summary);
        QFETCH(QString, uid);
        CreatedMeeting m = scheduled(title);
        m.durationMin = 240;
        // The indexes below count from 0 in the line order of calendarFile(), so a property added
        // or moved there shifts them. value() gives an empty string past the end, so a short file
        // fails the comparison instead of asserting.
        const QStringList lines = buildIcs(m, site, QDateTime::currentDateTimeUtc()).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.value(6), "UID:" + uid);
        // 13:30 UTC plus 240 minutes is 17:30; the alarm stays at ten minutes whatever the
        // duration.
        QCOMPARE(lines.value(9), QStringLiteral("DTEND:20240305T173000Z"));
        QCOMPARE(lines.value(10), "SUMMARY:" + summary);
        QCOMPARE(lines.value(15), QStringLiteral("TRIGGER:-PT10M"));
        QCOMPARE(lines.value(17), "DESCRIPTION:" + summary);
    }

    void calendarLinkEscaped()
    {
        CreatedMeeting m = scheduled("t");
        m.joinUrl = QStringLiteral("https://x.example/meet?code=A,B;C");
        const QStringList lines = buildIcs(m, QStringLiteral("https://x.example"), QDateTime::currentDateTimeUtc())
                                      .split(QStringLiteral("\r\n"));
        QCOMPARE(lines.value(11), QStringLiteral("DESCRIPTION:Neem deel aan de videovergadering.\\nLink: "
                                                 "https://x.example/meet?code=A\\,B\\;C"));
        QCOMPARE(lines.value(12), QStringLiteral("LOCATION:https://x.example/meet?code=A\\,B\\;C"));
    }
};

QTEST_GUILESS_MAIN(TstInvitation)
#include "tst_invitation.moc"
