// The toolkit's built-in texts come out in Dutch.
#include "platform/dutch_locale.h"

#include <QGuiApplication>
#include <QLocale>
#include <QTest>

class TestDutchLocale : public QObject {
    Q_OBJECT
private slots:
    void toolkitTextsAreDutch()
    {
        QCOMPARE(kv::installDutchLocale(*QCoreApplication::instance()), 3);
        QCOMPARE(QLocale().language(), QLocale::Dutch);
        // Standard dialog buttons (DialogButtonBox takes them from qtbase).
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuleren"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Opslaan"));
        // Dutch names in date pickers.
        QCOMPARE(QLocale().monthName(3), QStringLiteral("maart"));
        QCOMPARE(QLocale().firstDayOfWeek(), Qt::Monday);
    }
};

QTEST_MAIN(TestDutchLocale)
#include "tst_dutch_locale.moc"
