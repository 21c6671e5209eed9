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

// Format characters (U+202E, U+200B, U+FEFF, ...) change how a name reads without being seen.
QString withoutFormatCharacters(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char32_t cp = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
                                ? QChar::surrogateToUcs4(name.at(i), name.at(i + 1))
                                : name.at(i).unicode();
        const qsizetype width = cp > 0xFFFF ? 2 : 1;
        if (QChar::category(cp) == QChar::Other_Format)
            out += QLatin1Char('_');
        else
            out += name.mid(i, width);
        i += width - 1;
    }
    return out;
}

// The longest prefix of text whose UTF-8 form fits in maxBytes, never cutting a code point.
QString utf8Prefix(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const qsizetype size = text.mid(i, width).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += width;
    }
    return text.left(i);
}

// Splits "a.b.pdf" into "a.b" and ".pdf"; a leading dot (".bashrc") or an extension too long
// to be one is no extension.
std::pair<QString, QString> stemAndExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.size() - dot > 32)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// stem + suffix + extension within the byte limit, shortening the stem first.
QString fitted(const QString &stem, const QString &suffix, const QString &extension)
{
    const qsizetype fixed = (suffix + extension).toUtf8().size();
    return utf8Prefix(stem, kMaxFileNameBytes - fixed) + suffix + extension;
}

} // namespace

QString safeFileName(const QString &peerName)
{
    static const QString fallback = QStringLiteral("document");
    static const QRegularExpression separator(QStringLiteral("[/\\\\:]"));
    const qsizetype cut = peerName.lastIndexOf(separator);
    QString last = withoutFormatCharacters(cut < 0 ? peerName : peerName.mid(cut + 1));
    static const QRegularExpression trailingDotsAndSpaces(QStringLiteral("[. ]+$"));
    last.remove(trailingDotsAndSpaces);

    if (last.isEmpty() || hasControlCharacter(last) || isWindowsDeviceName(last))
        return fallback;
    if (last.toUtf8().size() <= kMaxFileNameBytes)
        return last;
    const auto [stem, extension] = stemAndExtension(last);
    return fitted(stem, QString(), extension);
}

QString numberedFileName(const QString &name, int n)
{
    const auto [stem, extension] = stemAndExtension(name);
    return fitted(stem, n > 0 ? QStringLiteral(" (%1)").arg(n) : QString(), extension);
}

} // namespace kv
