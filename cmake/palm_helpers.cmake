# Small helpers shared by the sub-directories.

# palm_glob_sources(<var> <dir>...): the .cpp files of the given directories.
# Sources named *_win.cpp belong to the Windows build only.
function(palm_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    if(NOT WIN32)
      list(FILTER found EXCLUDE REGEX "_win\\.cpp$")
    endif()
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
