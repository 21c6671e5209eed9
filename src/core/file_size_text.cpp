#include "core/file_size_text.h"

namespace kv {

QString meetFmtSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < mib)
        return QString::number((bytes + kib / 2) / kib) + QStringLiteral(" KB");
    // Integer tenths, so the rounding is exact and never depends on the printf of a double.
    const qint64 tenths = (bytes * 10 + mib / 2) / mib;
    return QStringLiteral("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
}

} // namespace kv
