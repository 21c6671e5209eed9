// Choosing and losing devices during a call, against a real livekit-server with LiveKit's
// Node SDK as the listener. Microphones are sources of a private PulseAudio server that the
// tests plug in and pull out (each carries its own tone, so the peer tells them apart by
// pitch); cameras are test patterns behind the media seam.
#include "livekit_fixture.h"
#include "platform/file_settings_store.h"
#include "platform/livekit/livekit_room.h"
#include "platform/livekit/livekit_room_factory.h"
#include "platform/livekit/media/media_devices.h"
#include "platform/livekit/media/microphone_level.h"
#include "screens/livekit_call_state.h"
#include "test_media_devices.h"
#include "test_services.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

using namespace kv;
using namespace kv::room;
using kv::test::LivekitServer;
using kv::test::NodePeer;
using kv::test::PeerCounts;

namespace {

// Sources and tones on the private PulseAudio server (scripts/with-pulseaudio).
class PulseRig {
public:
    ~PulseRig()
    {
        // Newest first: a source goes with the sink it listens to.
        for (auto it = m_modules.crbegin(); it != m_modules.crend(); ++it)
            pactl({QStringLiteral("unload-module"), *it});
        for (GstElement *tone : std::as_const(m_tones)) {
            gst_element_set_state(tone, GST_STATE_NULL);
            gst_object_unref(tone);
        }
    }

    static QString missing()
    {
        if (qEnvironmentVariable("KV_PULSE_SERVER").isEmpty())
            return QStringLiteral("no private PulseAudio server (scripts/with-pulseaudio)");
        if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            return QStringLiteral("pactl is missing");
        return {};
    }

    // Plays a tone into a sink ("kv_null" is the default output, whose monitor is the
    // default source).
    bool playTone(const QString &sink, int hz)
    {
        const QByteArray line = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5 freq=%1 ! "
                                               "pulsesink device=%2")
                                    .arg(hz)
                                    .arg(sink)
                                    .toUtf8();
        GstElement *tone = gst_parse_launch(line.constData(), nullptr);
        if (!tone || gst_element_set_state(tone, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
        m_tones.append(tone);
        return true;
    }

    // A microphone the way a headset's appears: a source of its own (no output's monitor),
    // named and described, carrying a tone.
    bool addMicrophone(const QString &name, const QString &description, int hz)
    {
        const QString sink = name + QStringLiteral("_tone");
        if (load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink}).isEmpty() || !playTone(sink, hz))
            return false;
        m_descriptions.insert(name, description);
        return plug(name);
    }
    bool plug(const QString &name)
    {
        const QString module = load({QStringLiteral("module-remap-source"),
                                     QStringLiteral("master=%1_tone.monitor").arg(name),
                                     QStringLiteral("source_name=") + name,
                                     QStringLiteral("source_properties=device.description=") + m_descriptions.value(name)});
        if (module.isEmpty())
            return false;
        m_plugged.insert(name, module);
        return true;
    }
    // An output of its own (a null sink): what is played there shows at "<name>.monitor".
    bool addSpeaker(const QString &name)
    {
        return !load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name}).isEmpty();
    }
    bool unplug(const QString &name)
    {
        const QString module = m_plugged.take(name);
        m_modules.removeAll(module);
        return !module.isEmpty() && pactl({QStringLiteral("unload-module"), module}).has_value();
    }

private:
    static std::optional<QString> pactl(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), args);
        if (!process.waitForFinished(10'000) || process.exitCode() != 0) {
            qWarning() << "pactl" << args << "failed:" << process.readAllStandardError();
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString load(QStringList args)
    {
        args.prepend(QStringLiteral("load-module"));
        const auto module = pactl(args);
        if (!module)
            return {};
        m_modules.append(*module);
        return *module;
    }

    QStringList m_modules;
    QHash<QString, QString> m_plugged; // source name -> its module
    QHash<QString, QString> m_descriptions;
    QList<GstElement *> m_tones;
};

// How loud a PulseAudio source is, measured all the time while the object lives.
class Listener {
public:
    explicit Listener(const QString &source)
    {
        GstElement *src = gst_element_factory_make("pulsesrc", nullptr);
        g_object_set(src, "device", source.toUtf8().constData(), nullptr);
        m_level = std::make_unique<lk::media::MicrophoneLevel>(src);
        m_pipeline = gst_pipeline_new(nullptr);
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), m_level->bin(), sink, nullptr);
        gst_element_link(m_level->bin(), sink);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~Listener()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    double level() const { return m_level->level(); }

private:
    std::unique_ptr<lk::media::MicrophoneLevel> m_level;
    GstElement *m_pipeline = nullptr;
};

