/*
 * Checks that the desktop entry, the metainfo file and the window icon agree with the constants
 * compiled into the program. Two small parsers turn the files into hashes of key and value; the
 * data functions pair each value with the constant it must equal, and the test functions compare
 * one pair at a time. A file that cannot be read gives an empty hash, so its content rows fail on
 * an empty value. The icon tests look at the sizes and at a few pixels of the rendered icon.
 */
#include "app/app_icon.h"
#include "app/desktop_identity.h"
#include "core/config.h"
#include "core/invite_argument.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QTest>
#include <QXmlStreamReader>
#include <algorithm>

using namespace kv;

namespace {

// Reads the keys of the [Desktop Entry] group only; a key of the same name in another group, such
// as an action, is ignored.
QHash<QString, QString> desktopEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QHash<QString, QString> keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Any other group header switches reading off again. Lines are split at the first equals
        // sign only: "Exec=app --x=1 %u" gives the key Exec and the value "app --x=1 %u".
        // Translated keys such as Name[nl] keep their suffix and stay apart from Name.
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

// Text of the first element at each slash-separated path below <component>, e.g. "provides/binary".
QHash<QString, QString> metainfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> found;
    // The names of the elements that are open now, outermost first. Keys leave out the root: a
    // version attribute on release inside releases is stored as "releases/release@version".
    QStringList at;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            at << xml.name().toString();
            const QString key = at.mid(1).join(QLatin1Char('/'));
            for (const auto &attribute : xml.attributes())
                found.insert(key + QLatin1Char('@') + attribute.name().toString(), attribute.value().toString());
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            // Whitespace between elements is skipped, otherwise the indentation would be stored as
            // the text of the parent element.
            found.insert(at.mid(1).join(QLatin1Char('/')), xml.text().toString().trimmed());
        } else if (xml.isEndElement()) {
            at.removeLast();
        }
    }
    // A file that is not well-formed counts as empty, so the half that was read before the error
    // cannot make rows pass.
    return xml.hasError() ? QHash<QString, QString>{} : found;
}

} // namespace

class TstDesktopEntry : public QObject {
    Q_OBJECT
private slots:
    void entryMatchesTheProgram_data()
    {
        // The KV_ macros must be string literals, since QStringLiteral and the joining with " %u"
        // below work on literals only.
        const auto entry = desktopEntry(QStringLiteral(KV_DESKTOP_ENTRY));
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file name is the desktop file name the app sets")
            << QFileInfo(QStringLiteral(KV_DESKTOP_ENTRY)).fileName() << QString::fromLatin1(kDesktopId) + ".desktop";
        QTest::newRow("starts the installed binary with one link")
            << entry.value("Exec") << QStringLiteral(KV_APP_BINARY " %u");
        QTest::newRow("window class is the application name")
            << entry.value("StartupWMClass") << QString::fromLatin1(kAppName);
        QTest::newRow("icon is the window's icon") << entry.value("Icon") << QString::fromLatin1(kIconName);
        // The whole value is compared, closing semicolon included, so a second type in the list
        // fails too.
        QTest::newRow("handles the invitation link scheme")
            << entry.value("MimeType") << "x-scheme-handler/" + QString::fromLatin1(kLinkScheme) + ";";
        QTest::newRow("Dutch name is the title") << entry.value("Name") << QString::fromUtf8(kAppTitle);
    }
    void entryMatchesTheProgram()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void metainfoMatchesTheProgram_data()
    {
        const auto info = metainfo(QStringLiteral(KV_METAINFO));
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("component id is the app id") << info.value("id") << QString::fromLatin1(kAppId);
        QTest::newRow("file is named after the id")
            << QFileInfo(QStringLiteral(KV_METAINFO)).fileName() << QString::fromLatin1(kAppId) + ".metainfo.xml";
        QTest::newRow("launches our desktop entry")
            << info.value("launchable") << QString::fromLatin1(kDesktopId) + ".desktop";
        QTest::newRow("provides the binary") << info.value("provides/binary") << QStringLiteral(KV_APP_BINARY);
        QTest::newRow("newest release is this version")
            << info.value("releases/release@version") << QStringLiteral(KV_PROJECT_VERSION);
    }
    void metainfoMatchesTheProgram()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void windowIconHasEveryThemeSize()
    {
        const QIcon icon = appIcon();
        QList<int> sizes;
        for (const QSize &size : icon.availableSizes()) {
            QCOMPARE(size.width(), size.height());
            sizes << size.width();
        }
        // Only the actual sizes are sorted, so KV_APP_ICON_SIZES must list its numbers in
        // ascending order: "16,32,48" matches, "48,16,32" would not.
        std::sort(sizes.begin(), sizes.end());
        QList<int> expected;
        for (const QString &size : QStringLiteral(KV_APP_ICON_SIZES).split(QLatin1Char(',')))
            expected << size.toInt();
        QCOMPARE(sizes, expected);
    }

    void windowIconIsTheCameraOnBrandBlue()
    {
        const QImage image = appIcon().pixmap(QSize(96, 96)).toImage();
        // QIcon may return a smaller pixmap than asked for, and the positions below only hold at
        // 96 by 96.
        QCOMPARE(image.size(), QSize(96, 96));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);                      // rounded corner
        QCOMPARE(image.pixelColor(12, 48).name(), QStringLiteral("#2980b9")); // square, left of the camera
        QCOMPARE(image.pixelColor(40, 48).name(), QStringLiteral("#ffffff")); // camera body
    }
};

// QPixmap needs a QGuiApplication, so the variant without a GUI would not do here.
QTEST_MAIN(TstDesktopEntry)
#include "tst_desktop_entry.moc"
