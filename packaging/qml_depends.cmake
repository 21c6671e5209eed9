# Read by cpack before it builds the Debian package. The QML modules the views import are
# loaded from the system at run time, where dpkg-shlibdeps cannot see them: this resolves the
# imports of qml/ (and of the QML that C++ composes from strings) with qmlimportscanner and
# adds the packages owning those modules to the dependencies.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(scan_dir "${CPACK_TOPLEVEL_DIRECTORY}/qml-imports")
file(MAKE_DIRECTORY "${scan_dir}")
set(cpp_imports "")
file(GLOB_RECURSE cpp_files "${CPACK_KV_CPP_DIR}/*.cpp")
foreach(file IN LISTS cpp_files)
  file(STRINGS "${file}" lines REGEX "\"import [A-Za-z][A-Za-z0-9.]*")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "import [A-Za-z][A-Za-z0-9.]*" found "${line}")
    foreach(import IN LISTS found)
      string(APPEND cpp_imports "${import}\n")
    endforeach()
  endforeach()
endforeach()
file(WRITE "${scan_dir}/FromCpp.qml" "${cpp_imports}QtObject {}\n")

execute_process(
  COMMAND "${CPACK_KV_QML_IMPORT_SCANNER}" -rootPath "${CPACK_KV_QML_DIR}" -rootPath "${scan_dir}"
          -importPath "${CPACK_KV_QML_IMPORT_DIR}"
  OUTPUT_VARIABLE scan COMMAND_ERROR_IS_FATAL ANY)

set(packages "")
string(JSON count LENGTH "${scan}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON path ERROR_VARIABLE no_path GET "${scan}" ${i} path)
  # Modules without a path are our own (compiled in) or for other platforms.
  if(no_path OR NOT EXISTS "${path}/qmldir")
    continue()
  endif()
  execute_process(COMMAND dpkg-query -S "${path}/qmldir" OUTPUT_VARIABLE owner COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "[:,].*" "" owner "${owner}")
  list(APPEND packages "${owner}")
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
if(NOT packages)
  message(FATAL_ERROR "no QML module packages found for the views' imports")
endif()
list(JOIN packages ", " packages)
message(STATUS "QML modules from: ${packages}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${packages}")
