/*
 * Percent-encodes text byte by byte over its UTF-8 form, so "é" (C3 A9) becomes "%C3%A9".
 */
#include "core/uri_component.h"

namespace kv {

QString encodeUriComponent(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    // The worst case is three characters for each byte.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and give a wrong hex index.
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
                           || b == '-' || b == '_' || b == '.' || b == '!' || b == '~' || b == '*' || b == '\''
                           || b == '(' || b == ')';
        if (plain) {
            out += QLatin1Char(c);
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace kv
