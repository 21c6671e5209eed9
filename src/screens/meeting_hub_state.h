#pragma once
#include "core/invitation.h"
#include "core/version_info.h"
#include "screens/screen_state.h"

#include <QDateTime>
#include <QMetaObject>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace kv {

// The meeting hub: creates meetings (now or scheduled) and shares them, joins by code or
// link, and carries the name, the host password and the update check (operations by theme in
// meeting_hub_join/create/share/update.cpp). Every field the view
// shows notifies through changed(), once per step.
class MeetingHubState : public kv::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString _titleField READ titleField WRITE setTitleField NOTIFY changed FINAL)
    Q_PROPERTY(QString _codeField READ codeField WRITE setCodeField NOTIFY changed FINAL)
    Q_PROPERTY(bool _creating READ creating NOTIFY changed FINAL)
    Q_PROPERTY(bool _joining READ joining NOTIFY changed FINAL)
    Q_PROPERTY(bool _askSecretAgain READ askSecretAgain NOTIFY changed FINAL)
    Q_PROPERTY(bool _schedule READ schedule WRITE setSchedule NOTIFY changed FINAL)
    Q_PROPERTY(int _durationMin READ durationMin WRITE setDurationMin NOTIFY changed FINAL)
    Q_PROPERTY(QString _code READ code NOTIFY changed FINAL)
    Q_PROPERTY(QString _joinUrl READ joinUrl NOTIFY changed FINAL)
    Q_PROPERTY(QString _title READ title NOTIFY changed FINAL)
    Q_PROPERTY(QString _hostUrl READ hostUrl NOTIFY changed FINAL)
    Q_PROPERTY(int _createdDurationMin READ createdDurationMin NOTIFY changed FINAL)
    Q_PROPERTY(QString _name READ name NOTIFY changed FINAL)
    Q_PROPERTY(QString _version READ version NOTIFY changed FINAL)
    // What the view draws from the fields above.
    Q_PROPERTY(bool hasCreated READ hasCreated NOTIFY changed FINAL)
    Q_PROPERTY(bool hasCreatedStart READ hasCreatedStart NOTIFY changed FINAL)
    Q_PROPERTY(QString dateLabel READ dateLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString createdWhenLine READ createdWhenLine NOTIFY changed FINAL)
    Q_PROPERTY(bool joinWindowOpen READ _canJoinNow NOTIFY changed FINAL)
    Q_PROPERTY(QString joinCreatedLabel READ joinCreatedLabel NOTIFY changed FINAL)
