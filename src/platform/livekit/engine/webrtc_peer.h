#pragma once
#include "platform/livekit/engine/ice_servers.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace kv::room::lk {

struct PeerBridge;

// One webrtcbin peer connection in a pipeline of its own. The object lives on the GUI
// thread; what webrtcbin reports from its streaming and ICE threads reaches it only as
// queued calls through a PeerBridge, which is cut before the pipeline is stopped.
class WebrtcPeer : public QObject {
    Q_OBJECT
public:
    enum class State { New, Connecting, Connected, Failed, Closed };
    Q_ENUM(State)

    struct Settings {
        bool addLoopback = false; // libnice skips 127.0.0.1 unless told
        QList<IceServer> iceServers;
        // How long the jitter buffers wait for a missing packet; each stream's first packet
        // also waits this long before it goes on (webrtcbin's default is 200 ms)...
        unsigned receiveLatencyMs = 200;
        // ...unless this many packets in sequence are there already (0: always wait).
        unsigned receiveFastStartPackets = 0;
        // Packets in sequence before a new sender's first packet goes on to its jitter
        // buffer (GStreamer's default, 2, holds a one-packet key frame until the next frame).
        unsigned receiveProbation = 2;
    };

    // A media pad webrtcbin added for something the far end sends. It holds its first
    // packet (a video stream's key frame among the first) until relinkIncoming() gives it
    // a destination; only that stream waits meanwhile.
    struct Incoming {
        QString mid;
        QString media;    // "audio" or "video"
        QString encoding; // "VP8", "OPUS", …
        quint32 ssrc = 0; // the sender's SSRC, 0 when webrtcbin did not say
        std::shared_ptr<GstPad> pad;
        unsigned long hold = 0; // the probe holding it (a gulong)
        quint32 session = 0;    // the RTP session, as rtpbin named the pad behind it
    };

    // A sending m-line: our bin's RTP goes into webrtcbin through it.
    struct SendStream {
        QString trackId; // msid track id of its transceiver: the cid LiveKit matches
        GstPad *webrtcPad = nullptr;
        GstElement *bin = nullptr;
    };

    WebrtcPeer(const QString &name, const Settings &settings, QObject *parent = nullptr);
    ~WebrtcPeer() override; // stops the pipeline; no webrtcbin thread outlives this

    // ---- data channels ----
    // A channel this side opens (before the first offer or later, by DCEP).
    void createDataChannel(const QString &label, bool ordered, int maxRetransmits);
    // Sends on the named channel of this side. False when there is no such channel, or it
    // is not open and its queue of waiting messages is full.
    bool send(const QString &label, const QByteArray &bytes);
    bool isChannelOpen(const QString &label) const;

    // ---- negotiation ----
    void createOffer();                        // -> localDescription("offer", …)
    // An offer made now and applied only by applyHeldOffer() (-> offerHeld): its text can
    // travel before ICE gathers, which then uses the ICE servers set meanwhile.
    void createHeldOffer();
    void applyHeldOffer();
    // The held offer's text once offerHeld has been emitted, until applyHeldOffer().
    QString heldOffer() const { return m_heldOffer; }
    // STUN and TURN servers for what gathers from now on.
    void setIceServers(const QList<IceServer> &servers);
    // Receive-only m-lines, VP8 video and Opus audio, for the far end to send on.
    void addReceiveSections(int audios, int videos);
    // Called on a webrtcbin thread with the answer's text, once it is applied locally and
    // before localDescription is emitted; it must be safe there.
    using AnswerSender = std::function<void(const QString &sdp)>;
    void applyRemoteOffer(const QString &sdp, AnswerSender sent = {}); // -> localDescription("answer", …)
    void applyRemoteAnswer(const QString &sdp);
    // JSON RTCIceCandidateInit text; held until the remote description is in place.
    void addRemoteCandidate(const QString &candidateInit);
    // msid "stream track" of each m-line of the last remote description, by mid.
    QHash<QString, QPair<QString, QString>> remoteMsids() const { return m_remoteMsids; }
    // SSRC -> mid, as the last remote description names them.
    QHash<quint32, QString> remoteSsrcMids() const { return m_remoteSsrcMids; }

