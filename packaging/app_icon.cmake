# The app's icon: one drawing (icons/kessmar-vergaderen.svg), rendered to the usual hicolor
# sizes at configure time. The desktop entry names it; the app carries the same renderings as
# its window icon (src/app), so the menu and the window show one icon.
set(KV_APP_ICON_NAME kessmar-vergaderen)
set(KV_APP_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/icons/${KV_APP_ICON_NAME}.svg)
set(KV_APP_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(KV_APP_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)

find_program(KV_RSVG_CONVERT rsvg-convert REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KV_APP_ICON_SVG})

set(KV_APP_ICON_PNGS)
foreach(size IN LISTS KV_APP_ICON_SIZES)
  set(png ${KV_APP_ICON_DIR}/${size}x${size}/apps/${KV_APP_ICON_NAME}.png)
  file(MAKE_DIRECTORY ${KV_APP_ICON_DIR}/${size}x${size}/apps)
  execute_process(COMMAND ${KV_RSVG_CONVERT} --width ${size} --height ${size} --output ${png}.new ${KV_APP_ICON_SVG}
    COMMAND_ERROR_IS_FATAL ANY)
  # Unchanged renderings keep their time stamps, so a reconfigure does not rebuild the app.
  file(COPY_FILE ${png}.new ${png} ONLY_IF_DIFFERENT)
  file(REMOVE ${png}.new)
  list(APPEND KV_APP_ICON_PNGS ${png})
endforeach()
