// A second process for the device tests: joins a call through the call screen's state with the
// settings file it is given, as the application would after a restart, and prints which
// microphone the call uses and what the screen said:
//   call_device_probe STORE URL TOKEN  -> "active=<id>" and "snack=<text>" lines, 0 once the
//                                         microphone is published, 1 on a time-out
#include "platform/file_settings_store.h"
#include "platform/livekit/livekit_room_factory.h"
#include "screens/livekit_call_state.h"
#include "test_services.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    kv::test::TestServices env;
    kv::FileSettingsStore store(args.value(1));
    env.services.settings = &store;
    env.services.roomFactory = kv::room::livekitRoomFactory();

    kv::LivekitCallState call;
    QObject::connect(&call, &kv::ScreenState::snackRequested, &call,
                     [](const QString &text) { std::printf("snack=%s\n", qPrintable(text)); });
    call.setProperty("roomName", QStringLiteral("probe"));
    call.setProperty("token", args.value(3));
    call.setProperty("serverUrl", args.value(2));
    call.begin();
    const bool published = QTest::qWaitFor(
        [&] {
            const auto *local = call.room() ? call.room()->localParticipant() : nullptr;
            return local && !local->isMuted();
        },
        30'000);
    if (published)
        std::printf("active=%s\n", qPrintable(call.room()->activeDevice(kv::DeviceKind::Microphone)));
    std::fflush(stdout);
    // Leaving hands the room to a disconnect that runs on; exit only once it is done, or the
    // room and that disconnect would still be in flight when the process ends.
    const QPointer<QObject> room = call.room();
    call.setShown(false);
    const bool left = QTest::qWaitFor([&] { return room.isNull(); }, 10'000);
    if (!left)
        std::fprintf(stderr, "the room was still leaving\n");
    return published ? 0 : 1;
}
