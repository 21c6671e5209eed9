// The device menus on the microphone and camera buttons as the user sees them, through the
// real QML on a scripted room. With KV_SCREENSHOT_DIR set it saves a picture of each open
// menu (run under Xvfb with the xcb platform to see them as on a desktop).
#include "call_gui.h"

#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

using namespace kv;
using namespace kv::test;

namespace {

// The visible menu entries as "name" with a leading "✓ " for the ticked one.
QStringList entries(QObject *root)
{
    QStringList out;
    for (QQuickItem *item : visibleNamed(root, "deviceName"))
        out.append((item->property("ticked").toBool() ? QStringLiteral("✓ ") : QString()) + item->property("text").toString());
    return out;
}

// A Popup is no item: it hangs off the button it belongs to.
QObject *menuOf(QObject *root, const char *button, const char *menu)
{
    QQuickItem *item = find(root, button);
    return item ? item->findChild<QObject *>(QString::fromLatin1(menu)) : nullptr;
}

bool isOpen(QObject *menu)
{
    return menu && menu->property("opened").toBool();
}

QQuickItem *arrowOf(QObject *root, const char *button)
{
    QList<QQuickItem *> arrows;
    collect(find(root, button), QStringLiteral("menuArrow"), arrows);
    return arrows.value(0);
}

} // namespace

class TstCallDevicesGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // The arrow opens the microphone menu with the outputs under "Luidspreker"; picking an
    // entry switches; a tap on the button itself still only mutes.
    void microphoneMenu()
    {
        GuiCall call;
        QVERIFY(connected(call));
        FakeRoomClient *room = call.f.room();
        room->activeDevices[DeviceKind::Microphone] = "pulse:headset";
        room->setDevices(DeviceKind::Microphone,
                         {{"pulse:built-in", "Ingebouwde microfoon"}, {"pulse:headset", "Jabra Evolve2 65"}});
        room->setDevices(DeviceKind::Speaker, {{"pulse:speakers", "Ingebouwde luidsprekers"}});

        click(arrowOf(call.window, "micButton"));
        QObject *menu = menuOf(call.window, "micButton", "micMenu");
        QTRY_VERIFY(isOpen(menu));
        QCOMPARE(entries(call.window), (QStringList{"Standaardapparaat", "Ingebouwde microfoon", "✓ Jabra Evolve2 65",
                                                    "✓ Standaardapparaat", "Ingebouwde luidsprekers"}));
        QStringList titles;
        for (QQuickItem *t : visibleNamed(call.window, "deviceSection"))
            titles.append(t->property("text").toString());
        QCOMPARE(titles, (QStringList{"Microfoon", "Luidspreker"}));
        QVERIFY(room->micCalls.size() == 1); // opening the menu toggled nothing
        screenshot(call.window, "device-menu-microphone");

        click(find(call.window, "device:pulse:speakers"));
        QTRY_VERIFY(!isOpen(menu));
        QCOMPARE(room->chosenDevices, (QList<QPair<DeviceKind, QString>>{{DeviceKind::Speaker, "pulse:speakers"}}));

        click(find(call.window, "micButton"));
        QTRY_COMPARE(room->micCalls, (QList<bool>{true, false}));
        QVERIFY(!isOpen(menu));
    }

    // A right click on the camera button opens its menu; the level ring on the microphone
    // grows with the level and shows only while the microphone is on.
    void cameraMenuAndLevel()
    {
        GuiCall call;
        QVERIFY(connected(call));
        FakeRoomClient *room = call.f.room();
        room->setDevices(DeviceKind::Camera, {{"v4l2:usb-1", "Logitech C920"}, {"v4l2:pci-0", "Integrated Camera"}});
        QQuickItem *cam = find(call.window, "camButton");
        const QPointF centre = cam->mapToScene(QPointF(cam->width() / 2, cam->height() / 2));
        QTest::mouseClick(call.window, Qt::RightButton, {}, centre.toPoint());
        QObject *menu = menuOf(call.window, "camButton", "camMenu");
        QTRY_VERIFY(isOpen(menu));
        QCOMPARE(entries(call.window), (QStringList{"✓ Standaardapparaat", "Logitech C920", "Integrated Camera"}));
        QCOMPARE(room->camCalls.size(), 1);
        screenshot(call.window, "device-menu-camera");
        click(find(call.window, "device:v4l2:usb-1"));
        QCOMPARE(room->chosenDevices.value(0), (QPair<DeviceKind, QString>{DeviceKind::Camera, "v4l2:usb-1"}));

        QList<QQuickItem *> rings;
        collect(find(call.window, "micButton"), QStringLiteral("levelRing"), rings);
        QCOMPARE(rings.size(), 1);
        QQuickItem *ring = rings.first();
        QVERIFY(!ring->isVisible()); // silence
        room->setMicLevel(0.1);
        QTRY_VERIFY(ring->isVisible());
        const qreal loud = ring->property("border").value<QObject *>()->property("width").toReal();
        room->setMicLevel(0.01);
        QTRY_VERIFY(ring->property("border").value<QObject *>()->property("width").toReal() < loud);
        screenshot(call.window, "mic-level");
        click(find(call.window, "micButton")); // muted: no level shown
        QTRY_VERIFY(!ring->isVisible());
        room->setMicLevel(0.2);
        QTest::qWait(50);
        QVERIFY(!ring->isVisible());
    }
};

QTEST_MAIN(TstCallDevicesGui)
#include "tst_call_devices_gui.moc"
