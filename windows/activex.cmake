# ActiveX controls: the control base as a static library, and one function
# that builds a control DLL from its IDL, resource script, export list and
# sources.
#
#   palm_activex_control(<target> IDL <file.idl> RC <file.rc> DEF <file.def>
#                        SOURCES <file>... [LIBS <library>...] [PICTURES <set>]
#                        [RC_DEPENDS <file>...])
#
# makes <target>.dll: the type library compiled by widl from a GBK copy of the
# UTF-8 IDL (widl copies help-string bytes and readers decode them in the ANSI
# code page, 936 for the controls' Chinese help strings), the resources compiled
# by windres with the type library reachable as "<idl name>.tlb", and the
# sources linked statically with the control base (so the DLL needs nothing
# beside it). With PICTURES <set>, the resource script can also include the
# pictures of that set: windres searches ${PALM_PICTURES_DIR}/<set> (where the
# picture generator writes "<set>.rc" and its pictures), and the DLL is built
# after the target palm_pictures_<set>. RC_DEPENDS lists further files the
# resource script includes (its bitmaps, icons), so that a change rebuilds it.
#
# The DLL's exports are exactly those of the .def file (DllRegisterServer and
# its siblings, undecorated in both trees).

set(PALM_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's .idl files (libwine-dev)")
set(PALM_WINE_TLB_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH "Wine's stdole2.tlb")
find_program(PALM_WIDL ${PALM_MINGW_TRIPLET}-widl REQUIRED)
find_program(PALM_ICONV iconv REQUIRED)

# The base: IDispatch from the type library, the event connection point, the
# OLE in-place interfaces, the subclassed "STATIC" window, the DLL's exports and
# registration, and the GDI wrappers. Its DllMain and exports are reached only
# through the .def file, so every control links the whole archive.
add_library(palm_activex STATIC
  ${CMAKE_CURRENT_LIST_DIR}/activex_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/activex_server.cpp)
target_include_directories(palm_activex PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(palm_activex PUBLIC palm_thread_records ole32 oleaut32 uuid gdiplus gdi32 user32)

function(palm_activex_control target)
  cmake_parse_arguments(arg "" "IDL;RC;DEF;PICTURES" "SOURCES;LIBS;RC_DEPENDS" ${ARGN})
  foreach(required IDL RC DEF SOURCES)
    if(NOT arg_${required})
      message(FATAL_ERROR "palm_activex_control(${target}): ${required} is missing")
    endif()
  endforeach()
  get_filename_component(idl ${arg_IDL} ABSOLUTE)
  get_filename_component(rc ${arg_RC} ABSOLUTE)
  get_filename_component(def ${arg_DEF} ABSOLUTE)
  get_filename_component(idl_name ${idl} NAME_WE)
  get_filename_component(rc_dir ${rc} DIRECTORY)
  # The IDL may include the control's DISPID header beside it (<idl name>_dispids.h).
  get_filename_component(idl_dir ${idl} DIRECTORY)
  set(idl_depends)
  if(EXISTS ${idl_dir}/${idl_name}_dispids.h)
    set(idl_depends ${idl_dir}/${idl_name}_dispids.h)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(widl_flags -t)
  if(PALM_WINDOWS_ARCH STREQUAL x86)
    set(widl_flags --win32 -t)
  endif()

  add_custom_command(OUTPUT ${out}/${idl_name}.tlb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${PALM_ICONV} -f UTF-8 -t GBK ${idl} -o ${out}/${idl_name}.gbk.idl
    COMMAND ${PALM_WIDL} -I ${idl_dir} -I ${PALM_WINE_IDL_DIR} -L ${PALM_WINE_TLB_DIR} ${widl_flags}
            -o ${out}/${idl_name}.tlb ${out}/${idl_name}.gbk.idl
    DEPENDS ${idl} ${idl_depends}
    COMMENT "Type library of ${target}"
    VERBATIM)

  set(rc_includes -I ${out} -I ${rc_dir})
  set(rc_depends ${rc} ${out}/${idl_name}.tlb ${arg_RC_DEPENDS})
  if(arg_PICTURES)
    list(APPEND rc_includes -I ${PALM_PICTURES_DIR}/${arg_PICTURES})
    # The fragment is written after the pictures: depending on the file (not
    # only on the target that writes it) recompiles the resources when the
    # pictures change.
    list(APPEND rc_depends palm_pictures_${arg_PICTURES} ${PALM_PICTURES_${arg_PICTURES}_RC})
  endif()
  add_custom_command(OUTPUT ${out}/${target}.res.obj
    COMMAND ${CMAKE_RC_COMPILER} -O coff ${rc_includes} -i ${rc} -o ${out}/${target}.res.obj
    DEPENDS ${rc_depends}
    COMMENT "Resources of ${target}"
    VERBATIM)
  set_source_files_properties(${out}/${target}.res.obj PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

  add_library(${target} SHARED ${arg_SOURCES} ${def} ${out}/${target}.res.obj)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,palm_activex>" ${arg_LIBS})
  if(arg_PICTURES)
    add_dependencies(${target} palm_pictures_${arg_PICTURES})
  endif()
  if(PALM_WINDOWS_ARCH STREQUAL x86)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  endif()
  palm_split_debug_info(${target})
endfunction()

# The palm view windows both controls' panes derive from.
add_library(palm_views STATIC ${CMAKE_CURRENT_LIST_DIR}/palm_views.cpp)
target_include_directories(palm_views PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(palm_views PUBLIC palm_workflow palm_windows_text gdiplus gdi32 user32)
