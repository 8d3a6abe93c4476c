# Build helpers shared by the Linux tree and the Windows trees.

# palm_export_only(<target> <version script>): the shared library exports the
# names the version script lists and nothing else. Hidden visibility alone
# still lets out every template instance and typeinfo that the C++ and Boost
# headers mark visible (a host could bind to them and break on the next
# build); the script makes them local. The library relinks when the script
# changes.
function(palm_export_only target script)
  get_filename_component(script ${script} ABSOLUTE)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
endfunction()

# palm_build_makes_debug_info(<variable>): whether the build type's compiler
# flags ask for debug information (Debug and RelWithDebInfo do, Release and
# MinSizeRel do not; the last -g option given wins, as with the compiler).
function(palm_build_makes_debug_info out)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  set(debug_info OFF)
  foreach(flag IN LISTS flags)
    if(flag STREQUAL "-g0")
      set(debug_info OFF)
    elseif(flag MATCHES "^-g([1-3]?|gdb[0-3]?|dwarf(-[2-5])?)$")
      set(debug_info ON)
    endif()
  endforeach()
  set(${out} ${debug_info} PARENT_SCOPE)
endfunction()

# palm_split_debug_info(<target>): the linked file ships without its debug
# information, which objcopy keeps beside it in <file>.debug; the file carries
# a debug link (name and CRC) to it, through which a debugger finds it. A build
# type without debug information only strips the file.
function(palm_split_debug_info target)
  palm_build_makes_debug_info(debug_info)
  if(NOT debug_info)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE_NAME:${target}>
      COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE_NAME:${target}>.debug
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Stripping ${target}"
      VERBATIM)
    return()
  endif()
  set(name $<TARGET_FILE_NAME:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${name} ${name}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug ${name}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debug information of ${target} into its .debug file"
    VERBATIM)
endfunction()

# palm_add_shipped_jar(<target> <add_jar arguments>...): a jar that hosts load.
# Its classes are class files of Java 11, the oldest runtime the SDK promises,
# whatever JDK compiles them (the project's own test programs keep the JDK's
# default), with every lint warning an error; its manifest names the SDK and
# its version, the version the CMake package and pkg-config files carry. The
# global property PALM_SHIPPED_JARS lists these targets for the install rules
# and the tests.
set(PALM_JAVA_RELEASE 11)
function(palm_add_shipped_jar target)
  set(CMAKE_JAVA_COMPILE_FLAGS --release ${PALM_JAVA_RELEASE} -Xlint:all -Werror)
  set(manifest ${CMAKE_BINARY_DIR}/java_manifest/palm_sdk.mf)
  file(CONFIGURE OUTPUT ${manifest}
       CONTENT "Implementation-Title: ${PROJECT_NAME}\nImplementation-Version: ${PROJECT_VERSION}\n")
  add_jar(${target} ${ARGN} MANIFEST ${manifest})
  # add_jar's steps know neither the flags nor the manifest: a tree built
  # before either changed would keep its old classes. Both are written to a
  # file that changes only with them, and the compilation depends on it.
  set(options ${CMAKE_BINARY_DIR}/java_manifest/javac_options.txt)
  file(CONFIGURE OUTPUT ${options} CONTENT "${CMAKE_JAVA_COMPILE_FLAGS}\n")
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/java_compiled_${target}
                     APPEND DEPENDS ${manifest} ${options})
  set_property(GLOBAL APPEND PROPERTY PALM_SHIPPED_JARS ${target})
endfunction()

# palm_targets_under(<directory> <variable>): the targets defined in the
# directory and in every directory below it.
function(palm_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    palm_targets_under(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# palm_precompile_gtest(<directory>): the GoogleTest programs defined in and
# below the directory (the executables that link GTest::gtest or
# GTest::gtest_main) read <gtest/gtest.h> from one precompiled header, built
# once per tree by palm_gtest_pch, instead of parsing it in every source. The
# header is made by an executable of the same flags, since the compiler
# refuses a precompiled header made for a library's position-independent code
# in an executable. A source with options of its own compiles without it.
function(palm_precompile_gtest dir)
  add_executable(palm_gtest_pch ${CMAKE_SOURCE_DIR}/tests/support/gtest_pch_host.cpp)
  target_link_libraries(palm_gtest_pch PRIVATE GTest::gtest)
  target_precompile_headers(palm_gtest_pch PRIVATE <gtest/gtest.h>)
  set_target_properties(palm_gtest_pch PROPERTIES EXCLUDE_FROM_ALL ON)
  palm_targets_under(${dir} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(NOT type STREQUAL "EXECUTABLE" OR target STREQUAL "palm_gtest_pch"
       OR NOT ("GTest::gtest" IN_LIST libraries OR "GTest::gtest_main" IN_LIST libraries))
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM palm_gtest_pch)
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${target_dir})
      foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
        get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
        if(value)
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
