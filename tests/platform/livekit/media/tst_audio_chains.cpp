// Audio send chain → receive chain → playback in one pipeline, RTP going straight across.
#include "live_pipeline.h"
#include "platform/livekit/media/audio_playback.h"
#include "platform/livekit/media/audio_receive_chain.h"
#include "platform/livekit/media/audio_send_chain.h"
#include "platform/livekit/media/discard_sink.h"
#include "platform/livekit/media/running_pipeline.h"
#include "sound_meter.h"
#include "test_media_devices.h"

#include <QTest>

#include <memory>

using namespace kv::room::lk::media;
using kv::room::AudioCaptureOptions;
using kv::room::AudioPublishOptions;

namespace {

constexpr int kWaitMs = 20000;   // the machine is shared; a slow run must not fail
constexpr double kAudible = 0.05; // the test tone plays at half scale
constexpr double kSilent = 0.01;

// Capture settings for a microphone that hears the room's own playback in these loops: the
// tone it sends comes back as the echo reference, so a canceller would learn to remove it.
AudioCaptureOptions loopback()
{
    AudioCaptureOptions options;
    options.echoCancellation = false;
    return options;
}

// One room's sound: a playback whose output is metered, in a pipeline of its own.
struct Room {
    kv::test::SoundMeter heard;
    kv::test::LivePipeline pipeline;
    std::unique_ptr<AudioPlayback> playback;

    explicit Room(kv::test::TestMediaOptions devices = {})
    {
        GstElement *output = kv::test::TestMediaDevices(devices).createAudioOutput({});
        GstPad *pad = gst_element_get_static_pad(output, "sink");
        heard.attach(pad);
        gst_object_unref(pad);
        playback = std::make_unique<AudioPlayback>(output);
        gst_bin_add(pipeline.bin(), playback->bin());
    }

    // What was decoded and played and the bus's errors: for failure messages.
    QByteArray report(const AudioReceiveChain &receive) const
    {
        return QStringLiteral("decoded %1 samples; played %2 samples, peak %3; errors: %4")
            .arg(receive.decodedSamples())
            .arg(heard.samples())
            .arg(heard.peak())
            .arg(pipeline.errors().join(' '))
            .toUtf8();
    }

    // Waits for sound to get somewhere; when it does not, where each element and pad of the
    // pipeline stands goes to the log (too long for a failure message).
    template <typename Condition>
    bool waitFor(Condition condition) const
    {
        if (QTest::qWaitFor(condition, kWaitMs))
            return true;
        qWarning().noquote() << "pipeline:" << pipeline.describe();
        return false;
    }

    // A microphone with its tone, sent and received again into the playback.
    struct Link {
        std::unique_ptr<AudioSendChain> send;
        std::unique_ptr<AudioReceiveChain> receive;
        GstPad *input = nullptr;
    };
    Link connectMicrophone(int toneHz, const AudioCaptureOptions &capture = {})
    {
        kv::test::TestMediaOptions options;
        options.toneHz = toneHz;
        return connect(kv::test::TestMediaDevices(options).createMicrophone({}), capture, playback->echoProbeName());
    }
    // Any microphone, its echo cancelled against the named probe (another room's, say).
    Link connect(GstElement *microphone, const AudioCaptureOptions &capture, const QString &echoProbe)
    {
        Link link;
        link.send = std::make_unique<AudioSendChain>(microphone, capture, AudioPublishOptions{}, echoProbe);
        link.receive = std::make_unique<AudioReceiveChain>();
        gst_bin_add_many(pipeline.bin(), link.send->bin(), link.receive->bin(), nullptr);
        gst_element_link(link.send->bin(), link.receive->bin());
        link.input = playback->addInput();
        GstPad *src = gst_element_get_static_pad(link.receive->bin(), "src");
        gst_pad_link(src, link.input);
        gst_object_unref(src);
        return link;
    }
};

} // namespace

