// Which microphone, camera or speaker a call uses as devices come and go.
#include "core/device_choice.h"

#include <QTest>

using namespace kv;

namespace {

// "id=Name,id2=Name 2"
QList<DeviceInfo> devices(const QString &text)
{
    // Empty text must give an empty list, for the rows where no device is present. Without
    // SkipEmptyParts, split would return one empty piece and the list would hold a device with an
    // empty id.
    QList<DeviceInfo> list;
    for (const QString &entry : text.split(u',', Qt::SkipEmptyParts)) {
        // value() gives an empty string when the part is missing, so an entry without '=' becomes
        // a device without a name instead of an out-of-range access.
        const auto parts = entry.split(u'=');
        list.append({parts.value(0), parts.value(1)});
    }
    return list;
}

} // namespace

// Lets the enum be used as a test column and in QFETCH. The macro specialises a global template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(kv::DeviceKind)

class TestDeviceChoice : public QObject {
    Q_OBJECT
private slots:
    // An empty "use" stands for the default device. A notice appears when something was remembered
    // but isn't present; with nothing remembered the default is the normal case and stays silent.
    void atStart_data()
    {
        QTest::addColumn<DeviceKind>("kind");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("use");
        QTest::addColumn<QString>("notice");
        QTest::newRow("nothing remembered") << DeviceKind::Microphone << "a=A,b=B" << "" << "" << "";
        QTest::newRow("remembered present") << DeviceKind::Microphone << "a=A,b=B" << "b" << "b" << "";
        QTest::newRow("remembered absent")
            << DeviceKind::Microphone << "a=A" << "b" << "" << "Gekozen microfoon niet gevonden, standaardapparaat gebruikt";
        QTest::newRow("camera absent, none at all")
            << DeviceKind::Camera << "" << "usb" << "" << "Gekozen camera niet gevonden, standaardapparaat gebruikt";
        QTest::newRow("speaker absent")
            << DeviceKind::Speaker << "a=A" << "hdmi" << "" << "Gekozen luidspreker niet gevonden, standaardapparaat gebruikt";
        QTest::newRow("id compared whole, not by prefix") << DeviceKind::Microphone << "ab=AB" << "a" << ""
                                                          << "Gekozen microfoon niet gevonden, standaardapparaat gebruikt";
    }
    void atStart()
    {
        QFETCH(DeviceKind, kind);
        QFETCH(QString, present);
        QFETCH(QString, remembered);
        QFETCH(QString, use);
        QFETCH(QString, notice);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(deviceAtStart(kind, devices(present), remembered), (DeviceDecision{use, notice}));
    }

    // "chosen" is the wanted id and "active" the running one, empty for the default. When
    // "switches" is false no decision is returned, and the row's last two columns aren't compared.
    void afterChange_data()
    {
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("activeName");
        QTest::addColumn<bool>("switches");
        QTest::addColumn<QString>("use");
        QTest::addColumn<QString>("notice");
        QTest::newRow("default stays default when devices come") << "a=A,b=B" << "" << "" << "" << false << "" << "";
        QTest::newRow("default stays default when all go") << "" << "" << "" << "" << false << "" << "";
        QTest::newRow("chosen and running, other plugged in") << "a=A,b=B,c=C" << "b" << "b" << "B" << false << "" << "";
        // Device b is no longer in the list, so its name for the notice can only come from
        // activeName. The next row leaves that empty and gets the kind of device instead.
        QTest::newRow("chosen unplugged falls back")
            << "a=A" << "b" << "b" << "Headset" << true << "" << "Headset niet gevonden, standaardapparaat gebruikt";
        QTest::newRow("unplugged without a known name")
            << "a=A" << "b" << "b" << "" << true << "" << "De microfoon niet gevonden, standaardapparaat gebruikt";
        // The default is running and b is back in the list, so the call returns to it. activeName
        // is empty here; the name in the notice comes from the list.
        QTest::newRow("chosen comes back and takes over")
            << "a=A,b=Headset" << "b" << "" << "" << true << "b" << "Headset weer in gebruik";
        QTest::newRow("chosen still away, another arrives") << "a=A,c=C" << "b" << "" << "" << false << "" << "";
        // The running device a vanished in the same change that brought b back. One decision
        // covers both: straight to b, with no notice about a.
        QTest::newRow("running non-chosen device goes, chosen back")
            << "b=Headset" << "b" << "a" << "A" << true << "b" << "Headset weer in gebruik";
        // Devices are matched by id, so a new name for b causes neither a switch nor a notice.
        QTest::newRow("chosen renamed keeps running") << "b=Headset (2)" << "b" << "b" << "Headset" << false << ""
                                                      << "";
    }
    void afterChange()
    {
        QFETCH(QString, present);
        QFETCH(QString, chosen);
        QFETCH(QString, active);
        QFETCH(QString, activeName);
        QFETCH(bool, switches);
        QFETCH(QString, use);
        QFETCH(QString, notice);
        const auto decision = deviceAfterChange(DeviceKind::Microphone, devices(present), chosen, active, activeName);
        QCOMPARE(decision.has_value(), switches);
        // Rows that expect no switch reach this point with an empty optional, which must not be
        // dereferenced.
        if (decision)
            QCOMPARE(*decision, (DeviceDecision{use, notice}));
    }
};

// No application object is created; the functions tested get the device lists as arguments.
QTEST_APPLESS_MAIN(TestDeviceChoice)
#include "tst_device_choice.moc"
