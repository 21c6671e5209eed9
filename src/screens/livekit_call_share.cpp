// Screen sharing from the control bar, the banner and the native host's overlay.
#include "platform/capture_sources.h"
#include "platform/share_overlay_channel.h"
#include "screens/livekit_call_state.h"

namespace kv {

namespace {

// The picker's rows: every screen, then every window, each kind in the facility's order.
QVariantList pickerRows(const QList<CaptureSource> &sources)
{
    // Splitting into two lists keeps the order within each kind while putting the screens first.
    QList<CaptureSource> screens, windows;
    for (const CaptureSource &s : sources)
        (s.kind == CaptureSource::Kind::Screen ? screens : windows).append(s);
    QVariantList rows;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // A single screen needs no number; with two, the labels are "Scherm 1" and "Scherm 2", as
        // i starts at 0.
        const QString label = screens.size() == 1 ? QStringLiteral("Hele scherm") : QStringLiteral("Scherm %1").arg(i + 1);
        rows.append(QVariantMap{{QStringLiteral("id"), screens[i].id},
                                {QStringLiteral("label"), label},
                                {QStringLiteral("kind"), QStringLiteral("screen")}});
    }
    for (const CaptureSource &w : windows) {
        rows.append(QVariantMap{{QStringLiteral("id"), w.id},
                                {QStringLiteral("label"), w.name.isEmpty() ? QStringLiteral("Venster") : w.name},
                                {QStringLiteral("kind"), QStringLiteral("window")}});
    }
    return rows;
}

} // namespace

// Starts or stops, depending on m_sharing. Starting is left to _startDesktopScreenShare; the rest
// of this method is the stop.
QCoro::Task<void> LivekitCallState::_toggleScreenShare()
{
    if (!m_room || !m_room->localParticipant())
        co_return;
    if (!m_sharing) {
        co_await _startDesktopScreenShare(m_room->localParticipant());
        co_return;
    }

    auto g = guard();
    // Local copies, because the screen may be gone after a wait and its members with it. The
    // QPointers show whether room and publication still exist; the shared pointer keeps the track
    // alive until it is stopped.
    QPointer<room::RoomClient> roomClient = m_room.get();
    const QPointer<room::Publication> pub = m_screenPub;
    const std::shared_ptr<room::LocalTrack> track = m_screenTrack;
    // Whatever fails here, the share counts as stopped.
    try {
        if (pub) {
            QString sid = pub->sid();
            co_await roomClient->unpublishTrack(std::move(sid));
            // The room client is tested again, as it may have been deleted during the
            // unpublishing.
            if (track && roomClient)
                co_await roomClient->stopTrack(track);
        } else {
            // Without a publication there is no sid to unpublish by, so the room client is asked
            // to end screen sharing as a whole.
            co_await roomClient->setScreenShareEnabled(false);
        }
    } catch (...) {
    }
    if (!g)
        co_return; // the teardown has hidden the overlay and the room goes with the screen
    // Also reached after an exception. The members are reset before sharingChanged, so a receiver
    // that reads them sees the stopped state.
    m_screenPub = nullptr;
    m_screenTrack.reset();
    _hideShareOverlay();
    m_sharing = false;
    emit sharingChanged();
    _redraw();
}

// Goes from listing the sources through the picker to creating and publishing the track. The
// members change only after the last step, so a cancelled or failed start leaves m_sharing false.
QCoro::Task<void> LivekitCallState::_startDesktopScreenShare(room::Participant *participant)
{
    Q_UNUSED(participant); // the room client publishes for its local participant
    auto g = guard();
    QList<CaptureSource> sources;
    if (CaptureSources *facility = services().captureSources) {
        try {
            sources = co_await facility->list();
        } catch (...) {
            // A failing list ends up like an empty one or an absent facility: the user is told
            // that nothing was found.
            sources.clear();
        }
    }
    if (!g)
        co_return;
    if (sources.isEmpty()) {
        showSnack(QStringLiteral("Geen schermen of vensters gevonden om te delen."));
        co_return;
    }

    // Arguments of a co_await as named values: GCC 12 mishandles temporaries there.
    QVariantMap args{{QString::fromLatin1("sources"), pickerRows(sources)}};
    const std::optional<QVariant> chosen = co_await ask(QString::fromLatin1("sharePicker"), std::move(args));
    // A dismissed picker ends the start without a message. The room is tested again because it may
    // have gone while the picker was open.
    if (!chosen || !g || !m_room)
        co_return;

    QPointer<room::RoomClient> roomClient = m_room.get();
    std::shared_ptr<room::LocalTrack> track;
    room::Publication *pub = nullptr;
    try {
        QString sourceId = chosen->toString();
        track = co_await roomClient->createScreenShareTrack(std::move(sourceId), room::ScreenShareCaptureOptions{});
        // If the room client disappears while the track is being made, pub stays null and the test
        // below reports the failure, provided the screen is still there.
        if (roomClient)
            pub = co_await roomClient->publishVideoTrack(track);
    } catch (...) {
        if (g)
            showSnack(QStringLiteral("Scherm delen kon niet worden gestart."));
        co_return;
    }
    if (!g)
        co_return; // the room's disconnection ends the publication
    if (!pub) {
        showSnack(QStringLiteral("Scherm delen kon niet worden gestart."));
        co_return;
    }
    // Both are kept for the stop in _toggleScreenShare, which unpublishes by the publication's sid
    // and then stops the track.
    m_screenPub = pub;
    m_screenTrack = std::move(track);
    _showShareOverlay();
    m_sharing = true;
    emit sharingChanged();
    _redraw();
}

// The overlay is optional: without a channel nothing is invoked and the sharing itself goes on.
void LivekitCallState::_showShareOverlay()
{
    if (auto *overlay = services().shareOverlay)
        overlay->invoke(QStringLiteral("show"));
}

void LivekitCallState::_hideShareOverlay()
{
    if (auto *overlay = services().shareOverlay)
        overlay->invoke(QStringLiteral("hide"));
}

} // namespace kv
