// Texts and names the call screen's chat, file transfer and invitations build.
#include "core/call_invite.h"
#include "core/capture_source_id.h"
#include "core/downloads_folder.h"
#include "core/file_size_text.h"
#include "core/redact.h"
#include "core/remote_help.h"
#include "core/safe_file_name.h"

#include <QTest>

using namespace kv;

// Qt Test runs the private slots in declared order. A slot whose name ends in _data fills a table
// for the slot of the same name without that ending, which then runs once per row. Column names
// and types are matched at run time, not by the compiler, so a QFETCH must repeat exactly what
// addColumn declared.
class TestCallTexts : public QObject {
    Q_OBJECT
private slots:
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("largest bytes") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1 KB";
        // Kilobytes are rounded to a whole number: 1535 / 1024 is 1.499 and gives 1, while 1536 /
        // 1024 is exactly 1.5 and goes up to 2.
        QTest::newRow("below half") << qint64(1535) << "1 KB";
        QTest::newRow("half rounds up") << qint64(1536) << "2 KB";
        // The unit follows from the byte count before rounding. 1048575 is one byte short of a
        // megabyte, so it stays in KB and its 1023.999 rounds to 1024 KB rather than turning into
        // 1.0 MB.
        QTest::newRow("largest KB") << qint64(1048575) << "1024 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
        // Half of a tenth of a megabyte is 52428.8 bytes. 52429 extra bytes therefore lie just
        // above 1.05 and show as 1.1, and the 52428 of the next row lie just below and show as
        // 1.0.
        QTest::newRow("MB half rounds up") << qint64(1048576 + 52429) << "1.1 MB";
        QTest::newRow("MB below half") << qint64(1048576 + 52428) << "1.0 MB";
        QTest::newRow("limit") << qint64(26214400) << "25.0 MB";
        // MB is the largest unit, so five gigabytes read as 5 * 1024 = 5120.0 MB. The qint64 on
        // the first factor keeps the product, 5368709120, from overflowing a 32-bit int.
        QTest::newRow("gigabytes") << qint64(5) * 1024 * 1024 * 1024 << "5120.0 MB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(meetFmtSize(bytes), text);
    }

    // What comes before the last separator is dropped, dots and spaces at the end go too, and a
    // name with nothing usable left becomes "document". The result is thus a single non-empty path
    // component.
    void safeName_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("saved");
        QTest::newRow("plain") << "verslag.pdf" << "verslag.pdf";
        QTest::newRow("spaces inside") << "mijn verslag (2).pdf" << "mijn verslag (2).pdf";
        QTest::newRow("unicode") << "überblick 📄.txt" << "überblick 📄.txt";
        QTest::newRow("parent dirs") << "../../x" << "x";
        QTest::newRow("windows path") << "C:\\evil" << "evil";
        QTest::newRow("drive only") << "C:" << "document";
        QTest::newRow("folder") << "a/b" << "b";
        // Slash, backslash and colon count as separators on whatever platform the test runs,
        // because the name may come from another system. Here the last one is the colon, which
        // leaves d.txt.
        QTest::newRow("mixed separators") << "a\\b/c:d.txt" << "d.txt";
        QTest::newRow("absolute") << "/etc/passwd" << "passwd";
        QTest::newRow("empty") << "" << "document";
        QTest::newRow("dot") << "." << "document";
        QTest::newRow("dot dot") << ".." << "document";
        QTest::newRow("ends in separator") << "map/" << "document";
        QTest::newRow("ends in dot dot") << "a/.." << "document";
        QTest::newRow("only dots") << "..." << "document";
        QTest::newRow("dots and spaces") << ". ." << "document";
        QTest::newRow("hidden file kept") << ".bashrc" << ".bashrc";
        // Windows reserves these names in any letter case and also with an extension behind them.
        // "AUX .log" shows that a space before the dot doesn't hide the device either.
        QTest::newRow("device") << "CON" << "document";
        QTest::newRow("device lower case") << "nul" << "document";
        QTest::newRow("device with extension") << "com1.txt" << "document";
        QTest::newRow("device with space") << "AUX .log" << "document";
        // Windows also takes the superscript digits 1, 2 and 3 as port numbers, so a check for
        // ASCII digits would let this name through.
        QTest::newRow("device superscript") << "LPT¹" << "document";
        QTest::newRow("console") << "conout$" << "document";
        QTest::newRow("device-like name kept") << "console.txt" << "console.txt";
        // Reserved port names have a single digit, so a check on the prefix COM1 alone would
        // wrongly refuse this one.
        QTest::newRow("com10 kept") << "COM10" << "COM10";
        // A control character discards the whole name, unlike the invisible formatting characters
        // further down, which are replaced by an underscore while the rest stays.
        QTest::newRow("control character") << QString("a\tb") << "document";
        // The explicit length of 3 is needed: without it the string would end at the NUL and the
        // row would test plain "a".
        QTest::newRow("nul character") << QString::fromUtf8("a\0b", 3) << "document";
        // Names that read differently from how they are stored.
        QTest::newRow("right-to-left override") << QString::fromUtf8("factuur\u202Efdp.exe") << "factuur_fdp.exe";
        QTest::newRow("zero-width space") << QString::fromUtf8("a\u200B.pdf") << "a_.pdf";
        QTest::newRow("byte order mark") << QChar(0xFEFF) + QStringLiteral("rapport.pdf") << "_rapport.pdf";
        // This character lies outside the basic plane and takes two UTF-16 units in a QString, yet
        // yields one underscore: replacement goes by code point, not by QChar.
        QTest::newRow("tag character") << QString::fromUtf8("x\U000E0041.txt") << "x_.txt";
        QTest::newRow("trailing dot") << "rapport.exe." << "rapport.exe";
        QTest::newRow("trailing dots and spaces") << "rapport.pdf . ." << "rapport.pdf";
        QTest::newRow("device behind trailing dot") << "nul." << "document";
        // 255 UTF-8 bytes at most, the extension kept, no code point cut in half.
        QTest::newRow("long ascii") << QString(300, QLatin1Char('a')) + ".pdf" << QString(251, QLatin1Char('a')) + ".pdf";
        // The extension takes 4 bytes and leaves 251. At two bytes per letter that fits 125 whole
        // letters, so the result is 254 bytes, since the last free byte can't hold half a letter.
        QTest::newRow("long two-byte") << QString(200, QChar(0xE9)) + ".txt" << QString(125, QChar(0xE9)) + ".txt";
        QTest::newRow("exactly 255") << QString(251, QLatin1Char('b')) + ".doc" << QString(251, QLatin1Char('b')) + ".doc";
        // The extension takes 3 bytes and leaves 252, which is exactly 63 emoji of 4 bytes.
        QTest::newRow("long emoji") << QString::fromUtf8("📄").repeated(70) + ".md"
                                    << QString::fromUtf8("📄").repeated(63) + ".md";
        QTest::newRow("long without extension") << QString(300, QLatin1Char('c')) << QString(255, QLatin1Char('c'));
    }
    void safeName()
    {
        QFETCH(QString, given);
        QFETCH(QString, saved);
        QCOMPARE(safeFileName(given), saved);
    }

    // The number goes before the last extension. Zero returns the name unchanged, so a loop
    // counting up from 0 tries the plain name first.
    void numberedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("numbered");
        QTest::newRow("first try") << "a.pdf" << 0 << "a.pdf";
        QTest::newRow("one") << "a.pdf" << 1 << "a (1).pdf";
        QTest::newRow("twelve") << "a.tar.gz" << 12 << "a.tar (12).gz";
        QTest::newRow("no extension") << "README" << 2 << "README (2)";
        // A leading dot doesn't start an extension; otherwise this would become " (1).bashrc".
        QTest::newRow("hidden file") << ".bashrc" << 1 << ".bashrc (1)";
        // The suffix " (3)" costs 4 bytes, so the stem shrinks from 251 to 247 letters: 247 + 4 +
        // 4 = 255. Adding the number without cutting again would pass the limit.
        QTest::newRow("at the limit") << QString(251, QLatin1Char('a')) + ".pdf" << 3
                                      << QString(247, QLatin1Char('a')) + " (3).pdf";
    }
    void numberedNames()
    {
        QFETCH(QString, name);
        QFETCH(int, n);
        QFETCH(QString, numbered);
        QCOMPARE(numberedFileName(name, n), numbered);
        // A failed QCOMPARE leaves the slot, so here the expected text equals the returned name.
        // The limit counts UTF-8 bytes, hence the conversion instead of QString::size().
        QVERIFY(numbered.toUtf8().size() <= kMaxFileNameBytes);
    }

    // Logs keep what helps (site, code) and never the key or host token.
    void redactedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        // 43 characters including '-' and '_', so masking that stops at the first character that
        // isn't a letter or digit would leave part of the key visible.
        const QString key = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");
        QTest::newRow("join link") << "https://m.example/meet?code=AB-12#k=" + key << "https://m.example/meet?code=AB-12#k=***";
        QTest::newRow("host link") << "https://m.example/meet?code=AB-12#k=" + key + "&h=tok3n"
                                   << "https://m.example/meet?code=AB-12#k=***&h=***";
        QTest::newRow("scheme link") << "kessmar-vergaderen://meet?code=AB-12#k=" + key
                                     << "kessmar-vergaderen://meet?code=AB-12#k=***";
        // The key is masked after '?' as well as after '#', and masking ends at '&' so that the
        // code behind it stays readable.
        QTest::newRow("key first in query") << "https://m.example/meet?k=" + key + "&code=A"
                                            << "https://m.example/meet?k=***&code=A";
        QTest::newRow("no key") << "https://m.example/meet?code=AB-12" << "https://m.example/meet?code=AB-12";
    }
    void redactedLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        QCOMPARE(redactedLink(link), logged);
        // The count in the text is the length of the six-character input. This check doesn't use
        // the row, so it simply repeats for each link.
        QCOMPARE(redactedSecret(QStringLiteral("geheim")), QStringLiteral("<geheim, 6 tekens>"));
    }

    // The optional separates a variable that isn't set from one set to an empty string. An empty
    // profile still counts as set: it wins over the home value and gives an empty folder, without
    // falling back.
    void homeFolder_data()
    {
        using Opt = std::optional<QString>;
        QTest::addColumn<Opt>("userProfile");
        QTest::addColumn<Opt>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("both") << Opt("C:\\Users\\an") << Opt("/home/an") << "C:\\Users\\an";
        QTest::newRow("home only") << Opt() << Opt("/home/an") << "/home/an";
        QTest::newRow("neither") << Opt() << Opt() << "";
        QTest::newRow("empty profile wins") << Opt("") << Opt("/home/an") << "";
        QTest::newRow("empty home") << Opt() << Opt("") << "";
    }
    void homeFolder()
    {
        QFETCH(std::optional<QString>, userProfile);
        QFETCH(std::optional<QString>, home);
        QFETCH(QString, folder);
        QCOMPARE(homeFolderFrom(userProfile, home), folder);
    }

    // An empty result means that no usable line was found. A usable value is quoted and is either
    // absolute or starts with $HOME followed by a slash, where $HOME becomes the folder passed as
    // second argument.
    void xdgDownloads_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("dir");
        QTest::newRow("default") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                 << "/home/an/Downloads";
        QTest::newRow("localised") << "XDG_DOWNLOAD_DIR=\"$HOME/Overige bestanden\"" << "/home/an/Overige bestanden";
        QTest::newRow("absolute") << "XDG_DOWNLOAD_DIR=\"/data/dl\"" << "/data/dl";
        QTest::newRow("home itself") << "XDG_DOWNLOAD_DIR=\"$HOME/\"" << "/home/an/";
        // In the file this reads $HOME/a\"b between quotes. The backslash is removed and the quote
        // behind it belongs to the value instead of ending it.
        QTest::newRow("escaped quote") << "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"" << "/home/an/a\"b";
        // Same outcome as when a shell reads the file: a second assignment replaces the first.
        QTest::newRow("later wins") << "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"" << "/home/an/b";
        QTest::newRow("commented out") << "#XDG_DOWNLOAD_DIR=\"$HOME/x\"" << "";
        QTest::newRow("relative ignored") << "XDG_DOWNLOAD_DIR=\"Downloads\"" << "";
        QTest::newRow("unquoted ignored") << "XDG_DOWNLOAD_DIR=$HOME/x" << "";
        QTest::newRow("other variable") << "XDG_DOWNLOADS_DIR=\"$HOME/x\"" << "";
        QTest::newRow("$HOMEX is not home") << "XDG_DOWNLOAD_DIR=\"$HOMEX/y\"" << "";
        QTest::newRow("empty file") << "" << "";
    }
    void xdgDownloads()
    {
        QFETCH(QString, file);
        QFETCH(QString, dir);
        QCOMPARE(xdgDownloadDirFrom(file, QStringLiteral("/home/an")), dir);
    }

    // The meeting code gets its own line when inviteCode isn't empty. The title's '&' and '#' must
    // come through as they are, since this is plain text and neither a URL nor HTML.
    void inviteText_data()
    {
        QTest::addColumn<QString>("inviteCode");
        QTest::addColumn<QString>("joinUrl");
        QTest::addColumn<QString>("text");
        QTest::newRow("encrypted meeting")
            << "" << "https://m.example/meet?code=AB-12#k=KEY"
            << QString::fromUtf8("Je bent uitgenodigd voor een videovergadering — Overleg & zo #1.\n\n"
                                 "Open: https://m.example/meet?code=AB-12#k=KEY\n"
                                 "\nGeen installatie nodig — open de link, vul je naam in en neem deel.");
        QTest::newRow("meeting without key")
            << "AB-12" << "https://m.example/meet?code=AB-12"
            << QString::fromUtf8("Je bent uitgenodigd voor een videovergadering — Overleg & zo #1.\n\n"
                                 "Open: https://m.example/meet?code=AB-12\n"
                                 "Vergadercode: AB-12\n"
                                 "\nGeen installatie nodig — open de link, vul je naam in en neem deel.");
    }
    void inviteText()
    {
        QFETCH(QString, inviteCode);
        QFETCH(QString, joinUrl);
        QFETCH(QString, text);
        QCOMPARE(callInviteText(QStringLiteral("Overleg & zo #1"), joinUrl, inviteCode), text);
    }

    // The site is passed without a closing slash, and the path added to it begins with one.
    void remoteHelpAddresses()
    {
        QCOMPARE(remoteHelpWindowsUrl(QStringLiteral("https://m.example")).toString(),
                 QStringLiteral("https://m.example/hulp/Orvalo-Hulp.zip"));
        QCOMPARE(remoteHelpMacUrl(QStringLiteral("https://m.example")).toString(),
                 QStringLiteral("https://m.example/hulp/Orvalo-Hulp-Mac.zip"));
    }

    void captureSourceIds()
    {
        const CaptureSourceId screen{CaptureSourceId::Kind::Screen, 1};
        const CaptureSourceId window{CaptureSourceId::Kind::Window, 0x3a00007};
        QCOMPARE(screen.toString(), QStringLiteral("screen:1"));
        // Numbers are written in decimal: 0x3a00007 is 60817415. The hexadecimal form is refused
        // by parse, as the list below shows.
        QCOMPARE(window.toString(), QStringLiteral("window:60817415"));
        const auto back = CaptureSourceId::parse(window.toString());
        // Must precede the two comparisons, which dereference the optional.
        QVERIFY(back);
        QCOMPARE(back->kind, CaptureSourceId::Kind::Window);
        QCOMPARE(back->number, quint64(0x3a00007));
        // The number must be plain decimal digits that fit in 64 bits. The list tries a missing
        // number, a sign, a space, hexadecimal, a trailing letter, an unknown kind and a value too
        // large.
        for (const char *bad : {"", "screen:", "screen:-1", "screen: 1", "window:0x12", "tab:1", "screen:1a",
                                "window:99999999999999999999999"})
            QVERIFY2(!CaptureSourceId::parse(QString::fromLatin1(bad)), bad);
    }
};

// Runs with a QCoreApplication and needs no display. The .moc include that follows is required
// because a Q_OBJECT class defined in a .cpp file has its generated code compiled along with it.
QTEST_GUILESS_MAIN(TestCallTexts)
#include "tst_call_texts.moc"
