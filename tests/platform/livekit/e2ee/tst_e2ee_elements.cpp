// The frame encryption elements in real GStreamer pipelines.
#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/e2ee/frame_encryptor.h"

#include <QTest>
#include <atomic>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>

using namespace kv::room::lk::e2ee;

namespace {

// Derived on the first call and kept for the whole process, so the returned reference stays valid
// across tests and repeated calls pay nothing for the derivation.
const FrameKey &meetingKey()
{
    static const FrameKey key = deriveFrameKey("Kessmar_Vergaderen-testsleutel_0123456789ab");
    return key;
}

// The wrong key for the receiving side: encryptor and decryptor both work, but their keys do not
// match.
const FrameKey &otherKey()
{
    static const FrameKey key = deriveFrameKey("another-meeting-key-text-of-43-characters__");
    return key;
}

// Buffers passing a pad, lists counted by their length (payloaders push lists).
std::atomic<int> *counterOn(GstElement *pipeline, const char *element, const char *pad)
{
    // Lives on the heap because a streaming thread increments it while the test thread reads it.
    // The probe owns it: the destroy callback given below deletes it when the probe goes away.
    auto *count = new std::atomic<int>(0);
    // This lookup and the pad lookup both return a new reference, which is why both are released
    // before returning. The names have to exist in the pipeline.
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), element);
    GstPad *p = gst_element_get_static_pad(e, pad);
    // Both types are in the mask because a payloader may push one frame as a single list. A list
    // of five packets adds 5, a plain buffer adds 1.
    gst_pad_add_probe(p, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            const bool list = GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST;
            *static_cast<std::atomic<int> *>(data) += list ? int(gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))) : 1;
            // The probe only watches; OK lets the data travel on unchanged.
            return GST_PAD_PROBE_OK;
        },
        count, [](gpointer data) { delete static_cast<std::atomic<int> *>(data); });
    gst_object_unref(p);
    gst_object_unref(e);
    // Borrowed by the caller. Read it before the last unref of the pipeline, which destroys the
    // pad and with it the probe and this counter.
    return count;
}

// Outcome of one playback. When playToEnd returns, either eos is true or error has a text, not
// both, because the loop stops at whichever comes first.
struct Run {
    bool eos = false;
    QString error;
    QList<bool> decryptStates; // "decrypting" of every kv-frame-decrypt message, in order
};

// Plays the pipeline to its end (or an error), collecting the decryptor's messages.
Run playToEnd(GstElement *pipeline)
{
    Run run;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Element messages keep the loop going; only end of stream, an error text or a timeout ends
    // it.
    while (!run.eos && run.error.isEmpty()) {
        // The 60 seconds count for each wait, not for the whole run, so every matching message
        // starts a new period. Messages of other types are thrown away by the filtered pop.
        GstMessage *msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT));
        if (!msg) {
            run.error = "timed out";
            break;
        }
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
            run.eos = true;
        } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            // Parsing hands over an error that has to be freed here; the debug text is declined
            // with the null argument.
            GError *err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            run.error = QString::fromUtf8(err->message);
            g_error_free(err);
        } else if (const std::optional<bool> decrypting = frameDecryptStateOf(msg)) {
            run.decryptStates << *decrypting;
        }
        // A popped message belongs to the caller, whichever branch handled it.
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    // Going to NULL stops the streaming threads, so counters and element properties no longer
    // change when the caller compares them. It comes after the loop because a pipeline flushes its
    // bus on the way down and unread messages would be lost.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return run;
}

// Reads one of the decryptor's statistics. The variable has to be 64 bits wide, since g_object_get
// writes through an untyped pointer according to the property's type, and the closing nullptr ends
// its argument list.
guint64 counter(GstElement *pipeline, const char *element, const char *property)
{
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), element);
    guint64 value = 0;
    g_object_get(e, property, &value, nullptr);
    gst_object_unref(e);
    return value;
}

