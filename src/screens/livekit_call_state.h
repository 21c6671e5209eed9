#pragma once
#include "core/featured_speaker.h"
#include "platform/room_client.h"
#include "screens/chat_model.h"
#include "screens/participant_list_model.h"
#include "screens/screen_state.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <memory>

class QTemporaryDir;

namespace kv {
class SettingsStore;
}

namespace kv {

// The state of one call: the seven texts the hub hands over, the room, local media, hands,
// reactions, chat and screen sharing. Operations are split over livekit_call_*.cpp by topic.
// The view (LivekitCallScreen.qml) binds to the properties and item models; every change of
// the room or of this state ends in _redraw(), which hands the models only what changed.
class LivekitCallState : public kv::ScreenState, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // Parameters, fixed once the page is built.
    Q_PROPERTY(QString roomName MEMBER m_roomName NOTIFY parametersChanged)
    Q_PROPERTY(QString title MEMBER m_title NOTIFY parametersChanged)
    Q_PROPERTY(QString token MEMBER m_token NOTIFY parametersChanged)
    Q_PROPERTY(QString serverUrl MEMBER m_serverUrl NOTIFY parametersChanged)
    Q_PROPERTY(QString e2eeKey MEMBER m_e2eeKey NOTIFY parametersChanged)
    Q_PROPERTY(QString joinUrl MEMBER m_joinUrl NOTIFY parametersChanged)
    Q_PROPERTY(QString inviteCode MEMBER m_inviteCode NOTIFY parametersChanged)

    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool micOn READ micOn NOTIFY micOnChanged)
    Q_PROPERTY(bool camOn READ camOn NOTIFY camOnChanged)
    Q_PROPERTY(QVariantMap hands READ hands NOTIFY handsChanged)
    Q_PROPERTY(QVariantMap reactions READ reactions NOTIFY reactionsChanged)
    Q_PROPERTY(bool myHandUp READ _myHandUp NOTIFY handsChanged)
    Q_PROPERTY(kv::ChatModel *chat READ chatModel CONSTANT)
    Q_PROPERTY(bool chatOpen READ chatOpen WRITE setChatOpen NOTIFY chatOpenChanged)
    Q_PROPERTY(int unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(QString chatInput MEMBER m_chatInput NOTIFY chatInputChanged)
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    // File transfers running now, for a small progress line: [{label, fraction}] with
    // fraction from 0 to 1, or -1 while the size is unknown.
    Q_PROPERTY(QVariantList transfers READ transfers NOTIFY transfersChanged)
    // The room's connection as last seen, and the banner over the call: "" while all is well
    // (and during short blips), otherwise the text; canReconnect once the room has given up.
    Q_PROPERTY(kv::room::ConnectionState connectionState READ connectionState NOTIFY connectionChanged)
    Q_PROPERTY(QString connectionBanner READ connectionBanner NOTIFY connectionChanged)
    Q_PROPERTY(bool canReconnect READ canReconnect NOTIFY connectionChanged)

    // The view: every participant, the featured one and the strip (everybody else), as tiles;
    // featuredTile holds the featured participant's tile (none while nobody is featured).
    Q_PROPERTY(kv::ParticipantListModel *participants READ participantsModel CONSTANT)
    Q_PROPERTY(kv::room::Participant *featured READ featured NOTIFY featuredChanged)
    Q_PROPERTY(kv::ParticipantListModel *featuredTile READ featuredModel CONSTANT)
    Q_PROPERTY(kv::ParticipantListModel *strip READ stripModel CONSTANT)
    Q_PROPERTY(QString heading READ heading NOTIFY parametersChanged)
    Q_PROPERTY(QStringList reactionEmoji READ reactionEmoji CONSTANT)
    // The device menus: [{id, name, checked}], the system's default first (id "").
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList cameras READ cameras NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList speakers READ speakers NOTIFY devicesChanged)
    // What the microphone picks up, linear 0..1, for the level on the microphone button; 0
    // while it is off.
    Q_PROPERTY(double micLevel READ micLevel NOTIFY micLevelChanged)

