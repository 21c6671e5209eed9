#include "screens/meeting_hub_state.h"
#include "core/calendar_file.h"
#include "core/date_labels.h"
#include "core/join_reply.h"
#include "core/meeting_links.h"
#include "core/meeting_start.h"
#include "platform/clipboard.h"
#include "platform/deep_link_channel.h"
#include "platform/launcher.h"
#include "platform/settings_store.h"
#include "services/meeting_service.h"
#include "services/update_service.h"

#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace kv {

namespace {
const QString kDisplayName = QStringLiteral("display_name");
const QString kHostSecret = QStringLiteral("host_secret");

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

MeetingHubState::MeetingHubState(QObject *parent)
    : ScreenState(parent)
{
    // Once the hub is gone it no longer listens for returns to the foreground.
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (!shown())
            disconnect(m_resumed);
    });
}

const QList<int> &MeetingHubState::durationChoices()
{
    static const QList<int> choices{15, 30, 45, 60, 90, 120, 180, 240};
    return choices;
}

QVariantList MeetingHubState::durationModel() const
{
    QVariantList model;
    for (int m : durationChoices())
        model.append(QVariantMap{{QStringLiteral("value"), m}, {QStringLiteral("text"), _durLabel(m)}});
    return model;
}

QDateTime MeetingHubState::now() const
{
    return services().now();
}

// Local time is the zone of the clock, so a test's clock brings its own zone.
QTimeZone MeetingHubState::zone() const
{
    return now().timeZone();
}

// ---------------------------------------------------------------- lifecycle and name

void MeetingHubState::start()
{
    if (m_started)
        return;
    m_started = true;
    if (DeepLinkChannel *links = services().deepLinks)
        m_resumed = connect(links, &DeepLinkChannel::resumed, this, [this] { _checkPendingLink(); });
    _init();
}

QCoro::Task<void> MeetingHubState::_init()
{
    try {
        co_await _loadName();
    } catch (const StoreError &) {
        // Without the name nothing else starts; the next return to the foreground still
        // looks for a pending link.
        co_return;
    }
    _checkPendingLink();
    _checkUpdate(false);
}

QCoro::Task<void> MeetingHubState::_loadName()
{
    auto g = guard();
    const QString value = (co_await services().settings->read(kDisplayName)).value_or(QString());
    if (!value.isEmpty() && g) {
        _name = value;
        emit changed();
    }
}

QCoro::Task<void> MeetingHubState::_changeName()
{
    auto g = guard();
    const QString initial = _name == QLatin1String("gast") ? QString() : _name;
    QVariantMap args;
    args.insert(QStringLiteral("text"), initial);
    const auto answer = co_await ask(QStringLiteral("name"), args);
    if (!answer)
        co_return;
    const QString name = answer->toString().trimmed();
    if (name.isEmpty())
        co_return;
    try {
        co_await services().settings->write(kDisplayName, name);
    } catch (const StoreError &) {
        co_return; // the old name stays
    }
    if (!g)
        co_return;
    _name = name;
    emit changed();
}

// ---------------------------------------------------------------- fields

void MeetingHubState::setTitleField(const QString &text)
{
    if (_titleField == text)
        return;
    _titleField = text;
    emit changed();
}

void MeetingHubState::setCodeField(const QString &text)
{
    if (_codeField == text)
        return;
    _codeField = text;
    emit changed();
}

void MeetingHubState::setSchedule(bool on)
{
    if (_schedule == on)
        return;
    // Turning it off keeps the chosen start and duration for later.
    _schedule = on;
    emit changed();
}

void MeetingHubState::setDurationMin(int minutes)
{
    const int m = durationChoices().contains(minutes) ? minutes : 60;
    if (_durationMin == m)
        return;
    _durationMin = m;
    emit changed();
}

QString MeetingHubState::dateLabel() const
{
    return _when ? _fmtDate(*_when) : QStringLiteral("Datum");
}

QString MeetingHubState::timeLabel() const
{
    return _when ? _fmtTime(*_when) : QStringLiteral("Tijd");
}

QString MeetingHubState::createdWhenLine() const
{
    if (!_createdStart)
        return {};
    return _fmtWhen(*_createdStart) + QStringLiteral(" · ") + _durLabel(_createdDurationMin);
}

QString MeetingHubState::joinCreatedLabel() const
{
    if (_canJoinNow())
        return QStringLiteral("Nu deelnemen");
    return QStringLiteral("Open vanaf ") + _fmtTime(_createdStart->addSecs(-30 * 60));
}

// ---------------------------------------------------------------- labels

bool MeetingHubState::_canJoinNow() const
{
    return canJoinNow(_createdStart, _createdDurationMin, now());
}

QString MeetingHubState::_durLabel(int minutes) const
{
    return durLabel(minutes);
}

QString MeetingHubState::_fmtWhen(const QDateTime &dt) const
{
    return fmtWhen(dt, zone());
}

