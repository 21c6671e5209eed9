/*
 * Runs the hub's start-up, keeps its editable fields and makes the labels drawn from them. start()
 * listens for links and begins _init, which reads the name, looks for a pending link, shows the
 * version and then lets the update check through. The automatic check goes out once, after both
 * the name and the first frame, in whichever order they come. The field setters emit changed()
 * only on a real change, and dates and times are written in the zone of the hub's clock.
 */
#include "screens/meeting_hub_state.h"
#include "core/date_labels.h"
#include "platform/deep_link_channel.h"
#include "platform/settings_store.h"

#include <QTimer>

namespace kv {

namespace {
const QString kDisplayName = QStringLiteral("display_name");
} // namespace

MeetingHubState::MeetingHubState(QObject *parent)
    : ScreenState(parent)
{
    // Once the hub is gone it no longer listens for returns to the foreground.
    connect(this, &ScreenState::shownChanged, this, [this] {
        // Both handles are still empty if start() never ran; disconnecting an empty one does
        // nothing.
        if (!shown()) {
            disconnect(m_resumed);
            disconnect(m_refused);
        }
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

void MeetingHubState::start()
{
    // Without this a second call would connect the signals again, and one returning link would
    // start two joins.
    if (m_started)
        return;
    m_started = true;
    // Connected before _init begins its wait, so a signal that comes while the name is being read
    // is not missed.
    if (DeepLinkChannel *links = services().deepLinks) {
        m_resumed = connect(links, &DeepLinkChannel::resumed, this, [this] { _checkPendingLink(); });
        m_refused = connect(links, &DeepLinkChannel::refused, this, [this] { _checkPendingLink(); });
    }
    _init();
}

QCoro::Task<void> MeetingHubState::_init()
{
    // Turns null when the hub is destroyed, which can happen during the wait below; no member may
    // be touched after that.
    QPointer<MeetingHubState> alive(this);
    try {
        co_await _loadName();
    } catch (const StoreError &) {
        // Without the name nothing else starts; the next return to the foreground still
        // looks for a pending link.
        co_return;
    }
    if (!alive)
        co_return; // the hub went away while the name was read
    _checkPendingLink();
    _showVersion();
    // Must be set before the call, which tests it. If the first frame is already drawn the check
    // is queued here, otherwise firstFrameShown queues it.
    m_nameRead = true;
    _autoCheckUpdate();
}

void MeetingHubState::firstFrameShown()
{
    m_drawn = true;
    _autoCheckUpdate();
}

void MeetingHubState::_autoCheckUpdate()
{
    if (!m_nameRead || !m_drawn || m_updateStarted)
        return;
    // Set before the timer fires, so another call in between queues no second check. The timer has
    // the hub as its context and does not fire once the hub is destroyed.
    m_updateStarted = true;
    // From the event loop: whatever else answers the same frame goes first.
    QTimer::singleShot(0, this, [this] { _checkUpdate(false); });
}

// A StoreError is left to the caller: _init stops on it. A missing or empty stored name leaves the
// default in place.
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
    // The default name is offered as an empty text, so the user need not wipe it before typing.
    const QString initial = _name == QLatin1String("gast") ? QString() : _name;
    QVariantMap args;
    args.insert(QStringLiteral("text"), initial);
    const auto answer = co_await ask(QStringLiteral("name"), args);
    if (!answer)
        co_return;
    const QString name = answer->toString().trimmed();
    if (name.isEmpty())
        co_return;
    // Stored first and shown afterwards, so the hub does not show a new name that the next start
    // could not read back.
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
    // A value outside the offered choices becomes 60: 45 stays 45, but 50 turns into 60.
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

// Relies on _canJoinNow() being true when there is no start, since _createdStart is dereferenced
// below. A meeting at 14:00 that cannot be joined yet gives 13:30 in the label.
QString MeetingHubState::joinCreatedLabel() const
{
    if (_canJoinNow())
        return QStringLiteral("Nu deelnemen");
    return QStringLiteral("Open vanaf ") + _fmtTime(_createdStart->addSecs(-30 * 60));
}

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

} // namespace kv
