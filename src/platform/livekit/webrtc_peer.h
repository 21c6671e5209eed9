#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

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
        bool addLoopback = false;  // libnice skips 127.0.0.1 unless told
        QStringList iceServerUrls; // "stun:…", "turn:…" as the server hands them out
        QString turnUsername;
        QString turnCredential;
    };

    WebrtcPeer(const QString &name, const Settings &settings, QObject *parent = nullptr);
    ~WebrtcPeer() override; // stops the pipeline; no webrtcbin thread outlives this

    // A channel this side opens (before the first offer or later, by DCEP).
    void createDataChannel(const QString &label, bool ordered, int maxRetransmits);
    // Sends on the named channel of this side; held back until the channel is open.
    bool send(const QString &label, const QByteArray &bytes);
    bool isChannelOpen(const QString &label) const;

    void createOffer();                     // -> localDescription("offer", …)
    void applyRemoteOffer(const QString &sdp);  // -> localDescription("answer", …)
    void applyRemoteAnswer(const QString &sdp);
    // JSON RTCIceCandidateInit text; held until the remote description is in place.
    void addRemoteCandidate(const QString &candidateInit);

    State state() const { return m_state; }
    bool failedToStart() const { return m_pipeline == nullptr; }

signals:
    void localDescription(const QString &type, const QString &sdp);
    void localCandidate(const QString &candidateInit); // JSON RTCIceCandidateInit
    void stateChanged(kv::room::lk::WebrtcPeer::State state);
    void channelOpened(const QString &label);
    void messageReceived(const QString &label, const QByteArray &bytes);
    void errorOccurred(const QString &what);

private:
    friend struct PeerBridge;
    struct Channel {
        GstWebRTCDataChannel *channel = nullptr;
        bool open = false;
        QList<QByteArray> pending;
    };

    void watchChannel(GstWebRTCDataChannel *channel, bool ours);
    void onChannelOpen(GstWebRTCDataChannel *channel);
    void onLocalDescription(const QString &type, const QString &sdp);
    void onRemoteDescriptionSet();
    void onCandidate(unsigned mline, const QString &candidate);
    void onConnectionState(int gstState);
    void sendNow(Channel &channel, const QByteArray &bytes);

    QString m_name;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<PeerBridge> m_bridge;
    QHash<QString, Channel> m_ours;              // channels this side created, by label
    QList<GstWebRTCDataChannel *> m_theirs;      // channels the other side opened
    QStringList m_localMids;                     // mid per m-line of our description
    QStringList m_heldCandidates;                // remote ones, until the remote description is set
    QList<QPair<unsigned, QString>> m_earlyCandidates; // ours, until our description is out
    bool m_described = false;
    bool m_remoteSet = false;
    State m_state = State::New;
};

} // namespace kv::room::lk