    // ---- media ----
    // Takes a floating bin with an "src" pad of RTP, adds it and a send-only m-line for it.
    // Null trackId when webrtcbin refused.
    SendStream addSendStream(GstElement *bin, const QString &streamId);
    // Stops sending on the m-line and removes the bin; a renegotiation tells the far end.
    void removeSendStream(const SendStream &stream);
    // Links a held incoming pad to sinkPad (of an element already in this pipeline), or
    // with none to a sink that discards it, and lets it flow. Once per Incoming; any thread.
    static void relinkIncoming(const Incoming &incoming, GstPad *sinkPad);
    // Lets an incoming pad drop what it carries from now on, so that it can be unlinked (its
    // decoder goes) without its data meeting an unlinked pad, which would stop the shared
    // transport. Returns the probe for resumeIncoming. Any thread.
    static unsigned long dropIncoming(GstPad *pad);
    // Links a dropping pad to sinkPad (of an element already running in this pipeline) and
    // lets it flow again; it keeps dropping when the link fails.
    static bool resumeIncoming(GstPad *pad, unsigned long drop, GstPad *sinkPad);
    // The incoming stream's sender is gone: rtpbin frees its jitter buffer (and its two
    // threads), which it would otherwise keep for the rest of the call. Should its packets
    // come again, they arrive as a new incoming stream.
    void endIncoming(const Incoming &incoming);

    // The pipeline's running time starts again from now. One made ahead runs idle until it is
    // put to use; once it had run for more than about half a second, a remote video's first
    // frame reached its sink ~1 s late. Only before any media flows.
    void restartRunningTime();

    State state() const { return m_state; }
    bool failedToStart() const { return m_pipeline == nullptr; }
    GstElement *pipeline() const { return m_pipeline; }

signals:
    void localDescription(const QString &type, const QString &sdp);
    void localCandidate(const QString &candidateInit); // JSON RTCIceCandidateInit
    void stateChanged(kv::room::lk::WebrtcPeer::State state);
    void channelOpened(const QString &label);
    void channelClosed(const QString &label); // one of ours, after it was open
    void messageReceived(const QString &label, const QByteArray &bytes);
    void incomingStream(const kv::room::lk::WebrtcPeer::Incoming &incoming);
    void remoteDescriptionApplied();
    void offerHeld(const QString &sdp);
    void negotiationNeeded(); // webrtcbin's own view: something changed that an offer must carry
    void errorOccurred(const QString &what); // from webrtcbin: DTLS, ICE, SCTP, RTP
    void mediaError(const QString &what);    // from an element of ours in the pipeline
    // A frame decryptor in the pipeline (by address) started or stopped failing.
    void frameDecryptState(quintptr decryptor, bool decrypting);
    // A receiver's RTCP report on a stream we send: its SSRC and the share lost since its
    // previous report, in 256ths.
    void lossReported(quint32 ssrc, int fractionLost);

private:
    friend struct PeerBridge;
    friend struct PeerSignals;
    struct Channel {
        GstWebRTCDataChannel *channel = nullptr;
        bool open = false;
        QList<QByteArray> pending;
        qsizetype pendingBytes = 0;
    };

    void watchChannel(GstWebRTCDataChannel *channel, bool ours);
    void onChannelOpen(GstWebRTCDataChannel *channel);
    void onChannelClosed(GstWebRTCDataChannel *channel);
    void onLocalDescription(const QString &type, const QString &sdp, bool announce = true);
    void onRemoteDescriptionSet();
    void onCandidate(unsigned mline, const QString &candidate);
    void onConnectionState(int gstState);
    bool sendNow(Channel &channel, const QByteArray &bytes);
    void drainBus();

    QString m_name;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<PeerBridge> m_bridge;
    QHash<QString, Channel> m_ours;              // channels this side created, by label
    QList<GstWebRTCDataChannel *> m_theirs;      // channels the other side opened
    QStringList m_localMids;                     // mid per m-line of our description
    QList<QPair<unsigned, QString>> m_earlyCandidates; // ours, until our description is out
    QHash<QString, QPair<QString, QString>> m_remoteMsids;
    QHash<quint32, QString> m_remoteSsrcMids;
    QString m_heldOffer;
    QString m_localOffer; // the last one, which the server's answer answers
    QTimer m_busDrain;
    bool m_described = false;
    State m_state = State::New;
};

} // namespace kv::room::lk

Q_DECLARE_METATYPE(kv::room::lk::WebrtcPeer::Incoming)
