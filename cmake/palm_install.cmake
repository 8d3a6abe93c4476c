# The installed SDK: `cmake --install <build> --prefix <dir>` gives a tree that
# works wherever it is copied.
#   bin/palm_demo
#   lib/                 the deliverables and the two core libraries they load,
#                        each finding its neighbours through a run path of $ORIGIN
#                        (with --component simulation: libpalm_simulation.so only)
#   include/palm_sdk/    the headers a host compiles against, and nothing internal
#   share/java/          feature_match.jar, palm_workflow.jar, palm_data_struct.jar
#   lib/cmake/palm_sdk/  the CMake package (find_package(palm_sdk))
#   lib/pkgconfig/       feature_matcher, palm_collect_bridge, palm_enroll_bridge,
#                        q47_qt_ui_lib
#   share/doc/palm_sdk/  README.md, docs/ and examples/ (the examples build
#                        against this tree with find_package)
# Windows builds install nothing from here.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(palm_sdk_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/palm_sdk)
set(palm_sdk_java_dir ${CMAKE_INSTALL_DATADIR}/java)
set(palm_sdk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/palm_sdk)
file(RELATIVE_PATH palm_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH palm_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" palm_pc_to_prefix "${palm_pc_to_prefix}")

# Every shared library carries the project version. The matching library keeps
# the interface number its servers were built against (libfeature_matcher.so.1).
set(palm_core_libraries palm_algorithm palm_workflow)
set(palm_sdk_libraries)
foreach(t palm_collect_bridge palm_enroll_bridge q47_qt_ui_lib)
  if(TARGET ${t})
    list(APPEND palm_sdk_libraries ${t})
  endif()
endforeach()
set_target_properties(${palm_core_libraries} ${palm_sdk_libraries} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(TARGET feature_matcher)
  list(APPEND palm_sdk_libraries feature_matcher)
endif()
set_target_properties(${palm_core_libraries} ${palm_sdk_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")

# Names of the imported targets: palm_sdk::<name>.
foreach(pair palm_collect_bridge:collect_bridge palm_enroll_bridge:enroll_bridge
             q47_qt_ui_lib:qt_ui feature_matcher:feature_matcher)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 name)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  endif()
endforeach()

# The core libraries are loaded, not linked, by a host: installed, not exported.
install(TARGETS ${palm_core_libraries}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS ${palm_sdk_libraries} EXPORT palm_sdk_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${palm_sdk_include_dir})
# The simulated sensor, for hosts without hardware: no deliverable links it and
# a deployment does not carry it unless asked for
# (cmake --install <build> --component simulation); the core loads it from
# its own folder when VERMO_SIMULATED_SENSOR is set.
set_target_properties(palm_simulation PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS palm_simulation LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulation EXCLUDE_FROM_ALL)
if(TARGET palm_demo)
  set_target_properties(palm_demo PROPERTIES INSTALL_RPATH "$ORIGIN/${palm_bin_to_lib}")
  install(TARGETS palm_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The installed libraries and program without their debug information: it is
# kept in .debug/<file>.debug beside each (where gdb looks for it), and each
# file carries a debug link to it. A file the build made without debug
# information (Release, MinSizeRel) is only stripped: it gets no link and no
# .debug file. The build tree keeps its files whole.
# palm_install_stripped(<destination> <target> [<install() component options>])
function(palm_install_stripped destination target)
  set(dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
  set(name "$<TARGET_FILE_NAME:${target}>")
  install(CODE "
    execute_process(COMMAND \"${CMAKE_OBJDUMP}\" -h \"${dir}/${name}\" OUTPUT_VARIABLE sections
                    COMMAND_ERROR_IS_FATAL ANY)
    if(sections MATCHES \"[ \\t]\\\\.debug_info[ \\t]\")
      file(MAKE_DIRECTORY \"${dir}/.debug\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"${dir}/${name}\" \"${dir}/.debug/${name}.debug\"
                      COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded \"--add-gnu-debuglink=${dir}/.debug/${name}.debug\"
                              \"${dir}/${name}\" COMMAND_ERROR_IS_FATAL ANY)
    else()
      file(REMOVE \"${dir}/.debug/${name}.debug\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded \"${dir}/${name}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" ${ARGN})
endfunction()
foreach(t ${palm_core_libraries} ${palm_sdk_libraries})
  palm_install_stripped(${CMAKE_INSTALL_LIBDIR} ${t})
endforeach()
palm_install_stripped(${CMAKE_INSTALL_LIBDIR} palm_simulation COMPONENT simulation EXCLUDE_FROM_ALL)
if(TARGET palm_demo)
  palm_install_stripped(${CMAKE_INSTALL_BINDIR} palm_demo)
endif()

# Public headers, under the paths a host includes them by ("bridges/...").
if(TARGET palm_collect_bridge OR TARGET palm_enroll_bridge)
  install(FILES bridges/palm_ui_callback.h bridges/palm_collect_bridge.h bridges/palm_enroll_bridge.h
          DESTINATION ${palm_sdk_include_dir}/bridges)
endif()
if(TARGET feature_matcher)
  install(FILES match/feature_matcher.h DESTINATION ${palm_sdk_include_dir}/match)
endif()
if(TARGET q47_qt_ui_lib)
  install(FILES qt_ui/qt_ui_lib_interface.h qt_ui/i_feature_collect_view.h qt_ui/i_feature_enroll_view.h
          DESTINATION ${palm_sdk_include_dir}/qt_ui)
endif()

# Java classes: every shipped jar (the matching server's class and the device
# libraries' classes).
get_property(palm_shipped_jars GLOBAL PROPERTY PALM_SHIPPED_JARS)
foreach(jar IN LISTS palm_shipped_jars)
  get_target_property(jar_file ${jar} JAR_FILE)
  install(FILES ${jar_file} DESTINATION ${palm_sdk_java_dir})
endforeach()

# The documentation and the examples, as the sources have them: the README's
# links into docs/ and examples/ hold in the installed tree too.
set(palm_sdk_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/palm_sdk)
install(FILES README.md DESTINATION ${palm_sdk_doc_dir})
install(DIRECTORY docs examples DESTINATION ${palm_sdk_doc_dir})

# Everything the install rules above take from the build, in one target:
# `cmake --build <build> --target palm_sdk` makes a build (one made for the
# demo alone, say) ready for `cmake --install`, with or without the
# simulation component.
add_custom_target(palm_sdk)
add_dependencies(palm_sdk ${palm_core_libraries} ${palm_sdk_libraries} palm_simulation)
foreach(t palm_demo ${palm_shipped_jars})
  if(TARGET ${t})
    add_dependencies(palm_sdk ${t})
  endif()
endforeach()

# The CMake package.
install(EXPORT palm_sdk_targets NAMESPACE palm_sdk:: FILE palm_sdk-targets.cmake
        DESTINATION ${palm_sdk_cmake_dir})
configure_package_config_file(cmake/palm_sdk-config.cmake.in
  ${CMAKE_BINARY_DIR}/palm_sdk-config.cmake INSTALL_DESTINATION ${palm_sdk_cmake_dir}
  PATH_VARS palm_sdk_java_dir)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/palm_sdk-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/palm_sdk-config.cmake ${CMAKE_BINARY_DIR}/palm_sdk-config-version.cmake
        DESTINATION ${palm_sdk_cmake_dir})

# pkg-config files. The prefix is found from the file's own folder, so the
# tree may be moved.
# palm_pkg_config(<library> <description> <requires>)
function(palm_pkg_config library description requires)
  set(text "prefix=\${pcfiledir}/${palm_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${palm_sdk_include_dir}

Name: ${library}
Description: ${description}
Version: ${PROJECT_VERSION}
")
  if(requires)
    string(APPEND text "Requires: ${requires}\n")
  endif()
  string(APPEND text "Cflags: -I\${includedir}\nLibs: -L\${libdir} -l${library}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/pkgconfig/${library}.pc "${text}")
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
if(TARGET feature_matcher)
  palm_pkg_config(feature_matcher "Palm template matching library for servers (1:1 and 1:N)" "")
endif()
if(TARGET palm_collect_bridge)
  palm_pkg_config(palm_collect_bridge "Live palm feature collection on a palm sensor" "")
endif()
if(TARGET palm_enroll_bridge)
  palm_pkg_config(palm_enroll_bridge "Staged palm enrollment on a palm sensor" "")
endif()
if(TARGET q47_qt_ui_lib)
  palm_pkg_config(q47_qt_ui_lib "Qt palm collect and enroll views"
                  "Qt5Widgets palm_collect_bridge palm_enroll_bridge")
endif()
