/*
 * Copies the light scheme's colour roles once into a property map, so QML reads each by its
 * property name.
 */
#include "screens/material_colors.h"

#include "core/material_scheme.h"

#include <QMetaProperty>

namespace kv {

MaterialColors::MaterialColors(QObject *parent)
    : QQmlPropertyMap(this, parent)
{
    const MaterialScheme scheme = MaterialScheme::light(kBrandSeed);
    const QMetaObject &roles = MaterialScheme::staticMetaObject;
    for (int i = roles.propertyOffset(); i < roles.propertyCount(); ++i) {
        const QMetaProperty role = roles.property(i);
        insert(QString::fromLatin1(role.name()), role.readOnGadget(&scheme));
    }
    freeze();
}

// Runs when QML assigns to a key; returning the stored value discards the input, so the colour
// stays unchanged.
QVariant MaterialColors::updateValue(const QString &key, const QVariant &input)
{
    Q_UNUSED(input)
    return value(key);
}

} // namespace kv
