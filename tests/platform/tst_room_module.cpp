// The media module: opened on demand, refused with a clear error when missing or foreign, and
// its rooms are the app's RoomClient type (one meta-object on both sides of the module).
#include "platform/room_module.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

using namespace kv::room;

class TestRoomModule : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void refusesWhatIsNotOurModule_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("why");
        const QString missing = m_dir.filePath(QStringLiteral("missing.so"));
        const QString text = m_dir.filePath(QStringLiteral("text.so"));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a library\n");
        f.close();
        QTest::newRow("nothing there") << QStringList{missing} << QStringLiteral("not found in ") + missing;
        QTest::newRow("not a library") << QStringList{text} << QStringLiteral("text.so");
        QTest::newRow("another revision") << QStringList{QStringLiteral(KV_OTHER_ABI_MODULE)}
                                          << QStringLiteral("not a media module of this version");
        QTest::newRow("no candidates") << QStringList{} << QStringLiteral("not found");
    }
    void refusesWhatIsNotOurModule()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QString, why);
        RoomModule module(candidates);
        QVERIFY(!module.load());
        QVERIFY2(module.error().contains(why), qPrintable(module.error()));
        QVERIFY(!module.load()); // the outcome is kept, not tried again
        // A call started anyway gets a message for the user, not a crash.
        const RoomClientFactory factory = module.factory();
        try {
            factory(RoomOptions{});
            QFAIL("a room was made without a module");
        } catch (const RoomError &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("de mediaonderdelen van deze installatie ontbreken of zijn beschadigd"));
        }
    }

    // Readied on a thread of its own: the plugins arrive while this thread runs no event loop,
    // and prepared() turns true from the event loop afterwards. A module that goes while it
    // prepares waits for its step and leaves.
    void preparingLoadsTheCallsPluginsBesideTheGuiThread()
    {
        const auto mapped = [](const char *library) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
        };
        QVERIFY(!mapped("libgstwebrtc.so")); // the first test here to open the module
        {
            RoomModule gone({QStringLiteral(KV_ROOM_MODULE)});
            gone.prepareInBackground();
        }
        RoomModule module({QStringLiteral(KV_ROOM_MODULE)});
        module.prepareInBackground();
        QDeadlineTimer deadline(60'000);
        while (!mapped("libgstopus.so") && !deadline.hasExpired())
            QThread::msleep(20); // no events handled meanwhile
        QVERIFY(mapped("libgstwebrtc.so"));
        QVERIFY(mapped("libgstopus.so"));
        QVERIFY(!module.prepared()); // not before the event loop runs
        QTRY_VERIFY_WITH_TIMEOUT(module.prepared(), 60'000);
        module.prepareInBackground(); // once is enough
        QVERIFY(module.prepared());

        RoomModule missing({m_dir.filePath(QStringLiteral("absent.so"))});
        missing.prepareInBackground();
        QTest::qWait(50);
        QVERIFY(!missing.prepared());
        QVERIFY(!missing.error().isEmpty());
    }

    void theFirstCandidateThatExistsIsOpened()
    {
        RoomModule module({m_dir.filePath(QStringLiteral("absent.so")), QStringLiteral(KV_ROOM_MODULE)});
        QVERIFY2(module.load(), qPrintable(module.error()));
    }

    void roomsFromTheModuleAreTheAppsRoomClients()
    {
        RoomModule module({QStringLiteral(KV_ROOM_MODULE)});
        std::unique_ptr<RoomClient> room = module.factory()(RoomOptions{});
        QVERIFY(room);
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QVERIFY(!room->localParticipant());
        // Without the app's exported symbols the module brings its own copy of RoomClient's
        // meta-object: casts and QML's type checks then fail for every room.
        QObject *object = room.get();
        QCOMPARE(qobject_cast<RoomClient *>(object), room.get());
        int changes = 0;
        QObject::connect(room.get(), &RoomClient::changed, this, [&changes] { ++changes; });
        QMetaObject::invokeMethod(room.get(), "changed");
        QCOMPARE(changes, 1);
    }

    // The module brings only its own code: what it uses of our core and platform libraries
    // resolves to the one shared copy the app loaded, never to a copy inside the module (a
    // second copy would run its global initializers again and hold a second meta-object).
    void theModuleCarriesNoCopyOfOurLibraries_data()
    {
        QTest::addColumn<QByteArray>("symbol");
        QTest::addColumn<QString>("library");
        QTest::newRow("RoomClient's meta-object") << QByteArray("_ZN2kv4room10RoomClient16staticMetaObjectE")
                                                  << QStringLiteral("libkv_platform.so");
        QTest::newRow("the room enums' meta-object") << QByteArray("_ZN2kv4room16staticMetaObjectE")
                                                     << QStringLiteral("libkv_platform.so");
        QTest::newRow("a core function")
            << QByteArray("_ZN2kv13deviceAtStartENS_10DeviceKindERK5QListINS_10DeviceInfoEERK7QString")
            << QStringLiteral("libkv_core.so");
    }
    void theModuleCarriesNoCopyOfOurLibraries()
    {
        QFETCH(QByteArray, symbol);
        QFETCH(QString, library);
        RoomModule module({QStringLiteral(KV_ROOM_MODULE)});
        QVERIFY2(module.load(), qPrintable(module.error()));
        void *handle = dlopen(KV_ROOM_MODULE, RTLD_NOW | RTLD_NOLOAD);
        QVERIFY(handle);
        // Looked up through the module: its own definitions come first, then its libraries'.
        void *address = dlsym(handle, symbol.constData());
        dlclose(handle);
        QVERIFY2(address, symbol.constData());
        Dl_info info{};
        QVERIFY(dladdr(address, &info) && info.dli_fname);
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName(), library);
    }

    // The point of the module: the app itself starts without the call's libraries.
    void theAppDoesNotLoadTheCallLibrariesAtStart()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(KV_APP_EXE)});
        if (!ldd.waitForFinished(30'000) || ldd.exitCode() != 0)
            QSKIP("ldd is not available");
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY(libraries.contains(QStringLiteral("libQt6Quick")));
        // Qt Multimedia (with PulseAudio and its codecs) comes with the call page's first video,
        // libcrypto with the module or the first file sealed in a call.
        for (const char *name : {"libgstreamer-1.0", "libgstwebrtc", "libprotobuf", "libQt6WebSockets", "libQt6Multimedia",
                                 "libpulse", "libcrypto"})
            QVERIFY2(!libraries.contains(QLatin1String(name)), name);
    }
};

QTEST_GUILESS_MAIN(TestRoomModule)
#include "tst_room_module.moc"
