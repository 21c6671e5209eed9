#include "screens/material_colors.h"

#include "core/material_scheme.h"

#include <QMetaProperty>

namespace kv {

MaterialColors::MaterialColors(QObject *parent)
    : QQmlPropertyMap(this, parent)
{
    const MaterialScheme scheme = MaterialScheme::light(kBrandSeed);
    const QMetaObject &roles = MaterialScheme::staticMetaObject;
    QVariantHash values;
    values.reserve(roles.propertyCount() - roles.propertyOffset());
    for (int i = roles.propertyOffset(); i < roles.propertyCount(); ++i) {
        const QMetaProperty role = roles.property(i);
        values.insert(QString::fromLatin1(role.name()), role.readOnGadget(&scheme));
    }
    // All roles at once: inserted one by one, each rebuilt the map's meta-object (~1 ms of
    // making the first screen, which uses this scheme).
    insert(values);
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
