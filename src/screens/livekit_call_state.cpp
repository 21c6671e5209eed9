#include "screens/livekit_call_state.h"
#include "core/data_message.h"
#include "platform/screen_awake.h"
#include "platform/share_overlay_channel.h"
#include "screens/screens_log.h"

#include <QTemporaryDir>

namespace kv {

LivekitCallState::LivekitCallState(QObject *parent)
    : ScreenState(parent)
    , m_chat(new ChatModel(ChatModel::kDefaultCapacity, this))
    , m_participantsModel(new ParticipantListModel(this))
    , m_featuredModel(new ParticipantListModel(this))
    , m_stripModel(new ParticipantListModel(this))
{
    // A speaker turn swaps who is featured: both views rebind the tiles they have.
    m_featuredModel->setReuseRows(true);
    m_stripModel->setReuseRows(true);
    m_reactionTimer.setSingleShot(true);
    connect(&m_reactionTimer, &QTimer::timeout, this, &LivekitCallState::expireReactions);
    m_reconnectGraceTimer.setSingleShot(true);
    connect(&m_reconnectGraceTimer, &QTimer::timeout, this, &LivekitCallState::_onReconnectGraceOver);
    // The page going away (popped, closed by any control) ends the call.
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (!shown())
            teardown();
    });
}

LivekitCallState::~LivekitCallState()
{
    teardown();
}

void LivekitCallState::begin()
{
    if (m_begun || m_tornDown)
        return;
    m_begun = true;
    if (auto *awake = services().screenAwake)
        awake->setEnabled(true);
    if (auto *overlay = services().shareOverlay) {
        overlay->setHandler([self = QPointer<LivekitCallState>(this)](const QString &method) {
            // The host asks to stop the share; anything else is only answered.
            if (method == QLatin1String("onStop") && self && self->shown() && self->m_sharing)
                self->_toggleScreenShare();
        });
    }
    _start();
}

namespace {

// Disposing waits for the disconnect it started, so the room never goes away under its own
// running operation; nothing of the screen is touched any more.
QCoro::Task<void> disconnectThenDispose(std::unique_ptr<room::RoomClient> room)
{
    try {
        co_await room->disconnect();
    } catch (...) {
        // The call is over either way.
    }
}

} // namespace

void LivekitCallState::teardown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    m_downloadFolder.reset(); // decrypted copies go with the screen (once no download holds them)
    if (!m_begun) {
        // Never started: nothing was switched on or registered.
        return;
    }
    if (auto *awake = services().screenAwake)
        awake->setEnabled(false);
    _hideShareOverlay();
    m_chatInput.clear();
    m_reconnectGraceTimer.stop();
    dropRoom();
}

void LivekitCallState::dropRoom()
{
    if (m_roomEvents) {
        disconnect(m_roomEvents);
        m_roomEvents = {};
    }
    if (m_roomListener) {
        disconnect(m_roomListener);
        m_roomListener = {};
    }
    disconnect(m_deviceListener);
    disconnect(m_deviceNotices);
    disconnect(m_levelListener);
    // The participants of a dropped room are not shown any more.
    for (const QMetaObject::Connection &c : std::as_const(m_watched))
        disconnect(c);
    m_watched.clear();
    m_participantsModel->setRows({});
    m_featuredModel->setRows({});
    m_stripModel->setRows({});
    if (m_featured) {
        m_featured = nullptr;
        emit featuredChanged();
    }
    ++m_roomSerial;
    m_sendingChat = false;
    if (m_room)
        disconnectThenDispose(std::move(m_room));
}

void LivekitCallState::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    qCDebug(lcCall) << "status" << status;
    emit statusChanged();
}

void LivekitCallState::setChatOpen(bool open)
{
    if (m_chatOpen == open)
        return;
    m_chatOpen = open;
    emit chatOpenChanged();
}

QVariantList LivekitCallState::chat() const
{
    QVariantList list;
    for (int row = 0; row < m_chat->count(); ++row)
        list.append(m_chat->entryAt(row));
    return list;
}

QString LivekitCallState::heading() const
{
    return QStringLiteral("Video — ") + (m_title.isEmpty() ? m_roomName : m_title);
}

QStringList LivekitCallState::reactionEmoji() const
{
    return datamsg::reactionEmoji();
}

QString LivekitCallState::localIdentity() const
{
    const room::Participant *local = m_room ? m_room->localParticipant() : nullptr;
    return local ? local->identity() : QString();
}

} // namespace kv