public:
    explicit MeetingHubState(QObject *parent = nullptr);

    // The durations the create card offers, in minutes.
    static const QList<int> &durationChoices();
    Q_INVOKABLE QVariantList durationModel() const;

    // --- operations ---
    QCoro::Task<void> _init();
    QCoro::Task<void> _loadName();
    QCoro::Task<void> _changeName();
    void _snack(const QString &text) { showSnack(text); }
    QCoro::Task<void> _checkPendingLink();
    QCoro::Task<void> _joinByCode(QString input, QString e2eeKey = {});
    QCoro::Task<void> _create();
    QCoro::Task<std::optional<QString>> _ensureHostSecret(bool force);
    QCoro::Task<void> _pickDate();
    QCoro::Task<void> _pickTime();
    bool _canJoinNow() const;
    Q_INVOKABLE QString _durLabel(int minutes) const;
    QString _fmtWhen(const QDateTime &dt) const;
    QString _fmtDate(const QDateTime &dt) const;
    QString _fmtTime(const QDateTime &dt) const;
    static QString _two(int n);
    void _copyJoinLink();
    void _copyHostLink();
    QString _inviteText() const;
    QCoro::Task<void> _shareWhatsApp();
    QCoro::Task<void> _shareMail();
    QCoro::Task<void> _mailHostLink();
    QCoro::Task<void> _addToCalendar();
    QString _buildIcs() const;
    QCoro::Task<void> _checkUpdate(bool manual = false);
    void _showVersion();
    // The call page the hub opened has gone, in whatever way.
    void _callClosed();

    // --- what the view calls ---
    Q_INVOKABLE void start();
    // The hub's first frame is on screen: the automatic update check may go out now (its
    // network set-up, TLS and proxy look-up stay off the way to that frame).
    Q_INVOKABLE void firstFrameShown();
    Q_INVOKABLE void changeName() { _changeName(); }
    Q_INVOKABLE void setHostPassword() { _ensureHostSecret(true); }
    Q_INVOKABLE void joinFromField() { _joinByCode(_codeField.trimmed()); }
    Q_INVOKABLE void joinCreated() { _joinByCode(_code.value_or(QString()), _e2eeKey.value_or(QString())); }
    Q_INVOKABLE void create() { _create(); }
    Q_INVOKABLE void pickDate() { _pickDate(); }
    Q_INVOKABLE void pickTime() { _pickTime(); }
    Q_INVOKABLE void copyJoinLink() { _copyJoinLink(); }
    Q_INVOKABLE void copyHostLink() { _copyHostLink(); }
    Q_INVOKABLE void shareWhatsApp() { _shareWhatsApp(); }
    Q_INVOKABLE void shareMail() { _shareMail(); }
    Q_INVOKABLE void mailHostLink() { _mailHostLink(); }
    Q_INVOKABLE void addToCalendar() { _addToCalendar(); }
    Q_INVOKABLE void checkUpdate() { _checkUpdate(true); }
    Q_INVOKABLE void callClosed() { _callClosed(); }

    // --- fields ---
    QString titleField() const { return _titleField; }
    void setTitleField(const QString &text);
    QString codeField() const { return _codeField; }
    void setCodeField(const QString &text);
    bool creating() const { return _creating; }
    bool joining() const { return _joining; }
    bool askSecretAgain() const { return _askSecretAgain; }
    bool schedule() const { return _schedule; }
    void setSchedule(bool on);
    std::optional<QDateTime> when() const { return _when; }
    int durationMin() const { return _durationMin; }
    void setDurationMin(int minutes);
    QString code() const { return _code.value_or(QString()); }
    QString joinUrl() const { return _joinUrl.value_or(QString()); }
    QString title() const { return _title.value_or(QString()); }
    QString e2eeKey() const { return _e2eeKey.value_or(QString()); }
    QString hostUrl() const { return _hostUrl.value_or(QString()); }
    std::optional<QDateTime> createdStart() const { return _createdStart; }
    int createdDurationMin() const { return _createdDurationMin; }
    QString name() const { return _name; }
    std::optional<QString> hostSecret() const { return _hostSecret; }
    QString version() const { return _version; }

    bool hasCreated() const { return _code.has_value(); }
    bool hasCreatedStart() const { return _createdStart.has_value(); }
    QString dateLabel() const;
    QString timeLabel() const;
    QString createdWhenLine() const;
    QString joinCreatedLabel() const;

    // Where the version comes from; tests hand in their own.
    void setVersionSource(std::function<VersionInfo()> source) { m_versionSource = std::move(source); }

signals:
    void changed();
    // Open the call page on top of the hub with these seven texts.
    void openCall(const QVariantMap &params);
    // Take the keyboard focus away from the text fields.
    void focusCleared();

private:
    QDateTime now() const;
    QTimeZone zone() const;
    CreatedMeeting createdMeeting() const;

    QString _titleField;
    QString _codeField;
    bool _creating = false;
    bool _joining = false;
    bool _askSecretAgain = false;
    bool _schedule = false;
    std::optional<QDateTime> _when;
    int _durationMin = 60;
    // The meeting created last.
    std::optional<QString> _code;
    std::optional<QString> _joinUrl;
    std::optional<QString> _title;
    std::optional<QString> _e2eeKey;
    std::optional<QString> _hostUrl;
    std::optional<QDateTime> _createdStart;
    int _createdDurationMin = 60;

    QString _name = QStringLiteral("gast");
    std::optional<QString> _hostSecret;
    QString _version;

    bool m_started = false;
    bool m_nameRead = false; // the automatic update check waits for this and m_drawn
    bool m_drawn = false;
    bool m_updateStarted = false;
    void _autoCheckUpdate();
    QMetaObject::Connection m_resumed;
    QMetaObject::Connection m_refused;
    std::function<VersionInfo()> m_versionSource = runningVersion;
};

} // namespace kv
