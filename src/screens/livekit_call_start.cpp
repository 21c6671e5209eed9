// Start sequence, redraw on room changes, leaving.
#include "platform/settings_store.h"
#include "screens/livekit_call_state.h"
#include "core/redact.h"
#include "screens/screens_log.h"
#include "services/token_service.h"

namespace kv {

room::RoomOptions LivekitCallState::roomOptionsFor(const QString &e2eeKey)
{
    room::RoomOptions options; // capture, publishing, adaptive stream and dynacast defaults
    if (!e2eeKey.isEmpty())
        options.e2ee = room::E2eeOptions{e2eeKey, room::E2eeOptions::Type::Gcm};
    return options;
}

QCoro::Task<void> LivekitCallState::_start()
{
    auto g = guard();
    // Whatever happens to the screen, these stay valid for the whole sequence.
    AppServices *svc = &services();
    const QString e2eeKey = m_e2eeKey;
    // Once the room is made, a wait may also end after it was replaced (started again); the
    // weak handle also tells a new room at the old one's address apart.
    room::RoomClient *roomClient = nullptr;
    QPointer<room::RoomClient> made;
    const auto ours = [&] { return g && (!roomClient || (made && m_room.get() == made.data())); };
    const QString url = m_serverUrl.isEmpty() ? svc->config.livekitUrl : m_serverUrl;
    try {
        // 1. Also shown when a token was handed over.
        setStatus(QStringLiteral("Token ophalen…"));
        // The peer connection is made meanwhile (where the hub did not already).
        if (svc->roomPrepare)
            svc->roomPrepare(url);

        // 2. Our own token when the hub had none.
        QString token = m_token;
        if (token.isEmpty()) {
            const QString roomName = m_roomName;
            const auto tokenTimeout = m_tokenTimeout;
            const std::optional<QString> username = co_await svc->settings->read(QString::fromLatin1("username"));
            const std::optional<QString> password = co_await svc->settings->read(QString::fromLatin1("password"));
            if (!g)
                co_return;
            TokenService tokens(svc->network, svc->config, tokenTimeout);
            const TokenReply reply = co_await tokens.fetch(roomName, username.value_or(QString()),
                                                           password.value_or(QString()));
            switch (reply.outcome) {
            case TokenReply::Outcome::Token:
                token = reply.token;
                break;
            case TokenReply::Outcome::HttpStatus:
                if (g)
                    setStatus(QStringLiteral("Token-fout (HTTP %1)").arg(reply.status));
                co_return;
            case TokenReply::Outcome::NoToken:
                if (g)
                    setStatus(QStringLiteral("Geen token ontvangen"));
                co_return;
            case TokenReply::Outcome::Failed:
                throw std::runtime_error(reply.error.toStdString());
            }
        }

        // 3. and 4. The room, with shared-key frame encryption when there is a meeting key.
        if (!svc->roomFactory)
            throw room::RoomError("geen mediaverbinding beschikbaar in deze versie");
        room::RoomOptions options = roomOptionsFor(e2eeKey);
        // A screen gone meanwhile still makes (and at once disposes) its room, as below.
        options.devices = co_await _rememberedDevices(svc->settings);
        std::unique_ptr<room::RoomClient> newRoom = svc->roomFactory(options);

        // 6. (before 5: the listeners belong to a screen that must still be there). A screen
        // that closed while the token came in never connects; the new room is disposed here.
        if (!g)
            co_return;

        // 5. Change listener and data subscription.
        m_roomListener = connect(newRoom.get(), &room::RoomClient::changed, this, &LivekitCallState::_onRoomChange);
        m_roomEvents = connect(newRoom.get(), &room::RoomClient::dataReceived, this, &LivekitCallState::_onData);
        _watchDevices(newRoom.get());

        // 7.
        m_room = std::move(newRoom);
        roomClient = m_room.get();
        made = roomClient;
        setStatus(QStringLiteral("Verbinden met server…"));

        // 8.
        const bool encrypted = !e2eeKey.isEmpty();
        qCDebug(lcCall) << "connecting to" << url << "room" << m_roomName << "token" << redactedSecret(token)
                        << "encrypted" << encrypted;
        co_await roomClient->connect(url, token);
        if (!ours())
            co_return;

        // 9. Without frame encryption the call goes on.
        if (encrypted) {
            try {
                co_await roomClient->setE2eeEnabled(true);
            } catch (...) {
            }
            if (!ours())
                co_return;
        }

        // 10.
        setStatus(encrypted ? QStringLiteral("Verbonden · end-to-end beveiligd") : QStringLiteral("Verbonden"));
        _redraw();
        co_await roomClient->setMicrophoneEnabled(true);
        if (!ours())
            co_return;
        co_await roomClient->setCameraEnabled(true);
        if (ours())
            _redraw();
    } catch (const std::exception &e) {
        // 11.
        if (ours())
            setStatus(QStringLiteral("Fout: ") + QString::fromStdString(e.what()));
    }
}

void LivekitCallState::_onRoomChange()
{
    if (!shown())
        return;
    _onConnectionChange();
    _redraw();
}

QCoro::Task<void> LivekitCallState::_hangup()
{
    auto g = guard();
    if (room::RoomClient *roomClient = m_room.get()) {
        try {
            co_await roomClient->disconnect();
        } catch (...) {
            // Leaving goes on.
        }
    }
    if (g)
        emit closeRequested();
}

} // namespace kv