public:
    explicit LivekitCallState(QObject *parent = nullptr);
    ~LivekitCallState() override;

    // Screen start, run once the page has set the parameters (QQmlParserStatus). Tests that
    // build the state in C++ call begin() themselves.
    void classBegin() override {}
    void componentComplete() override { begin(); }
    Q_INVOKABLE void begin();

    // --- start and teardown (livekit_call_start.cpp)
    QCoro::Task<void> _start();
    void _onRoomChange();
    QCoro::Task<void> _hangup();
    static room::RoomOptions roomOptionsFor(const QString &e2eeKey);

    // --- data messages (livekit_call_data.cpp)
    void _onData(const QByteArray &payload, room::Participant *sender);
    // Publishes without waiting; a failure to send is not shown.
    void _publish(QByteArray payload, bool reliable);
    // The local participant's name, or "ik" when it has none.
    QString _ownName() const;

    // --- grid (livekit_call_grid.cpp)
    QList<room::Participant *> _participants() const;
    room::Participant *_featured(); // evaluating may move the hold
    QString _nameFor(const room::Participant *p) const;
    room::Track *_videoFor(const room::Participant *p) const;
    room::Publication *_videoPublicationFor(const room::Participant *p) const;
    // Follows every shown participant and its publications, so that a change of one
    // participant updates its own row without waiting for the room's next change.
    void _watchTiles();
    void _watch(room::Participant *p);
    void _refreshTile(room::Participant *p);
    // What p's tile shows now.
    ParticipantRow _rowFor(room::Participant *p, bool featured) const;
    // One character of a shown name (a whole one outside the basic plane), "?" for none.
    static QString _initialOf(const QString &name);
    static QColor _qualityColor(room::ConnectionQuality quality);
    Q_INVOKABLE QString nameFor(kv::room::Participant *p) const { return _nameFor(p); }
    Q_INVOKABLE QColor qualityColor(kv::room::ConnectionQuality q) const { return _qualityColor(q); }

    // --- control bar and local media (livekit_call_controls.cpp)
    QCoro::Task<void> _toggleMic();
    QCoro::Task<void> _toggleCam();
    bool _myHandUp() const;
    void _toggleHand();
    QCoro::Task<void> _showEmojiBar();
    void _sendReaction(const QString &emoji);
    void _showReaction(const QString &identity, const QString &emoji);

    // --- devices (livekit_call_devices.cpp)
    // The choices remembered in the settings, for the room's start; a store that cannot be
    // read leaves the defaults. Static: it runs on while the screen may go.
    static QCoro::Task<room::DeviceChoices> _rememberedDevices(SettingsStore *settings);
    // Switches the room to the device and remembers it; a device that cannot be opened is
    // reported and nothing is remembered.
    QCoro::Task<void> _chooseDevice(DeviceKind kind, QString id);
    void _watchDevices(room::RoomClient *room);
    QVariantList deviceMenu(DeviceKind kind) const;
    QVariantList microphones() const { return deviceMenu(DeviceKind::Microphone); }
    QVariantList cameras() const { return deviceMenu(DeviceKind::Camera); }
    QVariantList speakers() const { return deviceMenu(DeviceKind::Speaker); }
    double micLevel() const { return m_micOn && m_room ? m_room->microphoneLevel() : 0.0; }
    // kind: "microphone", "camera" or "speaker".
    Q_INVOKABLE void chooseDevice(const QString &kind, const QString &id);

    // --- chat (livekit_call_chat.cpp)
    // Opens the panel: _chatOpen true and _unread 0 in one change, then _scrollChat().
    void _openChat();
    // Asks the view to jump to the newest entry once the next frame is drawn.
    void _scrollChat();
    // Appends an entry made from a received message (or an own one with me true).
    void _appendChatEntry(QVariantMap entry);
    // The same, with what to show after the author's name (datamsg::authorNote).
    void _appendChatEntry(QVariantMap entry, const QString &authorNote);
    void _appendChatEntry(ChatModel::Parts entry, const QString &authorNote);
    // Counts an entry of others as unread while the panel is closed, and asks for the jump.
    void _chatEntryAdded(bool fromOthers);

    // Sends what is typed (trimmed); nothing without text or before the connection. The own
    // entry is shown at once; while the room reconnects it waits, and what cannot go out is
    // marked as not sent.
    void _sendChat();
    // Hands the waiting chat messages to the room, one after the other, while it is connected.
    QCoro::Task<void> _sendWaitingChat();
    // Marks every waiting chat message as not sent.
    void _giveUpWaitingChat();
    // At most this many messages wait for the connection; later ones are not sent.
    static constexpr int kMaxWaitingChat = 50;

    // --- connection (livekit_call_connection.cpp)
    // Follows the room's connection state: banner after the grace period, chat on reconnect.
    void _onConnectionChange();
    void _onReconnectGraceOver();
    // "Opnieuw verbinden" once the room has given up: a new room, started as the first one.
    QCoro::Task<void> _reconnect();

    // --- encrypted files (livekit_call_files.cpp)
    QCoro::Task<void> _shareFile();
    QCoro::Task<void> _downloadFile(QVariantMap file);
    static QString _meetFmtSize(qint64 bytes);
    QVariantList transfers() const { return m_transfers; }
    // Tests shorten the file store's 60 s.
    void setFileTimeout(std::chrono::milliseconds t) { m_fileTimeout = t; }

    // --- remote help (livekit_call_help.cpp)
    void _shareRemoteCode(const QString &code);
    // "Deel code in de chat": false (with a message) when nothing was typed, so the sheet
    // stays open; otherwise shares the code, opens the chat and answers true.
    Q_INVOKABLE bool submitRemoteCode(const QString &text);
    void _helpDownload(bool mac);

    // --- invitation (livekit_call_invite.cpp)
    QString _callInviteText() const;
    Q_INVOKABLE void copyInviteLink();
    Q_INVOKABLE void shareInviteWhatsApp();
    Q_INVOKABLE void shareInviteMail();

    // --- screen sharing (livekit_call_share.cpp)
    QCoro::Task<void> _startDesktopScreenShare(room::Participant *participant);

    // --- flows that start from the control bar (livekit_call_share.cpp, livekit_call_help.cpp,
    //     livekit_call_invite.cpp)
    QCoro::Task<void> _toggleScreenShare();
    void _openRemoteHelp();
    void _shareInvite();
    void _showShareOverlay();
    void _hideShareOverlay();

    // Entry points for the view (the operations above are coroutines or C++-only).
    Q_INVOKABLE void toggleMic() { _toggleMic(); }
    Q_INVOKABLE void toggleCam() { _toggleCam(); }
    Q_INVOKABLE void toggleHand() { _toggleHand(); }
    Q_INVOKABLE void showEmojiBar() { _showEmojiBar(); }
    Q_INVOKABLE void sendReaction(const QString &emoji) { _sendReaction(emoji); }
    Q_INVOKABLE void toggleScreenShare() { _toggleScreenShare(); }
    Q_INVOKABLE void openRemoteHelp() { _openRemoteHelp(); }
    Q_INVOKABLE void shareInvite() { _shareInvite(); }
    Q_INVOKABLE void openChat() { _openChat(); }
    Q_INVOKABLE void sendChat() { _sendChat(); }
    Q_INVOKABLE void shareFile() { _shareFile(); }
    Q_INVOKABLE void downloadFile(const QVariantMap &file) { _downloadFile(file); }
    // The size text of a file entry: "sz" taken as a whole number, 0 when absent.
    Q_INVOKABLE QString fileSizeText(const QVariant &sz) const;
    // The name a received file is saved under, shown in its entry so both read the same.
    Q_INVOKABLE QString fileNameText(const QVariant &fn) const;
    Q_INVOKABLE void copyText(const QString &text);
    Q_INVOKABLE void openHelpDownload(bool mac) { _helpDownload(mac); }
    Q_INVOKABLE void hangup() { _hangup(); }
    Q_INVOKABLE void reconnect() { _reconnect(); }

    // State as read by the view and by tests.
    QString status() const { return m_status; }
    bool micOn() const { return m_micOn; }
    bool camOn() const { return m_camOn; }
    QVariantMap hands() const { return m_hands; }
    QVariantMap reactions() const { return m_reactions; }
    ChatModel *chatModel() const { return m_chat; }
    // Every entry as a ChatEntry map, oldest first (for tests; the view reads the model).
    QVariantList chat() const;
    bool chatOpen() const { return m_chatOpen; }
    void setChatOpen(bool open);
    int unread() const { return m_unread; }
    bool sharing() const { return m_sharing; }
    room::ConnectionState connectionState() const { return m_connection; }
    QString connectionBanner() const;
    bool canReconnect() const { return m_connection == room::ConnectionState::Lost; }
    room::RoomClient *room() const { return m_room.get(); }
    bool hasRoomEvents() const { return bool(m_roomEvents); }
    room::Participant *featured() const { return m_featured; }
    ParticipantListModel *participantsModel() const { return m_participantsModel; }
    ParticipantListModel *featuredModel() const { return m_featuredModel; }
    ParticipantListModel *stripModel() const { return m_stripModel; }
    // The participants of the models, in their order (for tests and extensions).
    QList<QObject *> participantObjects() const;
    QList<QObject *> strip() const;
    QString heading() const;
    QStringList reactionEmoji() const;
    QString localIdentity() const;
    const FeaturedMemory &featuredMemory() const { return m_featuredMemory; }

    // Tests shorten the waits.
    void setTokenTimeout(std::chrono::milliseconds t) { m_tokenTimeout = t; }
    void setReactionDuration(std::chrono::milliseconds d) { m_reactionDuration = d; }
    void setReconnectGrace(std::chrono::milliseconds d) { m_reconnectGrace = d; }

