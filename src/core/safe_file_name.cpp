#include "core/safe_file_name.h"

#include <QRegularExpression>

namespace kv {

namespace {

bool hasControlCharacter(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// Windows strips trailing dots and spaces and then resolves these names to devices,
// whatever extension follows them.
bool isWindowsDeviceName(const QString &name)
{
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9¹²³]|LPT[0-9¹²³])$"),
        QRegularExpression::CaseInsensitiveOption);
    QString base = name.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    return device.match(base).hasMatch();
}

} // namespace

QString safeFileName(const QString &peerName)
{
    static const QString fallback = QStringLiteral("document");
    static const QRegularExpression separator(QStringLiteral("[/\\\\:]"));
    const qsizetype cut = peerName.lastIndexOf(separator);
    const QString last = cut < 0 ? peerName : peerName.mid(cut + 1);

    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return fallback;
    static const QRegularExpression onlyDotsAndSpaces(QStringLiteral("^[. ]+$"));
    if (onlyDotsAndSpaces.match(last).hasMatch() || hasControlCharacter(last) || isWindowsDeviceName(last))
        return fallback;
    return last;
}

} // namespace kv