class TestAudioChains : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    // The tone crosses Opus RTP, is decoded, counted, mixed and played; echo cancellation,
    // noise suppression and gain control run with the room's settings.
    void toneIsDecodedAndPlayed()
    {
        Room room;
        const auto link = room.connectMicrophone(440);
        QVERIFY(room.pipeline.play());
        QVERIFY2(room.waitFor([&] { return link.receive->decodedSamples() >= 48000; }), room.report(*link.receive)); // a second
        QVERIFY2(room.waitFor([&] { return room.heard.peak() > kAudible; }), room.report(*link.receive));
        QVERIFY2(room.pipeline.errors().isEmpty(), qPrintable(room.pipeline.errors().join('\n')));
    }

    // Muted, the far end hears silence while packets keep their timing; unmuted, the tone.
    void mutedMicrophoneSendsSilence()
    {
        Room room;
        const auto link = room.connectMicrophone(440, loopback());
        QVERIFY(room.pipeline.play());
        QVERIFY2(room.waitFor([&] { return room.heard.peak() > kAudible; }), room.report(*link.receive));

        link.send->setMuted(true);
        QTest::qWait(1500); // what is under way (jitter, mixer latency) plays out
        room.heard.reset();
        QVERIFY2(room.waitFor([&] { return room.heard.samples() >= 48000; }), room.report(*link.receive));
        QVERIFY2(room.heard.peak() < kSilent, qPrintable(QString::number(room.heard.peak())));

        link.send->setMuted(false);
        room.heard.reset();
        QVERIFY2(room.waitFor([&] { return room.heard.peak() > kAudible; }), room.report(*link.receive));
        QVERIFY2(room.pipeline.errors().isEmpty(), qPrintable(room.pipeline.errors().join('\n')));
    }

    // The mixer stops waiting for its inputs once their latency has passed. When nothing, not
    // even the playback's own silence, has arrived by then (a loaded machine starting a call),
    // that is a gap to fill, not the end of all sound for the rest of the call.
    void lateFirstSoundStillPlays()
    {
        Room room;
        GstElement *silence = gst_bin_get_by_name(GST_BIN(room.playback->bin()), "silence");
        QVERIFY(silence);
        GstPad *pad = gst_element_get_static_pad(silence, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer) {
                g_usleep(1500 * 1000); // well past the mixer's 200 ms of input latency
                return GST_PAD_PROBE_REMOVE;
            },
            nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(silence);
        QVERIFY(room.pipeline.play());
        QVERIFY2(room.waitFor([&] { return room.heard.samples() >= 48000; }),
                 qPrintable(QStringLiteral("played %1 samples").arg(room.heard.samples())));

        // An input that comes later is heard.
        const auto link = room.connectMicrophone(440, loopback());
        QVERIFY(gst_bin_sync_children_states(room.pipeline.bin()));
        QVERIFY2(room.waitFor([&] { return room.heard.peak() > kAudible; }), room.report(*link.receive));
        QVERIFY2(room.pipeline.errors().isEmpty(), qPrintable(room.pipeline.errors().join('\n')));
    }

    // A remote participant leaves while playing: its receive chain goes, its sender's pad is
    // handed to a discard sink (as webrtcbin's would be), the other one is still heard.
    void removingOneInputLeavesTheOthersPlaying()
    {
        Room room;
        // These stand for other people's microphones: only one canceller can hold the probe.
        AudioCaptureOptions remote;
        remote.echoCancellation = false;
        auto leaving = room.connectMicrophone(440, remote);
        const auto staying = room.connectMicrophone(660, remote);
        QVERIFY(room.pipeline.play());
        QVERIFY2(room.waitFor([&] {
                     return leaving.receive->decodedSamples() > 0 && staying.receive->decodedSamples() > 0;
                 }),
                 room.report(*staying.receive));

        GstBin *pipeline = room.pipeline.bin();
        RemovalHooks hooks;
        hooks.onUpstreamUnlinked = [pipeline](GstPad *peer) {
            GstElement *discard = makeDiscardSink();
            addToRunning(pipeline, discard, [&] {
                GstPad *sink = gst_element_get_static_pad(discard, "sink");
                const bool linked = gst_pad_link(peer, sink) == GST_PAD_LINK_OK;
                gst_object_unref(sink);
                return linked;
            });
        };
        hooks.onDownstreamUnlinked = [&](GstPad *peer) { room.playback->removeInput(peer); };
        removeFromRunning(leaving.receive->bin(), hooks);
        QVERIFY(!GST_OBJECT_PARENT(leaving.receive->bin()));
        QVERIFY(!GST_OBJECT_PARENT(leaving.input)); // the mixer input is gone too

        const quint64 left = leaving.receive->decodedSamples();
        const quint64 stayed = staying.receive->decodedSamples();
        room.heard.reset();
        QVERIFY2(room.waitFor([&] { return staying.receive->decodedSamples() >= stayed + 48000; }),
                 room.report(*staying.receive));
        QVERIFY(room.heard.peak() > kAudible);
        QCOMPARE(leaving.receive->decodedSamples(), left);
        QVERIFY2(room.pipeline.errors().isEmpty(), qPrintable(room.pipeline.errors().join('\n')));
    }

    // The room's tone plays on the private PulseAudio server, whose monitor is the microphone:
    // every bit of it comes back as echo. Without cancellation the far end keeps hearing it;
    // with it, the canceller (fed by the playback's probe) learns to remove it within seconds.
    void playedSoundIsCancelledFromTheMicrophone()
    {
        const QString server = qEnvironmentVariable("KV_PULSE_SERVER");
        if (server.isEmpty())
            QSKIP("needs a PulseAudio server (run under scripts/with-pulseaudio)");
        // The loudest echo the far end heard in a second, once the canceller had time to adapt.
        const auto echoAtFarEnd = [&](bool cancel) -> double {
            kv::test::TestMediaOptions speakers;
            speakers.pulseServer = server;
            Room near(speakers);
            const auto voice = near.connectMicrophone(440, loopback()); // the other side talking
            GstElement *microphone = gst_element_factory_make("pulsesrc", nullptr);
            g_object_set(microphone, "server", server.toUtf8().constData(), "device", "kv_null.monitor", nullptr);
            AudioCaptureOptions capture;
            capture.echoCancellation = cancel;
            capture.noiseSuppression = false; // a steady tone would be taken for noise
            capture.autoGainControl = false;
            Room far;
            const auto heard = far.connect(microphone, capture, near.playback->echoProbeName());
            if (!near.pipeline.play() || !far.pipeline.play())
                return -1;
            if (!far.waitFor([&] { return heard.receive->decodedSamples() >= 48000; }))
                return -1;
            QTest::qWait(8000);
            far.heard.reset();
            if (!far.waitFor([&] { return far.heard.samples() >= 2 * 48000; })) // a second of stereo
                return -1;
            if (!near.pipeline.errors().isEmpty() || !far.pipeline.errors().isEmpty())
                return -1;
            return far.heard.peak();
        };
        const double plain = echoAtFarEnd(false);
        QVERIFY2(plain > kAudible, qPrintable(QString::number(plain)));
        const double cancelled = echoAtFarEnd(true);
        QVERIFY2(cancelled >= 0 && cancelled < kSilent, qPrintable(QString::number(cancelled)));
    }

    // Two rooms in one process: each microphone's echo canceller binds to its own room's
    // probe (one probe serves one canceller), and starts before any remote sound exists.
    void twoRoomsEachHaveTheirOwnEchoProbe()
    {
        // Declared first, so the pipelines stop before the probes' logs go.
        std::vector<kv::test::BufferLog> packets(2);
        Room first, second;
        QVERIFY(first.playback->echoProbeName() != second.playback->echoProbeName());
        AudioSendChain a(kv::test::TestMediaDevices().createMicrophone({}), {}, {}, first.playback->echoProbeName());
        AudioSendChain b(kv::test::TestMediaDevices().createMicrophone({}), {}, {}, second.playback->echoProbeName());
        GstElement *sinks[] = {makeDiscardSink(), makeDiscardSink()};
        gst_bin_add_many(first.pipeline.bin(), a.bin(), sinks[0], nullptr);
        gst_bin_add_many(second.pipeline.bin(), b.bin(), sinks[1], nullptr);
        QVERIFY(gst_element_link(a.bin(), sinks[0]));
        QVERIFY(gst_element_link(b.bin(), sinks[1]));
        for (int i = 0; i < 2; ++i) {
            GstPad *pad = gst_element_get_static_pad(sinks[i], "sink");
            packets[size_t(i)].attach(pad);
            gst_object_unref(pad);
        }
        QVERIFY(first.pipeline.play());
        QVERIFY(second.pipeline.play());
        QTRY_VERIFY_WITH_TIMEOUT(packets[0].size() >= 10 && packets[1].size() >= 10, kWaitMs);
        QVERIFY2(first.pipeline.errors().isEmpty(), qPrintable(first.pipeline.errors().join('\n')));
        QVERIFY2(second.pipeline.errors().isEmpty(), qPrintable(second.pipeline.errors().join('\n')));
    }

    // The same path into a real (private) PulseAudio server: what the null sink plays is
    // recorded back from its monitor.
    void playsThroughPulseAudio()
    {
        const QString server = qEnvironmentVariable("KV_PULSE_SERVER");
        if (server.isEmpty())
            QSKIP("no private PulseAudio server (pulseaudio not installed, or not run under scripts/with-pulseaudio)");
        kv::test::TestMediaOptions devices;
        devices.pulseServer = server;
        Room room(devices);
        const auto link = room.connectMicrophone(440);
        QVERIFY(room.pipeline.play());

        kv::test::SoundMeter recorded;
        kv::test::LivePipeline monitor;
        GstElement *record = gst_element_factory_make("pulsesrc", nullptr);
        g_object_set(record, "server", server.toUtf8().constData(), "device", "kv_null.monitor", nullptr);
        GstElement *format = gst_element_factory_make("capsfilter", nullptr);
        GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE");
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
        GstElement *sink = makeDiscardSink();
        gst_bin_add_many(monitor.bin(), record, format, sink, nullptr);
        QVERIFY(gst_element_link_many(record, format, sink, nullptr));
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        recorded.attach(pad);
        gst_object_unref(pad);
        QVERIFY(monitor.play());

        QTRY_VERIFY_WITH_TIMEOUT(recorded.peak() > kAudible, kWaitMs);
        QVERIFY2(room.pipeline.errors().isEmpty(), qPrintable(room.pipeline.errors().join('\n')));
        QVERIFY2(monitor.errors().isEmpty(), qPrintable(monitor.errors().join('\n')));
    }
};

QTEST_MAIN(TestAudioChains)
#include "tst_audio_chains.moc"
