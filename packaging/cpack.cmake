# The Debian package of the app, built by scripts/package. It takes only the install component
# "app" (binary, desktop entry, icons, AppStream metadata); the reference backend and the test
# tools install nothing and stay out.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kessmar-vergaderen)
set(CPACK_PACKAGE_VENDOR Kessmar)
set(CPACK_PACKAGE_CONTACT "Kessmar <vergaderen@kessmar.nl>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "secure video meetings without an account")
set(CPACK_PACKAGE_DESCRIPTION "Kessmar Vergaderen joins video meetings by meeting code or invitation link,\ncreates and schedules meetings, and shares files encrypted end to end.\nThe user interface is in Dutch.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KV_PUBLIC_SITE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};app;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Linked libraries: dpkg-shlibdeps. QML modules, loaded at run time from the system: computed
# from the views' imports when the package is made (packaging/qml_depends.cmake).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/qml_depends.cmake")
set(CPACK_KV_QML_DIR "${PROJECT_SOURCE_DIR}/qml")
set(CPACK_KV_CPP_DIR "${PROJECT_SOURCE_DIR}/src")
set(CPACK_KV_QML_IMPORT_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}")
get_target_property(CPACK_KV_QML_IMPORT_SCANNER Qt6::qmlimportscanner LOCATION)
# What no scanner sees, because it is loaded by name: the GStreamer elements of the media path
# (webrtcbin with its ICE, DTLS, RTP and codec elements), Qt's own Dutch texts, the model
# behind Qt Quick's file dialog, whose package does not declare it, and libcrypto, which the
# file cipher opens when it first seals or opens a file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, qt6-translations-l10n, qml6-module-qt-labs-folderlistmodel")
# Links open through xdg-open outside GNOME and KDE; reactions and hands want colour emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-color-emoji, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
