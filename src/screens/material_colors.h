#pragma once
#include <QQmlPropertyMap>
#include <QRgb>
#include <QtQml/qqmlregistration.h>

namespace kv {

// The brand colour the whole colour scheme grows from.
inline constexpr QRgb kBrandSeed = 0xff2980b9;

// The Material 3 light scheme of the brand seed, one read-only colour per role for the views
// (MaterialColors.primary, MaterialColors.onSurface, …). Material 2's style has no slots for
// most roles, so views pick them from here.
class MaterialColors : public QQmlPropertyMap {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit MaterialColors(QObject *parent = nullptr);

protected:
    // The scheme is fixed: a view writing to a role leaves it as it was.
    QVariant updateValue(const QString &key, const QVariant &input) override;
};

} // namespace kv
