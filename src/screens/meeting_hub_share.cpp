#include "screens/meeting_hub_state.h"
#include "core/calendar_file.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"

#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace kv {

namespace {
// The launcher's answer: could the system open it? A failure counts as no.
QCoro::Task<bool> openWithLauncher(Launcher *launcher, QString url)
{
    try {
        co_return co_await launcher->openUrl(QUrl(url));
    } catch (...) {
        co_return false;
    }
}
} // namespace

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
    const bool opened = co_await openWithLauncher(services().launcher, whatsAppUrl(services().config.whatsappUrl, _inviteText()));
    if (!opened)
        _snack(QStringLiteral("Kon WhatsApp niet openen."));
}

QCoro::Task<void> MeetingHubState::_shareMail()
{
    const bool opened = co_await openWithLauncher(services().launcher, inviteMailUrl(createdMeeting(), zone()));
    if (!opened)
        _snack(QStringLiteral("Kon e-mail niet openen."));
}

QCoro::Task<void> MeetingHubState::_mailHostLink()
{
    const bool opened = co_await openWithLauncher(services().launcher, hostLinkMailUrl(createdMeeting()));
    if (!opened)
        _snack(QStringLiteral("Kon e-mail niet openen."));
}

QString MeetingHubState::_buildIcs() const
{
    return buildIcs(createdMeeting(), services().config.publicSite, now());
}

QCoro::Task<void> MeetingHubState::_addToCalendar()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString path = dir + QStringLiteral("/agenda.ics");
    bool ok = !dir.isEmpty();
    if (ok) {
        // Written beside and renamed into place: an "agenda.ics" planted in a shared
        // temporary directory is replaced, never written through.
        QSaveFile file(path);
        ok = file.open(QIODevice::WriteOnly) && file.write(_buildIcs().toUtf8()) >= 0 && file.commit();
    }
    if (ok) {
        try {
            co_await services().launcher->openUrl(QUrl::fromLocalFile(path));
        } catch (...) {
            ok = false;
        }
    }
    if (!ok)
        _snack(QStringLiteral("Kon de agenda-uitnodiging niet openen."));
}

} // namespace kv
