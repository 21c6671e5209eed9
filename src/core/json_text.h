#pragma once
#include <QJsonValue>
#include <QString>
#include <optional>

namespace kv {

// The text form of a JSON value as other clients print it: a text as it is, a missing or
// null value as "", a whole number without decimals (2, not 2.0), other numbers in their
// shortest form, true/false, and arrays and objects as compact JSON.
QString jsonTextForm(const QJsonValue &value);

// The shared part of every text form: a text as it is, true/false, a whole number without
// decimals, other numbers in their shortest form. nullopt for a missing or null value and for
// arrays and objects, whose meaning each caller decides.
std::optional<QString> jsonScalarText(const QJsonValue &value);

} // namespace kv
