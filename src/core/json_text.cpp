/*
 * Converts JSON values to text. jsonScalarText handles strings, booleans and numbers, while
 * jsonTextForm adds arrays and objects and turns its nullopt into "".
 */
#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

namespace kv {

std::optional<QString> jsonScalarText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // 2.0 gives "2" and 0.5 gives "0.5"; the size test also keeps the cast to qint64 in range.
        const double d = value.toDouble();
        // Whole numbers up to 2^53 are exact in a double: print them as integers.
        if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(d));
        // Gives the fewest digits that still read back as the same double, so 0.1 stays "0.1".
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

QString jsonTextForm(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return jsonScalarText(value).value_or(QString());
}

} // namespace kv
