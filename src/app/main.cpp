// Composition root: builds the platform pieces, hands them to the screens, loads the views.
#include "core/config.h"
#include "core/shared_file.h"
#include "platform/app_services.h"
#include "platform/desktop_launcher.h"
#include "platform/keychain_settings_store.h"
#include "platform/qml_file_picker.h"
#include "platform/share_overlay_host.h"
#include "platform/system_clipboard.h"
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include "platform/x11_capture_sources.h"
#endif

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)

namespace {

// Dutch is the only locale; the toolkit's own texts come from Qt's Dutch translations.
void installDutch(QGuiApplication &app)
{
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalog : {"qtbase", "qtdeclarative", "qtmultimedia"}) {
        auto *t = new QTranslator(&app);
        if (t->load(QLocale(QLocale::Dutch), QString::fromLatin1(catalog), QStringLiteral("_"), dir))
            QCoreApplication::installTranslator(t);
        else
            delete t;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kessmar-vergaderen"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("kessmar.nl"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kv::kAppTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("kessmar-vergaderen"));
    installDutch(app);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QNetworkAccessManager network;
    kv::KeychainSettingsStore settings(QString::fromLatin1(kv::kAppId), kv::KeychainSettingsStore::defaultFallbackPath());
    kv::DesktopLauncher launcher;
    kv::SystemClipboard clipboard;
    kv::ShareOverlayHost shareOverlay;
    kv::QmlFilePicker filePicker(kv::kMaxSharedFileBytes);
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    kv::X11CaptureSources captureSources;
#endif

    kv::AppServices services;
    services.config = kv::Config::fromBuild();
    services.settings = &settings;
    services.network = &network;
    services.launcher = &launcher;
    services.clipboard = &clipboard;
    services.shareOverlay = &shareOverlay;
    services.filePicker = &filePicker;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    services.captureSources = &captureSources;
#endif
    kv::AppServices::install(&services);

    QQmlApplicationEngine engine;
    filePicker.setEngine(&engine);
    engine.load(QUrl(QStringLiteral("qrc:/Kessmar/Vergaderen/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    const int rc = QGuiApplication::exec();
    kv::AppServices::install(nullptr);
    return rc;
}
