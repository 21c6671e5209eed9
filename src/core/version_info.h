#pragma once
#include <QString>

namespace kv {

// The running program's version information, as the build stamped it.
struct VersionInfo {
    QString versionText; // shown to the user, e.g. "0.1.0"
    int buildNumber = 0; // compared with the update manifest; 0 when not a decimal integer
};

VersionInfo runningVersion();
// Exposed for tests: the build number rule (a decimal integer, otherwise 0).
int parseBuildNumber(const QString &text);

} // namespace kv
