// Composition root: builds the platform pieces, hands them to the screens, loads the views.
#include "app/app_icon.h"
#include "app/desktop_identity.h"
#include "app/font_warmup.h"
#include "core/config.h"
#include "core/shared_file.h"
#include "platform/app_services.h"
#include "platform/dbus_screen_awake.h"
#include "platform/desktop_launcher.h"
#include "platform/dutch_locale.h"
#include "platform/first_frame_report.h"
#include "platform/keychain_settings_store.h"
#include "platform/local_deep_link_channel.h"
#include "platform/qml_file_picker.h"
#include "platform/qml_plugin_preload.h"
#include "platform/room_module.h"
#include "platform/share_overlay_host.h"
#include "platform/start_arguments.h"
#include "platform/system_clipboard.h"
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include "platform/x11_capture_sources.h"
#endif
#include "screens/icon_font.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QScopeGuard>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>
#include <thread>

Q_IMPORT_QML_PLUGIN(Kessmar_VergaderenPlugin)


int main(int argc, char *argv[])
{
    // Taken first: a link with its meeting key leaves the command line before anything waits.
    const QStringList startArguments = kv::takeStartArguments(argc, argv);
    QGuiApplication app(argc, argv);
    // The icon font, and with it the font list (fontconfig's configuration and caches), on a
    // thread of its own: meanwhile the GUI thread gets to the views' loading sooner, which
    // waits for it at the first import it loads. Joined before the window exists: a font
    // added later makes it lay all its text out again.
    std::jthread iconFont([] { kv::IconFont::load(); });
    QGuiApplication::setApplicationName(QString::fromLatin1(kv::kAppName));
    QGuiApplication::setOrganizationDomain(QStringLiteral("kessmar.nl"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kv::kAppTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kv::kDesktopId));
    kv::installDutchLocale(app);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    kv::KeychainSettingsStore settings(QString::fromLatin1(kv::kAppId), kv::KeychainSettingsStore::defaultFallbackPath());
    // The first screen depends on the name: its read runs while the views load.
    settings.readEarly({QStringLiteral("display_name")});

    // The views' types load on the QML loader thread while the services below are set up (most
    // of the start is that loading); the views are made from them once all is in place.
    const QUrl mainView(QStringLiteral("qrc:/Kessmar/Vergaderen/Main.qml"));
    auto engine = std::make_unique<QQmlApplicationEngine>();
    auto preload = std::make_unique<QQmlComponent>(engine.get(), mainView, QQmlComponent::Asynchronous);
    // The plugins of what the first screen imports (and those import in turn), opened on a
    // thread while the loader thread registers the types that need none (QtQml's, QtQuick's):
    // mapping and relocating them otherwise holds up the loader thread, whose loading is most
    // of the start. Not sooner: while the engine is made, the opening held that up instead.
    const kv::QmlPluginPreload plugins({QStringLiteral("QtQml.WorkerScript"), QStringLiteral("QtQuick.Controls"),
                                        QStringLiteral("QtQuick.Controls.Material"), QStringLiteral("QtQuick.Controls.Basic"),
                                        QStringLiteral("QtQuick.Templates"), QStringLiteral("QtQuick.Window"),
                                        QStringLiteral("QtQuick.Layouts"), QStringLiteral("QtQuick.Controls.Material.impl")});

    QNetworkAccessManager network;
    kv::DesktopLauncher launcher;
    kv::SystemClipboard clipboard;
    kv::DBusScreenAwake screenAwake(QString::fromUtf8(kv::kAppTitle));
    kv::ShareOverlayHost shareOverlay;
    kv::QmlFilePicker filePicker(kv::kMaxSharedFileBytes);
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    kv::X11CaptureSources captureSources;
#endif

#ifdef KV_HAVE_ROOM_MODULE
    kv::room::RoomModule roomModule(kv::room::RoomModule::defaultLocations());
#endif
    kv::AppServices services;
    services.config = kv::Config::fromBuild();

    // One instance per user: a second start hands its invitation link over and ends here.
    kv::LocalDeepLinkChannel deepLinks(services.config.publicSite);
    // Declared after the services: the views, which use them, go first on every way out.
    const auto closeViews = qScopeGuard([&] {
        preload.reset();
        engine.reset();
    });
    if (deepLinks.start(startArguments) == kv::LocalDeepLinkChannel::Start::HandedOver)
        return 0;
    services.deepLinks = &deepLinks;
    services.settings = &settings;
    services.network = &network;
    services.launcher = &launcher;
    services.clipboard = &clipboard;
#ifdef KV_HAVE_ROOM_MODULE
    services.roomFactory = roomModule.factory();
    services.roomPrepare = roomModule.joinPreparer();
#endif
    services.screenAwake = &screenAwake;
    services.shareOverlay = &shareOverlay;
    services.filePicker = &filePicker;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    services.captureSources = &captureSources;
#endif
    kv::AppServices::install(&services);

    iconFont.join();
    filePicker.setEngine(engine.get());
    // Opened while the views' types load (and, with the name stored, needed as soon as they
    // are in). Meanwhile the QML loader thread calls into this thread to set up the plugins it
    // imports and waits until the call is taken: between fonts, such a call goes through (the
    // loader posts it as a plain user event), instead of waiting for the load below.
    kv::warmFonts(kv::hubFonts(kv::IconFont::load()), [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::User); });
    // Waits for what of the loading is left.
    engine->load(mainView);
    preload.reset();
    if (engine->rootObjects().isEmpty())
        return 1;
    if (auto *window = qobject_cast<QWindow *>(engine->rootObjects().constFirst())) {
        QObject::connect(&deepLinks, &kv::LocalDeepLinkChannel::raiseRequested, window, [window] {
            if (window->visibility() == QWindow::Minimized)
                window->showNormal();
            window->raise();
            window->requestActivate();
        });
    }
    // Once the first screen (hub or welcome, not the wait before it) is out: the window icon
    // (eight PNG renderings to decode; the shell shows the desktop entry's icon meanwhile) and
    // the media module, which then readies GStreamer, so that neither the start nor the first
    // join waits for them.
    // The frame may be reported on the render thread: the work goes to the GUI thread.
    kv::onFirstFrameShowing(qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst()),
                            {QStringLiteral("meetingHubScreen"), QStringLiteral("welcomeScreen")}, [&] {
        QMetaObject::invokeMethod(
            &app,
            [&] {
                QGuiApplication::setWindowIcon(kv::appIcon());
#ifdef KV_HAVE_ROOM_MODULE
                roomModule.prepareInBackground();
#endif
            },
            Qt::QueuedConnection);
    });
    // Start-up measurements: quit once a frame shows the named item (e.g. meetingHubScreen).
    if (const QString item = qEnvironmentVariable(kv::kFirstFrameEnv); !item.isEmpty())
        kv::quitAfterFirstFrameShowing(qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst()), item);
    const int rc = QGuiApplication::exec();
    kv::AppServices::install(nullptr);
    return rc;
}
