#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kv {

// The bundled Material icon font, whose ligatures Icon.qml draws. Adding a font makes every
// window drop its fonts and lay all its text out again before its next frame, so the app adds
// this one before its window exists (IconFont::load() in main); the views only read the family.
class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT FINAL)
public:
    explicit IconFont(QObject *parent = nullptr);

    // Adds the font the first time (from any thread: the font database is thread-safe); every
    // call answers its family, empty when the build has no icon font.
    static QString load();
    QString family() const { return load(); }
};

} // namespace kv
