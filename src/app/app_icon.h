#pragma once
#include <QIcon>

namespace kv {

// The icon the desktop entry names, from the renderings compiled into the program, so the
// window shows it even where the theme has no copy (a build that is not installed).
QIcon appIcon();

} // namespace kv
