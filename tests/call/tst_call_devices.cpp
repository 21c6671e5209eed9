// The call screen's device menus on a scripted room: the remembered choice reaches the room
// at its start, a choice from the menu goes to the room and into the settings, and what the
// room reports about devices reaches the user.
#include "call_fixture.h"

#include <QTest>

using namespace kv;
using namespace kv::test;

namespace {

const QList<DeviceInfo> kMics{{"pulse:built-in", "Ingebouwde microfoon"}, {"pulse:headset", "Headset"}};

} // namespace

class TestCallDevices : public QObject {
    Q_OBJECT
private slots:
    // What the settings hold becomes the room's start choice; "standaard" and a store that
    // cannot be read both mean the default.
    void rememberedChoiceReachesTheRoom_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("failReads");
        QTest::addColumn<QString>("microphone");
        QTest::newRow("nothing stored") << QString() << false << "";
        QTest::newRow("a device") << "pulse:headset" << false << "pulse:headset";
        QTest::newRow("the default") << "standaard" << false << "";
        QTest::newRow("store unreadable") << "pulse:headset" << true << "";
    }
    void rememberedChoiceReachesTheRoom()
    {
        QFETCH(QString, stored);
        QFETCH(bool, failReads);
        QFETCH(QString, microphone);
        CallFixture f;
        if (!stored.isNull())
            f.env.settings.values.insert(deviceSettingsKey(DeviceKind::Microphone), stored);
        f.env.settings.values.insert(deviceSettingsKey(DeviceKind::Camera), "v4l2:usb-1");
        f.env.settings.failReads = failReads;
        f.make().begin();
        QTRY_VERIFY(f.room() && f.room()->connects == 1);
        QCOMPARE(f.room()->options.devices.microphone, microphone);
        QCOMPARE(f.room()->options.devices.camera, failReads ? QString() : QStringLiteral("v4l2:usb-1"));
        QCOMPARE(f.room()->options.devices.speaker, QString());
        QVERIFY(f.state->status().startsWith("Verbonden")); // the store never stops a call
    }

    // The menu lists the default first, ticks the active one and follows the room.
    void menuFollowsTheRoom()
    {
        CallFixture f;
        auto &state = f.connected();
        QSignalSpy changes(&state, &LivekitCallState::devicesChanged);
        f.room()->activeDevices[DeviceKind::Microphone] = "pulse:headset";
        f.room()->setDevices(DeviceKind::Microphone, kMics);
        QCOMPARE(changes.size(), 1);
        QStringList shown;
        for (const QVariant &entry : state.microphones()) {
            const QVariantMap m = entry.toMap();
            shown.append(m["id"].toString() + "|" + m["name"].toString() + (m["checked"].toBool() ? "|x" : ""));
        }
        QCOMPARE(shown, (QStringList{"|Standaardapparaat", "pulse:built-in|Ingebouwde microfoon", "pulse:headset|Headset|x"}));
        QCOMPARE(state.cameras().size(), 1); // only the default
    }

    // A choice goes to the room and is remembered ("standaard" for the default); a device
    // the room cannot open is reported and nothing is remembered.
    void choosingSwitchesAndRemembers()
    {
        CallFixture f;
        auto &state = f.connected();
        f.room()->setDevices(DeviceKind::Speaker, {{"pulse:hdmi", "HDMI"}});
        state.chooseDevice("speaker", "pulse:hdmi");
        QTRY_COMPARE(f.env.settings.values.value(deviceSettingsKey(DeviceKind::Speaker)), QStringLiteral("pulse:hdmi"));
        QCOMPARE(f.room()->chosenDevices, (QList<QPair<DeviceKind, QString>>{{DeviceKind::Speaker, "pulse:hdmi"}}));
        QVERIFY(state.speakers().at(1).toMap()["checked"].toBool());

        state.chooseDevice("speaker", "");
        QTRY_COMPARE(f.env.settings.values.value(deviceSettingsKey(DeviceKind::Speaker)), QStringLiteral("standaard"));

        QSignalSpy snacks(&state, &ScreenState::snackRequested);
        f.room()->chooseError = "microfoon niet gevonden";
        const int writes = f.env.settings.writes;
        state.chooseDevice("microphone", "pulse:gone");
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("Fout: microfoon niet gevonden"));
        QTest::qWait(10);
        QCOMPARE(f.env.settings.writes, writes);
        QVERIFY(!f.env.settings.values.contains(deviceSettingsKey(DeviceKind::Microphone)));

        state.chooseDevice("printer", "x"); // not a kind: nothing asked
        QCOMPARE(f.room()->chosenDevices.size(), 3);
    }

    // What the room says about its devices (fell back, came back) is a transient message.
    void roomNoticesBecomeMessages()
    {
        CallFixture f;
        auto &state = f.connected();
        QSignalSpy snacks(&state, &ScreenState::snackRequested);
        emit f.room()->deviceNotice("Headset niet gevonden, standaardapparaat gebruikt");
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(snacks.at(0).at(0).toString(), QStringLiteral("Headset niet gevonden, standaardapparaat gebruikt"));
    }
};

QTEST_MAIN(TestCallDevices)
#include "tst_call_devices.moc"