signals:
    void parametersChanged();
    void statusChanged();
    void micOnChanged();
    void camOnChanged();
    void handsChanged();
    void reactionsChanged();
    void chatOpenChanged();
    void unreadChanged();
    void chatInputChanged();
    void sharingChanged();
    void transfersChanged();
    void connectionChanged();
    void featuredChanged();
    void devicesChanged();
    void micLevelChanged();
    // After every redraw; views and extensions that derive something from the room listen here.
    void redrawn();
    // The view jumps the chat list to its end after the next frame.
    void chatScrollRequested();
    // The view opens the remote-help sheet / the invite sheet.
    void remoteHelpRequested();
    void inviteSheetRequested();
    // The screen closes itself (after "Verlaten"); the view pops the page.
    void closeRequested();

protected:
    void setStatus(const QString &status);
    // Recomputes the participant view (which may move the featured hold) and tells the view.
    void _redraw();
    void teardown();
    // Stops listening to the room and disposes of it (after its disconnect).
    void dropRoom();
    // The progress lines of running transfers (livekit_call_files.cpp).
    int beginTransfer(const QString &label);
    void setTransferProgress(int key, qint64 done, qint64 total);
    void endTransfer(int key);
    // The private folder of this screen's decrypted download copies (livekit_call_files.cpp);
    // removed when the screen closes and no download holds it any more.
    std::shared_ptr<QTemporaryDir> downloadFolder();
    std::shared_ptr<QTemporaryDir> m_downloadFolder;

    // Parameters
    QString m_roomName, m_title, m_token, m_serverUrl, m_e2eeKey, m_joinUrl, m_inviteCode;

    // State with its initial values
    std::unique_ptr<room::RoomClient> m_room;
    QString m_status = QStringLiteral("Starten…");
    bool m_micOn = true;
    bool m_camOn = true;
    QMetaObject::Connection m_roomEvents;   // the data-received subscription
    QMetaObject::Connection m_roomListener; // _onRoomChange
    QMetaObject::Connection m_deviceListener;
    QMetaObject::Connection m_deviceNotices;
    QMetaObject::Connection m_levelListener;
    QVariantMap m_hands;     // identity -> bool
    QVariantMap m_reactions; // identity -> emoji
    ChatModel *m_chat;       // ChatEntry: "name", "me" and one of "text", "file", "remote"
    bool m_chatOpen = false;
    int m_unread = 0;
    QString m_chatInput;
    FeaturedMemory m_featuredMemory; // _lastFeatured (by server id) and _featuredSince
    bool m_sharing = false;
    std::shared_ptr<room::LocalTrack> m_screenTrack;
    QPointer<room::Publication> m_screenPub;
    QVariantList m_transfers;
    room::ConnectionState m_connection = room::ConnectionState::Disconnected;
    bool m_reconnectGraceOver = false; // reconnecting for longer than m_reconnectGrace
    QTimer m_reconnectGraceTimer;
    // Own chat messages waiting for the connection, oldest first: the entry's key and payload.
    QList<QPair<qint64, QByteArray>> m_waitingChat;
    bool m_sendingChat = false;
    int m_roomSerial = 0; // counts dropped rooms, so a sender left waiting on one stands down

    // The view
    QPointer<room::Participant> m_featured;
    ParticipantListModel *m_participantsModel;
    ParticipantListModel *m_featuredModel;
    ParticipantListModel *m_stripModel;
    QHash<QObject *, QMetaObject::Connection> m_watched; // participants and publications

private:
    bool m_begun = false;
    bool m_tornDown = false;
    std::chrono::milliseconds m_tokenTimeout = std::chrono::seconds(15);
    std::chrono::milliseconds m_reactionDuration = std::chrono::seconds(4);
    std::chrono::milliseconds m_fileTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds m_reconnectGrace = std::chrono::seconds(1);
    int m_transferSerial = 0;
    // One timer for every reaction: it fires at the earliest expiry and clears what is due.
    void expireReactions();
    QHash<QString, qint64> m_reactionExpiry; // identity -> due time on m_reactionClock (ms)
    QElapsedTimer m_reactionClock;
    QTimer m_reactionTimer;
};

} // namespace kv
