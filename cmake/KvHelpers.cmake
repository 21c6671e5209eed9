# Our shared libraries (core, services, platform) and the media module are private to the app:
# installed in a folder of their own, found through the app's run path. Shared, so that the app
# and the media module it opens use one copy of each, with one set of globals and meta-objects.
set(KV_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kessmar-vergaderen)
file(RELATIVE_PATH KV_BINDIR_TO_PRIVATE_LIBDIR /${CMAKE_INSTALL_BINDIR} /${KV_PRIVATE_LIBDIR})

# kv_private_library(target): a shared library of ours that the app and the module link.
function(kv_private_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${KV_PRIVATE_LIBDIR} COMPONENT app NAMELINK_SKIP)
endfunction()

# kv_add_test(NAME name LABEL unit|gui|integration|interop SOURCES ... [LIBS ...] [WRAPPER cmd...])
# One QtTest executable registered with CTest under its label.
function(kv_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;WRAPPER;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};KV_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()

# Compiler warnings for every target defined under the given source folders (ours; tools/
# and fuzz/ have their own owners and compilers). Errors when KV_WERROR is on (CI sets it).
# Generated protobuf code is compiled without warnings: it is not ours to fix.
option(KV_WERROR "Treat compiler warnings in our code as errors" OFF)
# Targets that still warn and are being reworked: warnings stay warnings there until fixed.
set(KV_WERROR_PENDING)
set(KV_WARNING_FLAGS -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough -Wundef)

function(kv_warnings_in_folder dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KV_WARNING_FLAGS}>)
    if(KV_WERROR AND NOT target IN_LIST KV_WERROR_PENDING)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(source MATCHES "\\.pb\\.cc$")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -w)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kv_warnings_in_folder(${sub})
  endforeach()
endfunction()

function(kv_warnings)
  foreach(dir ${ARGN})
    kv_warnings_in_folder(${PROJECT_SOURCE_DIR}/${dir})
  endforeach()
endfunction()
