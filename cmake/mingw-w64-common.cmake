# Shared part of the mingw-w64 toolchain files: the -posix compilers (the win32
# thread variant has no std::thread), a static runtime so that every program
# and DLL needs nothing beside it, and the folder of the libraries built for
# Windows by tools/build-windows-deps (Boost, GoogleTest).
# Expects PALM_MINGW_TRIPLET (x86_64-w64-mingw32 or i686-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PALM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PALM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PALM_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${PALM_MINGW_TRIPLET}-objdump)
set(CMAKE_OBJCOPY ${PALM_MINGW_TRIPLET}-objcopy)

if(DEFINED ENV{PALM_WINDOWS_DEPS})
  set(PALM_WINDOWS_DEPS "$ENV{PALM_WINDOWS_DEPS}" CACHE PATH "Libraries built for Windows")
else()
  set(PALM_WINDOWS_DEPS /var/cache/palm_sdk CACHE PATH "Libraries built for Windows")
endif()
set(PALM_WINDOWS_PREFIX ${PALM_WINDOWS_DEPS}/${PALM_MINGW_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${PALM_MINGW_TRIPLET} ${PALM_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
