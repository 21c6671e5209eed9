/*
 * Shows the running version and offers a newer one. _checkUpdate sends the build number to the
 * update service; if that reports a release, a dialog shows its notes, and the answer "update"
 * sends the installer's address to the launcher. The automatic and the manual check share this
 * path, but with nothing to report only the manual one says so.
 */
#include "screens/meeting_hub_state.h"
#include "platform/launcher.h"
#include "services/update_service.h"

#include <QUrl>

namespace kv {

// Each update check calls this again, so it emits only when the text differs.
void MeetingHubState::_showVersion()
{
    const QString running = m_versionSource().versionText;
    if (_version != running) {
        _version = running;
        emit changed();
    }
}

QCoro::Task<void> MeetingHubState::_checkUpdate(bool manual)
{
    auto g = guard();
    _showVersion();
    UpdateService updates(services().network, services().config);
    const auto info = co_await updates.check(m_versionSource().buildNumber);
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
    // canDownload is tested again here, so an answer of "update" opens nothing when there is no
    // web address.
    if (!answer || !g || !canDownload || answer->toString() != QLatin1String("update"))
        co_return;
    // The launch is not awaited; the message comes at once.
    services().launcher->openUrl(installer);
    _snack(QStringLiteral("De installer wordt gedownload — voer hem uit om te updaten."));
}

} // namespace kv
