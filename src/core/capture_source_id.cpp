/*
 * Converts a capture source to text and back. Both directions share the two prefixes, so parse
 * reads what toString writes back to the same kind and number.
 */
#include "core/capture_source_id.h"

namespace kv {

namespace {
const QString screenPrefix = QStringLiteral("screen:");
const QString windowPrefix = QStringLiteral("window:");
} // namespace

QString CaptureSourceId::toString() const
{
    return (kind == Kind::Screen ? screenPrefix : windowPrefix) + QString::number(number);
}

std::optional<CaptureSourceId> CaptureSourceId::parse(const QString &text)
{
    CaptureSourceId id;
    QString digits;
    if (text.startsWith(screenPrefix)) {
        digits = text.mid(screenPrefix.size());
    } else if (text.startsWith(windowPrefix)) {
        id.kind = Kind::Window;
        digits = text.mid(windowPrefix.size());
    } else {
        return std::nullopt;
    }
    bool ok = false;
    // Decimal digits only: toULongLong would also take a sign or surrounding spaces.
    for (const QChar c : digits) {
        // isDigit also accepts digits of other scripts; the bound at '9' leaves only 0 to 9.
        if (!c.isDigit() || c.unicode() > '9')
            return std::nullopt;
    }
    // Fails on empty digits, as in "screen:", which the loop lets through, and on numbers beyond
    // 64 bits.
    id.number = digits.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

} // namespace kv