bool near(double hz, int wanted)
{
    return std::abs(hz - wanted) < wanted * 0.1;
}

Publication *publicationOf(Participant *p, TrackSource source)
{
    if (!p)
        return nullptr;
    for (Publication *pub : p->publications()) {
        if (pub->source() == source)
            return pub;
    }
    return nullptr;
}

// The sids of what the peer sees us publish from one source.
QStringList peerSids(NodePeer &peer, const QString &source)
{
    QStringList sids;
    if (const auto list = peer.sources()) {
        for (const auto &pub : *list) {
            if (pub.identity == QLatin1String("kv-me") && pub.source == source)
                sids.append(pub.sid);
        }
    }
    return sids;
}

const QString kMicA = QStringLiteral("pulse:kv_mic_a");
const QString kMicB = QStringLiteral("pulse:kv_mic_b");

} // namespace

class TestLivekitDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<LivekitServer> m_server;
    QString m_room;

    // Plain sound: a sine would be taken for noise and for an echo.
    static RoomOptions plainAudio()
    {
        RoomOptions options;
        options.audio.echoCancellation = false;
        options.audio.noiseSuppression = false;
        options.audio.autoGainControl = false;
        return options;
    }

    std::unique_ptr<lk::LivekitRoom> newRoom(const RoomOptions &options,
                                             std::shared_ptr<lk::media::MediaDevices> devices)
    {
        lk::LivekitTimings timings;
        timings.connect = std::chrono::seconds(20);
        return std::make_unique<lk::LivekitRoom>(options, timings, std::move(devices));
    }

    bool join(RoomClient &room, const QString &identity) { return kv::test::joinRoom(room, *m_server, identity, m_room); }

    bool startPeer(NodePeer &peer)
    {
        QString error;
        if (!peer.start(m_server->url(), m_server->token("guest", "guest", m_room), &error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    // Our room on this machine's devices (the private PulseAudio server) with that
    // microphone remembered, joined as "kv-me"; null when it did not connect.
    std::unique_ptr<lk::LivekitRoom> joinWithMicrophone(const QString &microphone)
    {
        RoomOptions options = plainAudio();
        options.devices.microphone = microphone;
        auto room = newRoom(options, lk::media::systemMediaDevices());
        return join(*room, "kv-me") ? std::move(room) : nullptr;
    }

    // Until the peer hears our microphone at that pitch.
    static std::optional<PeerCounts> peerHears(NodePeer &peer, int hz)
    {
        return peer.waitForCounts(
            [hz](const PeerCounts &c) { return near(c.track("kv-me", "microphone").hz, hz); }, 20'000);
    }

private slots:
    void initTestCase()
    {
        if (const QString missing = kv::test::missingLivekitParts(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        gst_init(nullptr, nullptr);
    }

    void init()
    {
        QString error;
        m_server = kv::test::startLivekitServer(&error);
        QVERIFY2(m_server, qPrintable(error));
        m_room = LivekitServer::uniqueName(QStringLiteral("devices"));
    }

    void cleanup() { m_server.reset(); }

    // The remembered microphone is used from the start; picking another one mid-call goes
    // on in the same publication, and the peer hears the new one.
    void switchingTheMicrophoneKeepsThePublication()
    {
        if (const QString missing = PulseRig::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        PulseRig pulse;
        QVERIFY(pulse.addMicrophone("kv_mic_a", "Headset-A", 500));
        QVERIFY(pulse.addMicrophone("kv_mic_b", "USB-microfoon", 1000));
        NodePeer peer;
        QVERIFY(startPeer(peer));
        auto room = joinWithMicrophone(kMicA);
        QVERIFY(room);

        // Listed by their names, monitors of outputs left out.
        QTRY_VERIFY_WITH_TIMEOUT(room->devices(DeviceKind::Microphone).contains(DeviceInfo{kMicB, "USB-microfoon"}),
                                 5'000);
        QVERIFY(room->devices(DeviceKind::Microphone).contains(DeviceInfo{kMicA, "Headset-A"}));
        for (const DeviceInfo &device : room->devices(DeviceKind::Microphone))
            QVERIFY2(!device.id.endsWith(".monitor"), qPrintable(device.id));

        kv::test::runTask(room->setMicrophoneEnabled(true));
        QCOMPARE(room->activeDevice(DeviceKind::Microphone), kMicA);
        const QString sid = publicationOf(room->localParticipant(), TrackSource::Microphone)->sid();
        const auto before = peerHears(peer, 500);
        QVERIFY2(before, qPrintable(peer.log()));

        // Our tone makes us a speaker here, from our own level; muted, at once no more.
        QTRY_VERIFY2_WITH_TIMEOUT(room->localParticipant()->speaking(),
                                  qPrintable(QStringLiteral("level %1").arg(room->microphoneLevel())), 5'000);
        QVERIFY2(room->microphoneLevel() > 0.1, qPrintable(QString::number(room->microphoneLevel())));
        const QList<QJsonObject> speakerEvents = peer.events("active_speakers");
        const bool serverNamedUs = std::any_of(speakerEvents.cbegin(), speakerEvents.cend(), [](const QJsonObject &e) {
            return e.value("identities").toArray().contains("kv-me");
        });
        qInfo() << "the server named us an active speaker to the peer:" << serverNamedUs;
        kv::test::runTask(room->setMicrophoneEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(!room->localParticipant()->speaking(), 1'000);
        kv::test::runTask(room->setMicrophoneEnabled(true));

        QSignalSpy notices(room.get(), &RoomClient::deviceNotice);
        room->chooseDevice(DeviceKind::Microphone, kMicB);
        QCOMPARE(room->activeDevice(DeviceKind::Microphone), kMicB);
        const auto after = peerHears(peer, 1000);
        QVERIFY2(after, qPrintable(peer.log()));
        // What the peer decoded over the switch against the time that passed.
        const double ms = after->ms - before->ms;
        const qint64 samples =
            after->track("kv-me", "microphone").samples - before->track("kv-me", "microphone").samples;
        qInfo() << "across the switch the peer decoded" << samples << "samples in" << ms << "ms:" << ms - samples / 48.0
                << "ms short";

        QCOMPARE(publicationOf(room->localParticipant(), TrackSource::Microphone)->sid(), sid);
        QCOMPARE(peerSids(peer, "microphone"), QStringList{sid});
        QVERIFY(peer.events("unpublished").isEmpty());
        QCOMPARE(notices.size(), 0); // the user's own choice needs no message

        // A device that cannot be opened is refused and the running one stays.
        bool refused = false;
        try {
            room->chooseDevice(DeviceKind::Microphone, QStringLiteral("pulse:kv_absent"));
        } catch (const RoomError &) {
            refused = true;
        }
        QVERIFY(refused);
        QCOMPARE(room->activeDevice(DeviceKind::Microphone), kMicB);
        QVERIFY(peerHears(peer, 1000));
    }

    // The chosen microphone pulled out: the default takes over with a message and the call
    // goes on; another one plugged in changes nothing; the chosen one back takes over again.
    void unpluggingTheMicrophoneFallsBackAndReturns()
    {
        if (const QString missing = PulseRig::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        PulseRig pulse;
        QVERIFY(pulse.playTone("kv_null", 300)); // what the default source hears
        QVERIFY(pulse.addMicrophone("kv_mic_b", "USB-microfoon", 1000));
        NodePeer peer;
        QVERIFY(startPeer(peer));
        auto room = joinWithMicrophone(kMicB);
        QVERIFY(room);
        kv::test::runTask(room->setMicrophoneEnabled(true));
        const QString sid = publicationOf(room->localParticipant(), TrackSource::Microphone)->sid();
        QVERIFY2(peerHears(peer, 1000), qPrintable(peer.log()));

        QSignalSpy notices(room.get(), &RoomClient::deviceNotice);
        QVERIFY(pulse.unplug("kv_mic_b"));
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10'000);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("USB-microfoon niet gevonden, standaardapparaat gebruikt"));
        QCOMPARE(room->activeDevice(DeviceKind::Microphone), QString());
        QVERIFY2(peerHears(peer, 300), qPrintable(peer.log()));
        QCOMPARE(room->connectionState(), ConnectionState::Connected);

        QVERIFY(pulse.addMicrophone("kv_mic_c", "Webcam-microfoon", 700));
        QTRY_VERIFY_WITH_TIMEOUT(room->devices(DeviceKind::Microphone).contains(
                                     DeviceInfo{QStringLiteral("pulse:kv_mic_c"), "Webcam-microfoon"}),
                                 10'000);
        QCOMPARE(room->activeDevice(DeviceKind::Microphone), QString());
        QCOMPARE(notices.size(), 1);

        QVERIFY(pulse.plug("kv_mic_b"));
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 10'000);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("USB-microfoon weer in gebruik"));
        QCOMPARE(room->activeDevice(DeviceKind::Microphone), kMicB);
        QVERIFY2(peerHears(peer, 1000), qPrintable(peer.log()));
        QCOMPARE(peerSids(peer, "microphone"), QStringList{sid});
    }

    // The sound of the others moves to the chosen output and leaves the one before.
    void switchingTheOutputMovesThePlayback()
    {
        if (const QString missing = PulseRig::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        PulseRig pulse;
        QVERIFY(pulse.addSpeaker("kv_speakers"));
        NodePeer peer;
        QVERIFY(startPeer(peer));
        auto room = joinWithMicrophone({});
        QVERIFY(room);
        QVERIFY(peer.publish(320, 180, 15, true)); // its tone is what we play
        const QString speakers = QStringLiteral("pulse:kv_speakers");
        auto listed = [&] {
            const QList<DeviceInfo> outputs = room->devices(DeviceKind::Speaker);
            return std::any_of(outputs.cbegin(), outputs.cend(), [&](const DeviceInfo &d) { return d.id == speakers; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 5'000);

        Listener before(QStringLiteral("kv_null.monitor")); // the default output
        Listener after(QStringLiteral("kv_speakers.monitor"));
        QTRY_VERIFY2_WITH_TIMEOUT(before.level() > 0.01, qPrintable(QString::number(before.level())), 20'000);
        QVERIFY2(after.level() < 0.001, qPrintable(QString::number(after.level())));

        room->chooseDevice(DeviceKind::Speaker, speakers);
        QCOMPARE(room->activeDevice(DeviceKind::Speaker), speakers);
        QTRY_VERIFY2_WITH_TIMEOUT(after.level() > 0.01, qPrintable(QString::number(after.level())), 10'000);
        QTRY_VERIFY2_WITH_TIMEOUT(before.level() < 0.001, qPrintable(QString::number(before.level())), 10'000);
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
    }

    // Chosen in one run of the program, used by the next (another process, the same settings
    // file); gone by then, the default is used and the screen says so.
    void theChoiceSurvivesARestart()
    {
        if (const QString missing = PulseRig::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        PulseRig pulse;
        QVERIFY(pulse.addMicrophone("kv_mic_b", "USB-microfoon", 1000));
        QTemporaryDir dir;
        const QString storePath = dir.filePath("settings.json");
        {
            kv::test::TestServices env;
            FileSettingsStore store(storePath);
            env.services.settings = &store;
            env.services.roomFactory = livekitRoomFactory();
            LivekitCallState call;
            call.setProperty("roomName", m_room);
            call.setProperty("token", QString::fromLatin1(m_server->token("kv-first", "kv-first", m_room)));
            call.setProperty("serverUrl", m_server->url());
            call.begin();
            QTRY_VERIFY_WITH_TIMEOUT(call.room() && call.room()->localParticipant(), 20'000);
            QTRY_VERIFY_WITH_TIMEOUT(call.microphones().size() >= 2, 10'000);
            call.chooseDevice(QStringLiteral("microphone"), kMicB);
            QTRY_COMPARE_WITH_TIMEOUT(store.values().value(deviceSettingsKey(DeviceKind::Microphone)), kMicB, 5'000);
            QCOMPARE(call.room()->activeDevice(DeviceKind::Microphone), kMicB);
            // The menu ticks the running one.
            for (const QVariant &entry : call.microphones()) {
                const QVariantMap map = entry.toMap();
                QCOMPARE(map.value("checked").toBool(), map.value("id").toString() == kMicB);
            }
            call.setShown(false);
        }

        auto runProbe = [&](const QString &identity) {
            QProcess probe;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            probe.setProcessEnvironment(env);
            probe.start(QStringLiteral(KV_DEVICE_PROBE),
                        {storePath, m_server->url(), QString::fromLatin1(m_server->token(identity, identity, m_room))});
            const bool done = probe.waitForFinished(60'000) && probe.exitCode() == 0;
            const QString out = QString::fromUtf8(probe.readAllStandardOutput());
            if (!done)
                qWarning() << "probe failed:" << out << probe.readAllStandardError();
            return done ? out.split(u'\n', Qt::SkipEmptyParts) : QStringList{QStringLiteral("failed")};
        };
        QCOMPARE(runProbe("kv-second"), QStringList{"active=" + kMicB});
        QVERIFY(pulse.unplug("kv_mic_b"));
        const QStringList third = runProbe("kv-third");
        QVERIFY2(third.contains("active="), qPrintable(third.join(" | ")));
        QVERIFY2(third.contains("snack=Gekozen microfoon niet gevonden, standaardapparaat gebruikt"),
                 qPrintable(third.join(" | ")));
    }

    // Two cameras behind the seam: switching keeps the publication, the peer gets the other
    // picture (at its own size), and the camera pulled out gives way to the default.
    void switchingTheCameraKeepsThePublication()
    {
        NodePeer peer;
        QVERIFY(startPeer(peer));
        kv::test::TestMediaOptions media;
        media.cameras = {{QStringLiteral("cam-front"), QStringLiteral("Ingebouwde camera")},
                         {QStringLiteral("cam-usb"), QStringLiteral("USB-camera")}};
        auto devices = std::make_shared<kv::test::TestMediaDevices>(media);
        RoomOptions options;
        options.camera.width = 640;
        options.camera.height = 360;
        auto room = newRoom(options, devices);
        QVERIFY(join(*room, "kv-me"));
        kv::test::runTask(room->setCameraEnabled(true));
        const QString sid = publicationOf(room->localParticipant(), TrackSource::Camera)->sid();
        auto peerSeesWidth = [&](int width) {
            return peer.waitForCounts(
                [width](const PeerCounts &c) { return c.track("kv-me", "camera").width == width; }, 20'000);
        };
        const auto first = peerSeesWidth(640);
        QVERIFY2(first, qPrintable(peer.log()));

        room->chooseDevice(DeviceKind::Camera, QStringLiteral("cam-usb")); // sends 320 × 180
        const auto second = peerSeesWidth(320);
        QVERIFY2(second, qPrintable(peer.log()));
        QVERIFY(second->track("kv-me", "camera").frames > first->track("kv-me", "camera").frames);
        QCOMPARE(peerSids(peer, "camera"), QStringList{sid});

        QSignalSpy notices(room.get(), &RoomClient::deviceNotice);
        devices->unplug(DeviceKind::Camera, QStringLiteral("cam-usb"));
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 5'000);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("USB-camera niet gevonden, standaardapparaat gebruikt"));
        QVERIFY2(peerSeesWidth(640), qPrintable(peer.log()));
        QCOMPARE(peerSids(peer, "camera"), QStringList{sid});
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
    }
};

QTEST_MAIN(TestLivekitDevices)
#include "tst_livekit_devices.moc"
