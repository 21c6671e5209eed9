#include "screens/meeting_hub_state.h"
#include "core/join_reply.h"
#include "core/meeting_links.h"
#include "platform/deep_link_channel.h"
#include "services/meeting_service.h"
#include "core/redact.h"
#include "screens/screens_log.h"

namespace kv {

QCoro::Task<void> MeetingHubState::_checkPendingLink()
{
    auto g = guard();
    std::optional<QString> link;
    if (DeepLinkChannel *links = services().deepLinks) {
        // A refusal does not end the check: one run can report a refused link and still pick up a
        // valid one that is waiting.
        if (links->takeRefusal()) {
            qCDebug(lcHub) << "a handed-over link was refused";
            _snack(QStringLiteral("Deze uitnodigingslink kan niet worden geopend: hij is ongeldig of te lang."));
        }
        try {
            link = co_await links->getPendingLink();
        } catch (...) {
            link.reset(); // a failed call counts as no link
        }
    }
    if (!link || link->isEmpty() || !g)
        co_return;
    // The link goes into the field first, so it is still there to try again if the join fails.
    setCodeField(*link);
    _joinByCode(*link);
}

QCoro::Task<void> MeetingHubState::_joinByCode(QString input, QString e2eeKey)
{
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty()) {
        _snack(QStringLiteral("Vul een vergadercode of uitnodigingslink in."));
        co_return;
    }
    const CodeAndKey ck = readCodeOrLink(trimmed, e2eeKey);
    const QString code = ck.code;
    const QString key = ck.key;
    qCDebug(lcHub) << "join" << code << (key.isEmpty() ? "without key" : "with key") << "from" << redactedLink(trimmed);

    auto g = guard();
    emit focusCleared();
    _joining = true;
    emit changed();
    // The call's peer connection is made while the backend answers and the call page is made.
    if (const auto &prepare = services().roomPrepare)
        prepare(services().config.livekitUrl);

    MeetingService meetings(services().network, services().config);
    if (key.isEmpty()) {
        const auto info = co_await meetings.info(code);
        if (!g)
            co_return;
        if (needsMeetingKey(info)) {
            _joining = false;
            emit changed();
            _snack(QStringLiteral("Deze vergadering is end-to-end beveiligd — gebruik de volledige "
                                  "uitnodigingslink (met sleutel), niet alleen de code."));
            co_return;
        }
    }

    const auto reply = co_await meetings.token(code, _name);
    if (!g)
        co_return;
    _joining = false;
    emit changed();
    if (!reply) {
        _snack(QStringLiteral("Geen verbinding — controleer je internet en probeer opnieuw."));
        co_return;
    }
    if (!replyOk(*reply)) {
        qCDebug(lcHub) << "join refused:" << reply->value(QLatin1String("error")).toString();
        _snack(refusalMessage(*reply, zone()));
        co_return;
    }
    const CallParams p = callParamsFor(*reply, code, key, services().config.publicSite);
    qCDebug(lcHub) << "call opens: room" << p.roomName << "server" << p.serverUrl << "token" << redactedSecret(p.token)
                   << "link" << redactedLink(p.joinUrl);
    emit openCall(QVariantMap{
        {QStringLiteral("roomName"), p.roomName},
        {QStringLiteral("title"), p.title},
        {QStringLiteral("token"), p.token},
        {QStringLiteral("serverUrl"), p.serverUrl},
        {QStringLiteral("e2eeKey"), p.e2eeKey},
        {QStringLiteral("joinUrl"), p.joinUrl},
        {QStringLiteral("inviteCode"), p.inviteCode},
    });
}

// Does nothing unless the hub is shown. The name, the host password and the chosen duration stay,
// so the next meeting starts from them.
void MeetingHubState::_callClosed()
{
    if (!shown())
        return;
    _code.reset();
    _joinUrl.reset();
    _title.reset();
    _e2eeKey.reset();
    _hostUrl.reset();
    _createdStart.reset();
    _schedule = false;
    _when.reset();
    _titleField.clear();
    _codeField.clear();
    emit changed();
}

} // namespace kv
