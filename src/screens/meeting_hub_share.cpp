/*
 * Hands the meeting created last to the clipboard, WhatsApp, the mail program or the calendar.
 * createdMeeting gathers the hub's fields into one value, from which the invitation text, the mail
 * URLs and the calendar file are built. The launcher opens the result, and its outcome is awaited
 * only to show a message on failure, if the hub is still there.
 */
#include "screens/meeting_hub_state.h"
#include "core/calendar_file.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "platform/private_files.h"

#include <QUrl>

namespace kv {

namespace {
// The launcher's answer: could the system open it? A failure counts as no.
QCoro::Task<bool> openWithLauncher(Launcher *launcher, QString url)
{
    // The wait has to be inside the try: handing back the launcher's task unawaited would let its
    // exception past the catch. The view's calls do not await the shares, so an exception must
    // become false here or it would go unnoticed.
    try {
        co_return co_await launcher->openUrl(QUrl(url));
    } catch (...) {
        co_return false;
    }
}
} // namespace

// Unset texts come out as empty strings, so this also works without a created meeting; start stays
// empty for a meeting that was not scheduled.
CreatedMeeting MeetingHubState::createdMeeting() const
{
    CreatedMeeting m;
    m.code = code();
    m.joinUrl = joinUrl();
    m.title = title();
    m.hostUrl = hostUrl();
    m.start = _createdStart;
    m.durationMin = _createdDurationMin;
    return m;
}

void MeetingHubState::_copyJoinLink()
{
    services().clipboard->setText(joinUrl());
    _snack(QStringLiteral("Link gekopieerd."));
}

void MeetingHubState::_copyHostLink()
{
    services().clipboard->setText(hostUrl());
    _snack(QStringLiteral("Host-link gekopieerd."));
}

QString MeetingHubState::_inviteText() const
{
    return inviteText(createdMeeting(), zone());
}


QCoro::Task<void> MeetingHubState::_shareWhatsApp()
{
    auto g = guard();
    const bool opened = co_await openWithLauncher(services().launcher, whatsAppUrl(services().config.whatsappUrl, _inviteText()));
    if (!opened && g)
        _snack(QStringLiteral("Kon WhatsApp niet openen."));
}

QCoro::Task<void> MeetingHubState::_shareMail()
{
    auto g = guard();
    const bool opened = co_await openWithLauncher(services().launcher, inviteMailUrl(createdMeeting(), zone()));
    if (!opened && g)
        _snack(QStringLiteral("Kon e-mail niet openen."));
}

QCoro::Task<void> MeetingHubState::_mailHostLink()
{
    auto g = guard();
    const bool opened = co_await openWithLauncher(services().launcher, hostLinkMailUrl(createdMeeting()));
    if (!opened && g)
        _snack(QStringLiteral("Kon e-mail niet openen."));
}

QString MeetingHubState::_buildIcs() const
{
    return buildIcs(createdMeeting(), services().config.publicSite, now());
}

QCoro::Task<void> MeetingHubState::_addToCalendar()
{
    // The file carries the join link with the meeting key: it goes to this user's private
    // folder, readable by the user alone, replacing whatever has the name (never through it).
    auto g = guard();
    const QString dir = privateFolder();
    const QString path = dir + QStringLiteral("/agenda.ics");
    // With an empty dir, path would be /agenda.ics at the root of the disk. The test on dir comes
    // first, so neither the write nor the open is tried there.
    bool ok = !dir.isEmpty() && replaceFile(dir, QStringLiteral("agenda.ics"), _buildIcs().toUtf8());
    if (ok) {
        try {
            co_await services().launcher->openUrl(QUrl::fromLocalFile(path));
        } catch (...) {
            ok = false;
        }
    }
    // One message covers the three failures: no private folder, a file that was not written, and
    // an open that threw.
    if (!ok && g)
        _snack(QStringLiteral("Kon de agenda-uitnodiging niet openen."));
}

} // namespace kv
