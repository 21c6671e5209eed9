#pragma once
#include <QString>

namespace kv {

// Percent-encoding of a URI component: UTF-8 bytes as "%XX" (upper-case hex), except
// A–Z a–z 0–9 and - _ . ! ~ * ' ( ). The one encoder used for every URL the program builds.
QString encodeUriComponent(const QString &text);

} // namespace kv
