// What the remote-help and invite sheets do: the help tool's ID + code shared in the chat
// for a helper to copy, and the invitation passed on by clipboard, WhatsApp or e-mail.
#include "core/call_invite.h"
#include "core/data_message.h"
#include "core/invitation.h"
#include "core/remote_help.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "screens/livekit_call_state.h"

namespace kv {

namespace {

// Opens an address we built, without waiting; a failure is not reported.
QCoro::Task<void> launchDetached(Launcher *launcher, QUrl url)
{
    if (!launcher)
        co_return;
    try {
        co_await launcher->openUrl(std::move(url));
    } catch (...) {
    }
}

} // namespace

void LivekitCallState::_shareRemoteCode(const QString &code)
{
    if (!m_room || !m_room->localParticipant())
        return;
    const QString name = _ownName();
    _publish(datamsg::encodeRemote(name, code), true);
    _appendChatEntry(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("me"), true}, {QStringLiteral("remote"), code}});
}

bool LivekitCallState::submitRemoteCode(const QString &text)
{
    const QString code = text.trimmed();
    if (code.isEmpty()) {
        showSnack(QStringLiteral("Vul je ID + code in."));
        return false;
    }
    _shareRemoteCode(code);
    if (!m_chatOpen)
        _openChat();
    return true;
}

void LivekitCallState::_helpDownload(bool mac)
{
    const QString site = services().config.publicSite;
    launchDetached(services().launcher, mac ? remoteHelpMacUrl(site) : remoteHelpWindowsUrl(site));
}

void LivekitCallState::copyText(const QString &text)
{
    if (auto *clipboard = services().clipboard)
        clipboard->setText(text);
}

QString LivekitCallState::_callInviteText() const
{
    return callInviteText(m_title, m_joinUrl, m_inviteCode);
}

void LivekitCallState::copyInviteLink()
{
    if (auto *clipboard = services().clipboard)
        clipboard->setText(m_joinUrl);
    showSnack(QStringLiteral("Link gekopieerd."));
}

void LivekitCallState::shareInviteWhatsApp()
{
    launchDetached(services().launcher,
                   QUrl(whatsAppUrl(services().config.whatsappUrl, _callInviteText()), QUrl::StrictMode));
}

void LivekitCallState::shareInviteMail()
{
    launchDetached(services().launcher,
                   QUrl(mailtoUrl(QStringLiteral("Videovergadering"), _callInviteText()), QUrl::StrictMode));
}

} // namespace kv