QString MeetingHubState::_fmtDate(const QDateTime &dt) const
{
    return fmtDate(dt, zone());
}

QString MeetingHubState::_fmtTime(const QDateTime &dt) const
{
    return fmtTime(dt, zone());
}

QString MeetingHubState::_two(int n)
{
    return two(n);
}

// ---------------------------------------------------------------- joining

QCoro::Task<void> MeetingHubState::_checkPendingLink()
{
    auto g = guard();
    std::optional<QString> link;
    if (DeepLinkChannel *links = services().deepLinks) {
        try {
            link = co_await links->getPendingLink();
        } catch (...) {
            link.reset(); // a failed call counts as no link
        }
    }
    if (!link || link->isEmpty() || !g)
        co_return;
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

    auto g = guard();
    emit focusCleared();
    _joining = true;
    emit changed();

    MeetingService meetings(services().network, services().config);
    if (key.isEmpty()) {
        const auto info = co_await meetings.info(code);
        if (needsMeetingKey(info)) {
            if (g) {
                _joining = false;
                emit changed();
                _snack(QStringLiteral("Deze vergadering is end-to-end beveiligd — gebruik de volledige "
                                      "uitnodigingslink (met sleutel), niet alleen de code."));
            }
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
        _snack(refusalMessage(*reply, zone()));
        co_return;
    }
    const CallParams p = callParamsFor(*reply, code, key, services().config.publicSite);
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

// ---------------------------------------------------------------- creating

QCoro::Task<std::optional<QString>> MeetingHubState::_ensureHostSecret(bool force)
{
    auto g = guard();
    if (!force) {
        if (!_hostSecret) {
            try {
                _hostSecret = co_await services().settings->read(kHostSecret);
            } catch (const StoreError &) {
                // An unreadable store is asked again next time; now the dialog asks.
            }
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
    if (secret.isEmpty())
        co_return std::nullopt;
    _hostSecret = secret;
    try {
        co_await services().settings->write(kHostSecret, secret);
    } catch (const StoreError &) {
        // Kept in memory for this session; the create that asked still goes ahead.
    }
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

    _creating = true;
    emit changed();

    const bool scheduled = _schedule && _when;
    const std::optional<QDateTime> plannedStart = scheduled ? _when : std::nullopt;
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
        _askSecretAgain = true;
        emit changed();
        _snack(QStringLiteral("Aanmaken mislukt — controleer het host-wachtwoord."));
        co_return;
    }
    _askSecretAgain = false;
    const QJsonValue replyTitle = reply->value(QLatin1String("title"));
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
    const QVariantMap picked = answer->toMap();
    const int hour = picked.value(QStringLiteral("hour"), -1).toInt();
    const int minute = picked.value(QStringLiteral("minute"), -1).toInt();
    if (!QTime::isValid(hour, minute, 0))
        co_return;
    // The date as it is now: a date picked while this dialog was open counts.
    _when = withTime(_when.value_or(base), hour, minute);
    emit changed();
}

// ---------------------------------------------------------------- sharing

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

// ---------------------------------------------------------------- update check

QCoro::Task<void> MeetingHubState::_checkUpdate(bool manual)
{
    auto g = guard();
    const VersionInfo running = m_versionSource();
    if (_version != running.versionText) {
        _version = running.versionText;
        emit changed();
    }
    UpdateService updates(services().network, services().config);
    const auto info = co_await updates.check(running.buildNumber);
    if (!g)
        co_return;
    if (!info) {
        if (manual)
            _snack(QStringLiteral("Je hebt de nieuwste versie (") + _version + QStringLiteral(")."));
        co_return;
    }
    // Only a web address is handed to the browser; without one the dialog only informs.
    const QUrl installer(info->exeUrl, QUrl::StrictMode);
    const bool canDownload = installer.isValid() && !installer.host().isEmpty()
                             && (installer.scheme() == QLatin1String("https") || installer.scheme() == QLatin1String("http"));
    const QString notes = info->notes.isEmpty() ? QStringLiteral("Er is een nieuwe versie van Kessmar Vergaderen.")
                                                : info->notes;
    QVariantMap args;
    args.insert(QStringLiteral("title"), QStringLiteral("Update beschikbaar (") + info->versionName + QLatin1Char(')'));
    args.insert(QStringLiteral("notes"), notes);
    args.insert(QStringLiteral("canUpdate"), canDownload);
    const auto answer = co_await ask(QStringLiteral("update"), args);
    if (!answer || !g || !canDownload || answer->toString() != QLatin1String("update"))
        co_return;
    // The launch is not awaited; the message comes at once.
    openWithLauncher(services().launcher, installer.toString(QUrl::FullyEncoded));
    _snack(QStringLiteral("De installer wordt gedownload — voer hem uit om te updaten."));
}

} // namespace kv
