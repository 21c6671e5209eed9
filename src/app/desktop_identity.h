#pragma once

// How the desktop knows this program. packaging/ installs the entry as kDesktopId + ".desktop",
// with Icon=kIconName and StartupWMClass=kAppName; tests/packaging checks they agree.
namespace kv {

// Application name: names the settings folders and, on X11, the window class.
inline constexpr auto kAppName = "kessmar-vergaderen";
// Desktop entry file name without ".desktop": how Wayland and portals match our windows to it.
inline constexpr auto kDesktopId = "kessmar-vergaderen";
// The icon's name in the hicolor theme.
inline constexpr auto kIconName = "kessmar-vergaderen";

} // namespace kv
