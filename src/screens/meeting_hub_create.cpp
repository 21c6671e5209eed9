/*
 * Turns the create card's fields into a meeting on the server and fills in the fields of the
 * meeting created last. _create checks the planned start, gets the host password through
 * _ensureHostSecret, calls the service and copies the reply into the hub; the two pickers set
 * _when, which _create reads while _schedule is on. The coroutines take a guard before their first
 * wait and test it before they touch the hub again, since it may have gone meanwhile.
 * _askSecretAgain carries over between attempts: after a failed create the next one opens the
 * password dialog again.
 */
#include "screens/meeting_hub_state.h"
#include "core/meeting_start.h"
#include "platform/settings_store.h"
#include "services/meeting_service.h"
#include "core/redact.h"
#include "screens/screens_log.h"

namespace kv {

namespace {
const QString kHostSecret = QStringLiteral("host_secret");
} // namespace

// Yields the host password, or nullopt when the dialog gives no usable text or the hub goes away.
// Without force it tries memory, then the store, then the dialog. With force it goes straight to
// the dialog, which is filled with the password in memory, or left empty if none was loaded yet.
QCoro::Task<std::optional<QString>> MeetingHubState::_ensureHostSecret(bool force)
{
    auto g = guard();
    SettingsStore *store = services().settings; // taken now: the hub may be gone after a wait
    if (!force) {
        if (!_hostSecret) {
            std::optional<QString> stored;
            try {
                stored = co_await store->read(kHostSecret);
            } catch (const StoreError &) {
                // An unreadable store is asked again next time; now the dialog asks.
            }
            if (!g)
                co_return std::nullopt;
            // A stored empty string is remembered too, but fails the next test and so still leads
            // to the dialog.
            _hostSecret = stored;
        }
        if (_hostSecret && !_hostSecret->isEmpty()) {
            const QString known = *_hostSecret; // a copy: co_return would move from the member
            co_return known;
        }
    }
    if (!g)
        co_return std::nullopt;
    QVariantMap args;
    args.insert(QStringLiteral("text"), _hostSecret.value_or(QString()));
    const auto answer = co_await ask(QStringLiteral("hostSecret"), args);
    const QString secret = answer ? answer->toString().trimmed() : QString();
    // No answer and an answer of only spaces both end here, with the stored password and the one
    // in memory left as they were.
    if (secret.isEmpty())
        co_return std::nullopt;
    // Saved as the name dialog saves; taken into the hub only while it is shown.
    if (g)
        _hostSecret = secret;
    // The write goes through the store pointer taken at the top, so it is still tried when the hub
    // went away while the dialog was open.
    try {
        co_await store->write(kHostSecret, secret);
    } catch (const StoreError &) {
        // Kept in memory for this session; the create that asked still goes ahead.
    }
    if (!g)
        co_return std::nullopt;
    co_return secret;
}

QCoro::Task<void> MeetingHubState::_create()
{
    emit focusCleared();
    if (_schedule && !_when) {
        _snack(QStringLiteral("Kies een datum en tijd voor de vergadering."));
        co_return;
    }
    if (_schedule && startInPast(*_when, now())) {
        _snack(QStringLiteral("De begintijd ligt in het verleden."));
        co_return;
    }
    auto g = guard();
    const auto secret = co_await _ensureHostSecret(_askSecretAgain);
    if (!secret || !g)
        co_return;

    // Set only once the password is in hand, so leaving the dialog needs no reset; from here both
    // outcomes clear it while the hub is there.
    _creating = true;
    emit changed();

    // The fields are copied before the request, so edits made while it runs change neither what is
    // sent nor what is later recorded as the created meeting.
    const bool scheduled = _schedule && _when;
    const std::optional<QDateTime> plannedStart = scheduled ? _when : std::nullopt;
    // With _schedule off and _durationMin at 45, the request carries duration 0 and start 0, while
    // chosenDuration stays 45.
    const int duration = _schedule ? _durationMin : 0;
    const qint64 startTs = plannedStart ? unixSeconds(*plannedStart) : 0;
    const QString title = _titleField.trimmed();
    const int chosenDuration = _durationMin;

    MeetingService meetings(services().network, services().config);
    const auto reply = co_await meetings.create(title, *secret, duration, startTs);
    if (!g)
        co_return;
    _creating = false;
    if (!reply) {
        qCDebug(lcHub) << "create failed";
        _askSecretAgain = true;
        emit changed();
        _snack(QStringLiteral("Aanmaken mislukt — controleer het host-wachtwoord."));
        co_return;
    }
    _askSecretAgain = false;
    qCDebug(lcHub) << "created" << reply->value(QLatin1String("code")).toString() << "link"
                   << redactedLink(reply->value(QLatin1String("join_url")).toString());
    const QJsonValue replyTitle = reply->value(QLatin1String("title"));
    // Setting _code is what turns hasCreated on. All the fields are filled before the single
    // changed(), so the view does not draw half a meeting.
    _code = reply->value(QLatin1String("code")).toString();
    _joinUrl = reply->value(QLatin1String("join_url")).toString();
    _title = replyTitle.isString() ? replyTitle.toString() : QString();
    _e2eeKey = reply->value(QLatin1String("e2ee_key")).toString();
    _hostUrl = reply->value(QLatin1String("host_url")).toString();
    _createdStart = plannedStart;
    _createdDurationMin = chosenDuration;
    emit changed();
}

QCoro::Task<void> MeetingHubState::_pickDate()
{
    auto g = guard();
    const QDateTime nowValue = now();
    const QDateTime base = pickerBase(_when, nowValue);
    const auto iso = [](const QDateTime &d) { return d.date().toString(Qt::ISODate); };
    QVariantMap args;
    args.insert(QStringLiteral("date"), iso(base));
    // The dialog runs from one day back to 365 days ahead: on 10 June 2025 that is 2025-06-09 up
    // to 2026-06-10.
    args.insert(QStringLiteral("first"), iso(nowValue.addSecs(-24 * 3600)));
    args.insert(QStringLiteral("last"), iso(nowValue.addDays(365)));
    const auto answer = co_await ask(QStringLiteral("date"), args);
    if (!answer || !g)
        co_return;
    const QDate picked = QDate::fromString(answer->toString(), Qt::ISODate);
    if (!picked.isValid())
        co_return;
    _when = withDate(base, picked);
    emit changed();
}

QCoro::Task<void> MeetingHubState::_pickTime()
{
    auto g = guard();
    const QDateTime base = pickerBase(_when, now());
    QVariantMap args;
    args.insert(QStringLiteral("hour"), base.time().hour());
    args.insert(QStringLiteral("minute"), base.time().minute());
    const auto answer = co_await ask(QStringLiteral("time"), args);
    if (!answer || !g)
        co_return;
    // The -1 defaults make a missing hour or minute fail the validity test; a plain toInt would
    // turn it into 0 and quietly pick midnight or the full hour.
    const QVariantMap picked = answer->toMap();
    const int hour = picked.value(QStringLiteral("hour"), -1).toInt();
    const int minute = picked.value(QStringLiteral("minute"), -1).toInt();
    if (!QTime::isValid(hour, minute, 0))
        co_return;
    // The date as it is now: a date picked while this dialog was open counts.
    _when = withTime(_when.value_or(base), hour, minute);
    emit changed();
}

} // namespace kv