// Hands out a borrowed pointer, so callers can nest the call without an unref. They must not
// release it or use it after the pipeline is gone.
GstElement *byName(GstElement *pipeline, const char *name)
{
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    gst_object_unref(e); // the pipeline keeps it alive
    return e;
}

// What the receiving side is given: the sender's key, a different one, or no setElementKey call at
// all.
enum class Keys { Same, Other, None };

} // namespace

// Lets the enum travel through the QVariant based test table. The macro has to stand at global
// scope, hence outside the namespace above.
Q_DECLARE_METATYPE(Keys)

class TstE2eeElements : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other test functions and skips them if it fails, so a missing
    // element shows up here by name and not as a parse error in each pipeline.
    void initTestCase()
    {
        // GStreamer must be initialised before elements can be registered or created.
        gst_init(nullptr, nullptr);
        registerElements();
        registerElements(); // a second call changes nothing
        for (const char *name : {"kvframeencrypt", "kvframedecrypt", "kvvp8pay"}) {
            GstElement *e = gst_element_factory_make(name, nullptr);
            QVERIFY2(e, name);
            gst_object_unref(e);
        }
    }

    // The column names and types have to match the QFETCH lines of the test function.
    void carriesFramesEndToEnd_data()
    {
        QTest::addColumn<QString>("pipeline");
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<bool>("decoded");
        // At 800000 bit/s and 30 frames a second a frame averages about 3300 bytes, so mtu=500
        // splits it over several packets and the depayloader must join them again. With
        // keyframe-max-dist=15 the 45 frames hold several key frames, which covers both header
        // lengths. On the sink, drop with max-buffers=1 keeps an unread queue from blocking, and
        // wait-on-eos=false lets the end be reported although no sample is pulled.
        const QString vp8 = "videotestsrc num-buffers=45 ! video/x-raw,width=320,height=240,framerate=30/1 "
                            "! vp8enc name=encoder deadline=1 keyframe-max-dist=15 target-bitrate=800000 "
                            "! kvframeencrypt name=encrypt ! kvvp8pay mtu=500 name=pay ! rtpvp8depay "
                            "! kvframedecrypt name=decrypt ! vp8dec name=decoder ! appsink name=sink sync=false wait-on-eos=false drop=true max-buffers=1";
        // Opus goes through the stock RTP payloader. Forty source buffers give some forty encoded
        // frames, above the minimum of 30 checked below.
        const QString opus = "audiotestsrc num-buffers=40 ! audioconvert ! audioresample ! opusenc name=encoder "
                             "! kvframeencrypt name=encrypt ! rtpopuspay name=pay ! rtpopusdepay "
                             "! kvframedecrypt name=decrypt ! opusdec name=decoder ! appsink name=sink sync=false wait-on-eos=false drop=true max-buffers=1";
        QTest::newRow("vp8, same key") << vp8 << Keys::Same << true;
        QTest::newRow("vp8, other key") << vp8 << Keys::Other << false;
        // With no key the decryptor must count failures and push nothing, just as with a wrong
        // key.
        QTest::newRow("vp8, receiver without key") << vp8 << Keys::None << false;
        QTest::newRow("opus, same key") << opus << Keys::Same << true;
        QTest::newRow("opus, other key") << opus << Keys::Other << false;
    }
    void carriesFramesEndToEnd()
    {
        QFETCH(QString, pipeline);
        QFETCH(Keys, keys);
        QFETCH(bool, decoded);
        GError *err = nullptr;
        GstElement *p = gst_parse_launch(pipeline.toUtf8().constData(), &err);
        // gst_parse_launch can return a pipeline and an error together, so both are checked.
        QVERIFY2(p && !err, err ? err->message : "no pipeline");
        // Keys go in before playback, since frames that reach the encryptor without a key are
        // dropped and the counts would not match.
        setElementKey(byName(p, "encrypt"), meetingKey());
        if (keys != Keys::None)
            setElementKey(byName(p, "decrypt"), keys == Keys::Same ? meetingKey() : otherKey());

        // The four counters follow the stream: plain frames, RTP packets, frames the decryptor let
        // through, and decoded output. Comparing neighbours shows where frames get lost.
        std::atomic<int> *encoded = counterOn(p, "encoder", "src");
        std::atomic<int> *packets = counterOn(p, "pay", "src");
        std::atomic<int> *intoDecoder = counterOn(p, "decoder", "sink");
        // Counted on the pad, before the appsink drops old samples from its queue of one.
        std::atomic<int> *outOfDecoder = counterOn(p, "sink", "sink");
        // Every frame on the wire carries the trailer: 12-byte IV, key index 0.
        auto *trailers = new std::atomic<int>(0);
        GstPad *encrypted = gst_element_get_static_pad(byName(p, "encrypt"), "src");
        // Watches single buffers only. Lists would go uncounted here and the comparison with the
        // frame count would fail.
        gst_pad_add_probe(encrypted, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                GstMapInfo map;
                GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
                if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                    // A sealed frame is 30 bytes longer than its plaintext: 16 of tag, 12 of IV
                    // and these two. The size test comes first, so the indexes from the end cannot
                    // run below zero.
                    if (map.size > 30 && map.data[map.size - 2] == 12 && map.data[map.size - 1] == 0)
                        ++*static_cast<std::atomic<int> *>(data);
                    gst_buffer_unmap(b, &map);
                }
                return GST_PAD_PROBE_OK;
            },
            trailers, [](gpointer data) { delete static_cast<std::atomic<int> *>(data); });
        // Only our reference goes; the pad and its probe live on inside the element.
        gst_object_unref(encrypted);

        const Run run = playToEnd(p);
        QVERIFY2(run.eos, qPrintable(run.error));
        const int frames = encoded->load();
        // Without a minimum, a pipeline that produced nothing would pass the comparisons below
        // with zero equal to zero.
        QVERIFY(frames >= 30);
        QCOMPARE(trailers->load(), frames);
        // A frame takes at least one packet, and more when it exceeds the mtu.
        QVERIFY(packets->load() >= frames);
        if (decoded) {
            QCOMPARE(intoDecoder->load(), frames);
            QVERIFY(outOfDecoder->load() >= frames - 2); // a decoder may hold back its last frames
            QCOMPARE(counter(p, "decrypt", "decrypted"), guint64(frames));
            QCOMPARE(counter(p, "decrypt", "failed"), guint64(0));
            // One entry for all frames: the element reports a change of state, not each frame.
            QCOMPARE(run.decryptStates, QList<bool>{true});
        } else {
            // Undecryptable frames must stop at the decryptor. The run still ends in EOS, so they
            // are not pipeline errors.
            QCOMPARE(intoDecoder->load(), 0);
            QCOMPARE(outOfDecoder->load(), 0);
            QCOMPARE(counter(p, "decrypt", "failed"), guint64(frames));
            QCOMPARE(run.decryptStates, QList<bool>{false});
        }
        // Last, because it frees the counters read above.
        gst_object_unref(p);
    }

    // Without encryption kvvp8pay is a plain VP8 payloader that rtpvp8depay understands.
    void payloadsPlainVp8()
    {
        // Neither encryption element is present and no key is set, so the payloader sees ordinary
        // VP8 frames, split at 400 bytes.
        GstElement *p = gst_parse_launch(
            "videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240 ! vp8enc name=encoder deadline=1 "
            "! kvvp8pay mtu=400 ! rtpvp8depay ! vp8dec ! appsink name=sink sync=false wait-on-eos=false drop=true max-buffers=1", nullptr);
        QVERIFY(p);
        std::atomic<int> *encoded = counterOn(p, "encoder", "src");
        std::atomic<int> *decoded = counterOn(p, "sink", "sink");
        const Run run = playToEnd(p);
        QVERIFY2(run.eos, qPrintable(run.error));
        QCOMPARE(encoded->load(), 30);
        // Two fewer than the 30 encoded frames, the same allowance for frames a decoder holds
        // back.
        QVERIFY(decoded->load() >= 28);
        gst_object_unref(p);
    }

    // The missing setElementKey call is the point here. The encryptor must neither send plain
    // frames nor raise an error: EOS arrives and the sink has received no buffer.
    void dropsFramesWhileNoKeyIsSet()
    {
        GstElement *p = gst_parse_launch("audiotestsrc num-buffers=10 ! audioconvert ! audioresample ! opusenc "
                                         "! kvframeencrypt ! fakesink name=sink", nullptr);
        QVERIFY(p);
        std::atomic<int> *sent = counterOn(p, "sink", "sink");
        const Run run = playToEnd(p);
        QVERIFY2(run.eos, qPrintable(run.error));
        QCOMPARE(sent->load(), 0);
        gst_object_unref(p);
    }

    // Server-injected frames pass with the trailer stripped; failing and recovering frames
    // each post one state message.
    void passesServerInjectedFramesAndReportsState()
    {
        // An appsrc replaces the encoder, so the test decides the exact bytes and order of the
        // frames.
        GstElement *p = gst_parse_launch("appsrc name=src format=time caps=video/x-vp8 ! kvframedecrypt name=decrypt "
                                         "! appsink name=sink sync=false", nullptr);
        QVERIFY(p);
        const QByteArray trailer = QByteArray::fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
        setSifTrailer(byName(p, "decrypt"), trailer);
        setElementKey(byName(p, "decrypt"), meetingKey());
        // The low bit of the first byte tells the VP8 frame type: 0x50 has it clear, a key frame,
        // and 0xb1 below has it set, a delta frame.
        const QByteArray blank = QByteArray::fromHex("5002009d012a4001f000") + QByteArray(40, '\x11');
        const QByteArray delta = QByteArray::fromHex("b10200") + QByteArray(60, '\x22');
        FrameEncryptor enc;
        enc.setKey(meetingKey(), kSharedKeyIndex);
        // 63 bytes of frame become 93. encrypt returns the bytes it wrote, so comparing with the
        // full size also catches a refusal, which returns 0.
        QByteArray sealed(qsizetype(FrameEncryptor::encryptedSize(std::size_t(delta.size()))), '\0');
        QCOMPARE(enc.encrypt(FrameKind::Vp8, {reinterpret_cast<const std::uint8_t *>(delta.constData()), std::size_t(delta.size())},
                             {reinterpret_cast<std::uint8_t *>(sealed.data()), std::size_t(sealed.size())}),
                 std::size_t(sealed.size()));

        GstElement *src = byName(p, "src");
        // The second frame ends in 30 bytes of 0x0c. It does not match the trailer, and its last
        // two bytes read as IV length 12 and key index 12, for which no key is set, so it fails.
        // The sealed frame then recovers, and the last injected frame must not cause another
        // message. Each push gives its buffer away to appsrc.
        for (const QByteArray &frame : {blank + trailer, blank + QByteArray(30, '\x0c'), sealed, blank + trailer})
            gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(frame.constData(), gsize(frame.size())));
        gst_app_src_end_of_stream(GST_APP_SRC(src));

        gst_element_set_state(p, GST_STATE_PLAYING);
        GstElement *sink = byName(p, "sink");
        QList<QByteArray> passed;
        // Returns null once the queue is empty after the end of stream, or after ten seconds
        // without a sample. This sink does not drop, so all frames that pass are kept.
        while (GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
            GstMapInfo map;
            GstBuffer *b = gst_sample_get_buffer(s);
            QVERIFY(gst_buffer_map(b, &map, GST_MAP_READ));
            // A deep copy, as the mapped memory is gone after the unmap.
            passed << QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
            gst_buffer_unmap(b, &map);
            gst_sample_unref(s);
        }
        // Four frames in, three out: the one that failed is missing, and the injected ones have
        // lost their trailer.
        QCOMPARE(passed, (QList<QByteArray>{blank, delta, blank}));
        QCOMPARE(counter(p, "decrypt", "server-injected"), guint64(2));
        QCOMPARE(counter(p, "decrypt", "decrypted"), guint64(1));
        QCOMPARE(counter(p, "decrypt", "failed"), guint64(1));

        QList<bool> states;
        GstBus *bus = gst_element_get_bus(p);
        // Does not wait: the messages were posted while the frames streamed, before the loop above
        // ended.
        while (GstMessage *msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
            if (const auto decrypting = frameDecryptStateOf(msg))
                states << *decrypting;
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
        QCOMPARE(states, (QList<bool>{false, true}));
        // Only after the bus has been read, since shutting down flushes it.
        gst_element_set_state(p, GST_STATE_NULL);
        gst_object_unref(p);
    }

    // A receiver's key-frame request (upstream force-key-unit) must reach the encoder through
    // kvvp8pay and kvframeencrypt.
    void passesKeyFrameRequestsToTheEncoder()
    {
        // keyframe-max-dist=1000 is far beyond the 40 frames, so after the first frame a key frame
        // is not due by schedule and a second one points to the request.
        GstElement *p = gst_parse_launch(
            "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=240 ! vp8enc name=encoder deadline=1 "
            "keyframe-max-dist=1000 ! kvframeencrypt name=encrypt ! kvvp8pay name=pay ! fakesink sync=false", nullptr);
        QVERIFY(p);
        setElementKey(byName(p, "encrypt"), meetingKey());
        // Shared by three probes on streaming threads, hence the atomics. The probes get it
        // without a destroy callback, so the test deletes it itself.
        struct Seen {
            std::atomic<int> packets{0}, requests{0}, keyFrames{0};
            GstPad *paySrc = nullptr;
        };
        auto *seen = new Seen;
        GstPad *encoderSrc = gst_element_get_static_pad(byName(p, "encoder"), "src");
        seen->paySrc = gst_element_get_static_pad(byName(p, "pay"), "src");
        gst_pad_add_probe(encoderSrc, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
                    ++static_cast<Seen *>(data)->requests;
                return GST_PAD_PROBE_OK;
            }, seen, nullptr);
        gst_pad_add_probe(encoderSrc, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                // Encoders mark frames that depend on others as delta units; a buffer without the
                // flag is a key frame.
                if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT))
                    ++static_cast<Seen *>(data)->keyFrames;
                return GST_PAD_PROBE_OK;
            }, seen, nullptr);
        gst_pad_add_probe(seen->paySrc, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad *pad, GstPadProbeInfo *, gpointer data) {
                // Equality makes the request go out once, at the tenth push; a list counts as one
                // push here. Sending the event to the source pad makes it arrive as if from
                // downstream, and it then travels up through the payloader and the encryptor.
                if (++static_cast<Seen *>(data)->packets == 10)
                    gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 1));
                return GST_PAD_PROBE_OK;
            }, seen, nullptr);
        const Run run = playToEnd(p);
        QVERIFY2(run.eos, qPrintable(run.error));
        QCOMPARE(seen->requests.load(), 1);
        QCOMPARE(seen->keyFrames.load(), 2); // the first frame and the requested one
        gst_object_unref(encoderSrc);
        gst_object_unref(seen->paySrc);
        gst_object_unref(p);
        // After the pipeline's unref, because the probes hold this raw pointer for as long as
        // their pads exist.
        delete seen;
    }
};

// These tests need no display, so the main function creates a QCoreApplication.
QTEST_GUILESS_MAIN(TstE2eeElements)
#include "tst_e2ee_elements.moc"
