/*
 * Supplies the version values set at build time.
 */
#include "core/version_info.h"
#include "buildconfig.h"

namespace kv {

int parseBuildNumber(const QString &text)
{
    bool ok = false;
    // Empty or overflowing text also fails here and gives 0.
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

VersionInfo runningVersion()
{
    return VersionInfo{QStringLiteral(KV_BUILD_VERSION), parseBuildNumber(QStringLiteral(KV_BUILD_NUMBER))};
}

} // namespace kv
